#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/internal/BKError.hpp"
#include "backend/internal/BKMappedData.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKTaskQueue.hpp"
#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKHTTPCommand;
class Operation;

// A file value that an object's key can hold: bytes kept by the backend's
// file storage, known by name and URL.
//
// A file read from the backend knows only its name and URL; its bytes are
// downloaded on demand into the file cache directory ("BKFileCache" among
// the backend caches), under the last component of its URL, and served from
// there. A file made locally is "dirty": its bytes wait in the staging
// directory ("BKFileStaging" in the private directory) until saved, which
// uploads them and moves them into the cache. Neither a name nor a URL can
// make a file be written outside those two directories: a URL whose last
// component is not a plain file name cannot be cached (its fetch fails).
//
// Guarantees: saves and fetches of one file run one after another (its task
// queue); transfers of all files share one queue of at most 3 at a time; a
// failed download leaves nothing at the cache path; the blocks of the
// InBackground forms run on the main queue.
//
// Thread-safe: the fields are guarded by lock_. Held by std::shared_ptr.
// Dropping a dirty file deletes its staged bytes.
class BKFile : public std::enable_shared_from_this<BKFile> {
 public:
  static constexpr std::int64_t kMaxFileSize = 10485760;
  static constexpr int kTransferAttempts = 5;

  using ProgressBlock = std::function<void(int percent)>;
  using DataBlock =
      std::function<void(std::shared_ptr<const BKMappedData> data, std::optional<BKError> error)>;
  using StreamBlock =
      std::function<void(std::shared_ptr<std::istream> stream, std::optional<BKError> error)>;
  using BoolBlock = std::function<void(bool succeeded, std::optional<BKError> error)>;

  // A file known to the backend (what decoding a "File" value gives).
  static std::shared_ptr<BKFile> fileWithName(std::optional<std::string> name,
                                              std::optional<std::string> url);
  // New dirty files. More than kMaxFileSize bytes throw
  // BKInvalidArgumentException "BKFile cannot be larger than 10485760 bytes".
  static std::shared_ptr<BKFile> fileWithData(const BKBytes& data);
  static std::shared_ptr<BKFile> fileWithData(const BKBytes& data,
                                              const std::optional<std::string>& contentType);
  static std::shared_ptr<BKFile> fileWithName(const std::optional<std::string>& name,
                                              const BKBytes& data);
  static std::shared_ptr<BKFile> fileWithName(const std::optional<std::string>& name,
                                              const BKBytes& data,
                                              const std::optional<std::string>& contentType);
  // The bytes of the regular file at `path`, copied to the staging
  // directory. Throws BKInvalidArgumentException "%s is not a valid file
  // path", the size message, or "Could not access file %s: %s".
  // `contentType` as for the forms above.
  static std::shared_ptr<BKFile> fileWithNameContentsAtPath(
      const std::optional<std::string>& name, const std::string& path,
      const std::optional<std::string>& contentType = std::nullopt);

  ~BKFile();
  BKFile(const BKFile&) = delete;
  BKFile& operator=(const BKFile&) = delete;

  // A new file with the same name and URL; a dirty file's staged bytes are
  // copied for it.
  std::shared_ptr<BKFile> copy() const;

  std::optional<std::string> name() const;
  std::optional<std::string> url() const;
  bool isDirty() const;
  bool isDataAvailable() const;
  // Where the bytes are cached: nothing while dirty, and when the URL's last
  // path component is not a usable file name.
  std::optional<std::string> cachePath() const;
  // Where a file made from local bytes keeps them until uploaded ("" for a
  // file that came from the backend).
  const std::string& stagingPath() const { return stagingPath_; }
  // The content type given at creation, else the type of the name's
  // extension, else "application/octet-stream".
  std::string getMimeType() const;
  static std::optional<std::string> mimeTypeForExtension(std::string extension);

  // Downloads the bytes into the cache when they are not available (result
  // nil; error 100 "Download failed." after 5 attempts).
  BKTaskPtr fetchDataAsync(ProgressBlock progress = {});
  // The bytes (std::shared_ptr<const BKMappedData>), fetched first.
  BKTaskPtr getDataAsync(ProgressBlock progress = {});
  // An input stream over the bytes (std::shared_ptr<std::istream>).
  BKTaskPtr getDataStreamAsync(ProgressBlock progress = {});
  void getDataInBackgroundWithBlock(DataBlock block, ProgressBlock progress = {});
  void getDataStreamInBackgroundWithBlock(StreamBlock block, ProgressBlock progress = {});
  std::shared_ptr<const BKMappedData> getData(std::optional<BKError>* error = nullptr);
  std::shared_ptr<std::istream> getDataStream(std::optional<BKError>* error = nullptr);

  // Uploads a dirty file (result true): "upload_file" for the address, then
  // a multipart POST of the bytes (error 100 "Unable to upload file." after
  // 5 attempts). An uploaded file sends nothing.
  BKTaskPtr saveAsync(ProgressBlock progress = {});
  void saveInBackgroundWithBlock(BoolBlock block, ProgressBlock progress = {});
  void saveInBackground();
  bool save(std::optional<BKError>* error = nullptr);

  // Cancels the running save or fetch.
  void cancel();
  // Deletes everything in the file cache directory.
  static void clearCache();
  static std::string cacheDirectory();
  static std::string stagingDirectory();

  // The "File" value form: "__type", then "name" and "url" once uploaded.
  BKValue encodeIntoDictionary() const;

  // Only make() constructs files; the tag lets it do so in one allocation
  // with std::make_shared.
  struct ConstructionTag {
   private:
    friend class BKFile;
    ConstructionTag() = default;
  };
  BKFile(ConstructionTag, std::optional<std::string> name, std::optional<std::string> url,
         std::optional<std::string> contentType);

 private:
  static std::shared_ptr<BKFile> make(std::optional<std::string> name,
                                      std::optional<std::string> url,
                                      std::optional<std::string> contentType);
  static std::shared_ptr<BKFile> stagedFile(const std::optional<std::string>& name,
                                            const BKBytes& data,
                                            const std::optional<std::string>& contentType);

  std::shared_ptr<Operation> startOperation();
  BKTaskPtr downloadAsync(const std::shared_ptr<Operation>& token, const ProgressBlock& progress);
  BKTaskPtr uploadAsync(const std::shared_ptr<Operation>& token, const ProgressBlock& progress);
  BKTaskPtr transferAsync(const std::shared_ptr<Operation>& token,
                          std::function<std::shared_ptr<BKHTTPCommand>()> makeCommand);
  std::optional<std::string> dataPath() const;

  const std::string stagingPath_;
  BKTaskQueue taskQueue_;

  mutable std::mutex lock_;
  std::optional<std::string> name_;                        // guarded by lock_
  std::optional<std::string> url_;                         // guarded by lock_
  std::optional<std::string> contentType_;                 // guarded by lock_
  std::shared_ptr<Operation> cancellationToken_;           // guarded by lock_
  std::shared_ptr<BKHTTPCommand> currentTransferCommand_;  // guarded by lock_
};

}  // namespace humvolt
