/*
 * Models a backend file that is either local bytes staged on disk (no URL yet, "dirty") or a
 * remote file known by URL, whose bytes are cached under a name taken from that URL. Creation
 * copies the bytes into the staging directory. saveAsync asks the server's "upload_file" for a
 * target, posts the staged bytes there as multipart, then moves them into the cache under the
 * returned URL's name. Downloads stream straight into that cache path. Both transfers run one
 * after another through the file's task queue, hold a slot on a process-wide operation queue, are
 * retried by BKBlockRetryer and share a cancellation token that cancel() trips together with the
 * command in flight. lock_ guards the name, URL, content type, token and current command; the
 * staging path is fixed at construction.
 */
#include "backend/BKFile.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <variant>

#include "backend/internal/BKBlockRetryer.hpp"
#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"
#include "backend/internal/networking/BKHTTPCommand.hpp"
#include "backend/internal/networking/BKNetworkingUtils.hpp"
#include "backend/internal/transport/BKNetURL.hpp"
#include "platform/Log.hpp"
#include "platform/dispatch/Operation.hpp"
#include "platform/dispatch/OperationQueue.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

// Messages of the code-100 error JudgeTransfer returns for a failed attempt.
constexpr char kDownloadFailed[] = "Download failed.";
constexpr char kUploadFailed[] = "Unable to upload file.";

// The queue every file transfer of the process runs on. Made at the class's
// first use, which also empties the staging directory: staged bytes never
// outlive the run that made them.
OperationQueue& TransferQueue() {
  // The lambda runs once, at the first call, so the staging directory is emptied before any file
  // of this run stages bytes into it.
  static OperationQueue* queue = [] {
    BKInternalUtils::deleteDirectoryContents(BKFile::stagingDirectory());
    return new OperationQueue("BKFileTransfers", 3);
  }();
  return *queue;
}

// A queue slot held from the start of a transfer until its command finishes.
class TransferOperation final : public Operation {
 public:
  // `begin` receives the operation itself, so a transfer can end its slot later from the command's
  // completion rather than when start() returns.
  explicit TransferOperation(std::function<void(const std::shared_ptr<TransferOperation>&)> begin)
      : begin_(std::move(begin)) {}
  // Nothing begins when markExecuting() refuses. `begin_` is moved out so its captures are
  // released once it has run.
  void start() override {
    if (!markExecuting()) return;
    auto begin = std::move(begin_);
    begin(std::static_pointer_cast<TransferOperation>(shared_from_this()));
  }
  void finish() { markFinished(); }

 private:
  std::function<void(const std::shared_ptr<TransferOperation>&)> begin_;
};

// Decodes each %XX pair with hex digits of either case; a stray or short sequence is copied
// unchanged, e.g. "a%20b" gives "a b" while "a%4" stays "a%4".
std::string PercentDecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The cache file name of a URL: its path's last component, decoded; nothing
// when that is not a plain name inside one directory.
std::optional<std::string> CacheFileName(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  std::optional<BKNetURL> parsed = BKNetURL::fromString(*url);
  if (!parsed) return std::nullopt;
  const std::string& path = parsed->path();
  // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
  // name. Decoding comes before the checks, so "%2F" turns into '/' and the name is refused.
  std::string name = PercentDecoded(std::string_view(path).substr(path.rfind('/') + 1));
  if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

// The staged bytes' file name: the file's identity and its name, made into
// one plain path component whatever the name holds.
std::string StagingFileName(const void* identity, const std::optional<std::string>& name) {
  // A nameless file is staged as "(null)". '/' and NUL become '_' and the name is cut to 200
  // bytes; the identity's pointer text in front keeps two live files with the same name apart,
  // e.g. name "x/y.txt" gives the identity, '_', then "x_y.txt".
  std::string safe = name.value_or("(null)");
  for (char& c : safe) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (safe.size() > 200) safe.resize(200);
  return StringPrintf("%p_%s", identity, safe.c_str());
}

void ReportProgress(const BKFile::ProgressBlock& progress, int percent) {
  // Progress is always delivered on the main queue; a null block is skipped.
  if (progress) BKNetworkingUtils::runOnMainQueue([progress, percent] { progress(percent); });
}

std::string SizeLimitMessage() {
  return StringPrintf("BKFile cannot be larger than %lli bytes",
                      static_cast<long long>(BKFile::kMaxFileSize));
}

// Writes `data` to `path` through a temporary file and a rename.
void WriteAtomically(const std::string& path, const BKBytes& data) {
  // The bytes go to path + ".tmp" first and the rename then replaces `path`, so a reader never
  // sees a partly written file. The stream is checked after close() so that flush errors count
  // too; on either failure the temporary file is removed before raising.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw BKInvalidArgumentException(
          StringPrintf("Could not write file %s: %s", path.c_str(), std::strerror(errno)));
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    throw BKInvalidArgumentException(
        StringPrintf("Could not write file %s: %s", path.c_str(), error.message().c_str()));
  }
}

}  // namespace

// --- creation ----------------------------------------------------------------

BKFile::BKFile(ConstructionTag, std::optional<std::string> name, std::optional<std::string> url,
               std::optional<std::string> contentType)
    // Only a file made from local bytes is ever staged.
    : stagingPath_(url ? "" : stagingDirectory() + "/" + StagingFileName(this, name)),
      name_(std::move(name)),
      url_(std::move(url)),
      contentType_(std::move(contentType)) {}

// TransferQueue() is touched first so that its one-time emptying of the staging directory happens
// before this file's staging path is used, not later on top of freshly staged bytes.
std::shared_ptr<BKFile> BKFile::make(std::optional<std::string> name,
                                     std::optional<std::string> url,
                                     std::optional<std::string> contentType) {
  TransferQueue();
  return std::make_shared<BKFile>(ConstructionTag(), std::move(name), std::move(url),
                                  std::move(contentType));
}

// Only bytes of a file that never got a URL are removed. After an upload, url_ is set and the
// staged file has already been moved into the cache.
BKFile::~BKFile() {
  if (!url_ && !stagingPath_.empty()) {
    std::error_code ignored;
    fs::remove(stagingPath_, ignored);
  }
}

std::shared_ptr<BKFile> BKFile::fileWithName(std::optional<std::string> name,
                                             std::optional<std::string> url) {
  return make(std::move(name), std::move(url), std::nullopt);
}

std::shared_ptr<BKFile> BKFile::stagedFile(const std::optional<std::string>& name,
                                           const BKBytes& data,
                                           const std::optional<std::string>& contentType) {
  // The size is checked before anything is created or written.
  if (static_cast<std::int64_t>(data.size()) > kMaxFileSize) {
    throw BKInvalidArgumentException(SizeLimitMessage());
  }
  // If the write raises, `file` is destroyed on the way out and its destructor removes whatever
  // was staged.
  std::shared_ptr<BKFile> file = make(name, std::nullopt, contentType);
  WriteAtomically(file->stagingPath_, data);
  return file;
}

std::shared_ptr<BKFile> BKFile::fileWithData(const BKBytes& data) {
  return stagedFile(std::nullopt, data, std::nullopt);
}

std::shared_ptr<BKFile> BKFile::fileWithData(const BKBytes& data,
                                             const std::optional<std::string>& contentType) {
  return stagedFile(std::nullopt, data, contentType);
}

std::shared_ptr<BKFile> BKFile::fileWithName(const std::optional<std::string>& name,
                                             const BKBytes& data) {
  return stagedFile(name, data, std::nullopt);
}

std::shared_ptr<BKFile> BKFile::fileWithName(const std::optional<std::string>& name,
                                             const BKBytes& data,
                                             const std::optional<std::string>& contentType) {
  return stagedFile(name, data, contentType);
}

std::shared_ptr<BKFile> BKFile::fileWithNameContentsAtPath(
    const std::optional<std::string>& name, const std::string& path,
    const std::optional<std::string>& contentType) {
  struct stat status {};
  // The path must name an existing regular file; directories and failed stat calls raise with the
  // path in the message.
  if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw BKInvalidArgumentException(StringPrintf("%s is not a valid file path", path.c_str()));
  }
  if (status.st_size > kMaxFileSize) throw BKInvalidArgumentException(SizeLimitMessage());
  std::shared_ptr<BKFile> file = make(name, std::nullopt, contentType);
  std::error_code error;
  fs::copy_file(path, file->stagingPath_, fs::copy_options::overwrite_existing, error);
  // The file may have grown between the check and the copy.
  if (!error &&
      static_cast<std::int64_t>(fs::file_size(file->stagingPath_, error)) > kMaxFileSize) {
    throw BKInvalidArgumentException(SizeLimitMessage());
  }
  if (error) {
    throw BKInvalidArgumentException(
        StringPrintf("Could not access file %s: %s", path.c_str(), error.message().c_str()));
  }
  return file;
}

// The new file gets its own staging path. For a local file the staged bytes are copied across, and
// a copy failure is ignored here.
std::shared_ptr<BKFile> BKFile::copy() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::shared_ptr<BKFile> copied = make(name_, url_, contentType_);
  if (!url_) {
    std::error_code ignored;
    fs::copy_file(stagingPath_, copied->stagingPath_, fs::copy_options::overwrite_existing,
                  ignored);
  }
  return copied;
}

// --- state -------------------------------------------------------------------

std::string BKFile::cacheDirectory() { return BKInternalUtils::cacheDir("BKFileCache"); }

std::string BKFile::stagingDirectory() {
  // Creates the directory on every call, so callers can write into it directly.
  std::string path = BKInternalUtils::backendPrivateDir() + "/BKFileStaging";
  std::error_code ignored;
  fs::create_directories(path, ignored);
  return path;
}

std::optional<std::string> BKFile::name() const {
  std::lock_guard<std::mutex> hold(lock_);
  return name_;
}

std::optional<std::string> BKFile::url() const {
  std::lock_guard<std::mutex> hold(lock_);
  return url_;
}

bool BKFile::isDirty() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Having no URL is what makes a file dirty; only a successful upload sets one.
  return !url_;
}

std::optional<std::string> BKFile::cachePath() const {
  std::optional<std::string> name = CacheFileName(url());
  if (!name) return std::nullopt;
  return cacheDirectory() + "/" + *name;
}

// A dirty file's bytes are at its staging path; a saved one's are at its cache path, or nowhere
// when the URL yields no cache name.
std::optional<std::string> BKFile::dataPath() const {
  if (isDirty()) return stagingPath_;
  return cachePath();
}

bool BKFile::isDataAvailable() const {
  // A dirty file counts as available without checking that its staged file is on disk.
  if (isDirty()) return true;
  std::optional<std::string> path = cachePath();
  std::error_code ignored;
  return path && fs::is_regular_file(*path, ignored);
}

std::optional<std::string> BKFile::mimeTypeForExtension(std::string extension) {
  // Never destroyed: uploads on the client's threads may look a type up
  // while the process exits.
  static const auto* kTypes = new std::map<std::string, std::string>{
      {"aac", "audio/aac"},
      {"avi", "video/x-msvideo"},
      {"bmp", "image/bmp"},
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"gif", "image/gif"},
      {"gz", "application/gzip"},
      {"heic", "image/heic"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"m4a", "audio/mp4"},
      {"m4v", "video/x-m4v"},
      {"md", "text/markdown"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"ogg", "audio/ogg"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"tar", "application/x-tar"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"txt", "text/plain"},
      {"wav", "audio/wav"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "application/xml"},
      {"zip", "application/zip"},
  };
  // Lowercased first, so "PNG" and "png" both give "image/png".
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = kTypes->find(extension);
  if (found == kTypes->end()) return std::nullopt;
  return found->second;
}

std::string BKFile::getMimeType() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (contentType_) return *contentType_;
  if (name_) {
    std::size_t dot = name_->rfind('.');
    // The extension is read only when no '/' follows the last dot, so "photo.JPG" gives
    // "image/jpeg" while "v1.2/readme" is not read as having one. Unknown extensions fall through
    // to the octet-stream default.
    if (dot != std::string::npos && name_->find('/', dot) == std::string::npos) {
      if (auto type = mimeTypeForExtension(name_->substr(dot + 1))) return *type;
    }
  }
  return "application/octet-stream";
}

BKValue BKFile::encodeIntoDictionary() const {
  std::lock_guard<std::mutex> hold(lock_);
  // An unsaved file encodes with only its type marker; a saved one adds its URL and its name, null
  // when it has none.
  if (!url_) return BKValue::makeMap({{"__type", "File"}});
  return BKValue::makeMap(
      {{"__type", "File"}, {"name", name_ ? BKValue(*name_) : BKValue()}, {"url", *url_}});
}

// --- transfers ---------------------------------------------------------------

std::shared_ptr<Operation> BKFile::startOperation() {
  std::lock_guard<std::mutex> hold(lock_);
  // A live token is reused, so a fetch and a save started together are cancelled together. After a
  // cancel, a fresh token keeps later calls from starting out cancelled.
  if (!cancellationToken_ || cancellationToken_->isCancelled()) {
    cancellationToken_ = std::make_shared<Operation>();
  }
  return cancellationToken_;
}

void BKFile::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  // Tripping the token stops attempts that have not sent yet; cancelling the current command stops
  // the one in flight.
  if (cancellationToken_) cancellationToken_->cancel();
  if (currentTransferCommand_) currentTransferCommand_->cancel();
}

void BKFile::clearCache() { BKInternalUtils::deleteDirectoryContents(cacheDirectory()); }

// One attempt: on the transfer queue, makes the command and sends it; the
// outcome is success for HTTP 2xx, cancelled when cancelled, else an error
// with `failureMessage`.
BKTaskPtr BKFile::transferAsync(const std::shared_ptr<Operation>& token,
                                std::function<std::shared_ptr<BKHTTPCommand>()> makeCommand) {
  // The operation holds the file only weakly, so a queued transfer does not keep it alive; a file
  // gone or cancelled by the time the slot starts ends as cancelled.
  BKTaskCompletionSource source;
  std::weak_ptr<BKFile> weakSelf = weak_from_this();
  auto operation =
      std::make_shared<TransferOperation>([weakSelf, token, makeCommand = std::move(makeCommand),
                                           source](const std::shared_ptr<TransferOperation>& slot) {
        std::shared_ptr<BKFile> self = weakSelf.lock();
        if (!self || token->isCancelled()) {
          source.trySetCancelled();
          slot->finish();
          return;
        }
        std::shared_ptr<BKHTTPCommand> command;
        // An exception from makeCommand, such as an unreadable staged file, becomes the task's
        // exception instead of escaping the queue.
        try {
          command = makeCommand();
        } catch (...) {
          source.trySetException(std::current_exception());
          slot->finish();
          return;
        }
        {
          std::lock_guard<std::mutex> hold(self->lock_);
          // Stored under the lock so cancel() can reach it. The token is checked again after the
          // lock is released, since a cancel that ran before the store would otherwise miss this
          // command.
          if (!token->isCancelled()) self->currentTransferCommand_ = command;
        }
        if (token->isCancelled()) command->cancel();
        std::weak_ptr<BKHTTPCommand> weakCommand = command;
        command->setCompletionHandler([weakCommand, source, slot] {
          // The command is alive: its completion runs from its own didFinish.
          std::shared_ptr<BKHTTPCommand> finished = weakCommand.lock();
          // Non-success statuses other than cancelled still set a result: JudgeTransfer reads the
          // command's response and error to decide the outcome. Every branch finishes the slot so
          // the queue can start the next transfer.
          if (finished && finished->status() == BKHTTPCommand::kSuccess) {
            source.trySetResult(finished);
          } else if (!finished || finished->status() == BKHTTPCommand::kCancelled) {
            source.trySetCancelled();
          } else {
            source.trySetResult(finished);  // judged by the caller
          }
          slot->finish();
        });
        command->sendInBackground();
      });
  TransferQueue().addOperation(operation);
  return source.task();
}

namespace {

// Turns a finished transfer into the attempt's outcome.
BKTaskPtr JudgeTransfer(const BKTaskPtr& task, const std::shared_ptr<Operation>& token,
                        bool download) {
  // A cancel seen either on the task or on the token wins over any result. Errors and exceptions
  // pass through unchanged.
  if (task->isCancelled() || token->isCancelled()) return BKTask::cancelledTask();
  if (task->error() || task->exception()) return task;
  auto command = task->resultAs<std::shared_ptr<BKHTTPCommand>>();
  if (command && command->status() == BKHTTPCommand::kSuccess) {
    return BKTask::taskWithResult(std::any());
  }
  // Any other outcome becomes a code-100 error for this attempt, which is what retryBlock sees;
  // only downloads log the status line and network error.
  std::string response = command ? command->response()->headers().getStatusLine() : "";
  std::string error =
      command && command->networkError() ? command->networkError()->description : "(null)";
  if (download) {
    PlatformLog("Failed download from the file host. Going to try again. Response: %s, Error: %s",
                response.empty() ? "(null)" : response.c_str(), error.c_str());
  }
  return BKTask::taskWithError(
      BKInternalUtils::errorWithCode(100, download ? kDownloadFailed : kUploadFailed));
}

}  // namespace

BKTaskPtr BKFile::fetchDataAsync(ProgressBlock progress) {
  // Data already cached or staged answers at once with 100% progress and touches no queue.
  if (isDataAvailable()) {
    ReportProgress(progress, 100);
    return BKTask::taskWithResult(std::any());
  }
  std::shared_ptr<Operation> token = startOperation();
  std::shared_ptr<BKFile> self = shared_from_this();
  return taskQueue_.enqueue([self, token, progress](const BKTaskPtr& toAwait) {
    return toAwait->continueWith([self, token, progress](const BKTaskPtr&) -> std::any {
      // Checked again once earlier queued tasks have run, because an earlier fetch of the same
      // file may have filled the cache in the meantime.
      if (self->isDataAvailable()) {
        ReportProgress(progress, 100);
        return BKTask::taskWithResult(std::any());
      }
      return self->downloadAsync(token, progress);
    });
  });
}

BKTaskPtr BKFile::downloadAsync(const std::shared_ptr<Operation>& token,
                                const ProgressBlock& progress) {
  std::optional<std::string> url = this->url();
  std::optional<std::string> target = cachePath();
  // A URL whose path yields no cache name fails at once, with no network request made.
  if (!target) {
    return BKTask::taskWithError(BKInternalUtils::errorWithCode(
        100, StringPrintf("Cannot cache the file at %s: its URL does not end in a file name",
                          url.value_or("(null)").c_str())));
  }
  std::shared_ptr<BKFile> self = shared_from_this();
  BKTaskPtr attempts = BKBlockRetryer::retryBlock(
      [self, token, url, target, progress]() -> BKTaskPtr {
        {
          std::lock_guard<std::mutex> hold(self->lock_);
          if (token->isCancelled()) return BKTask::cancelledTask();
        }
        return self
            ->transferAsync(token,
                            [url, target, progress] {
                              // `*url` holds here because cachePath() returned a target, which
                              // needs a URL. The body streams straight into the cache file.
                              auto command = BKHTTPCommand::getCommandWithURL(*url);
                              command->response()->streamBodyToPath(*target);
                              command->response()->setProgressBlock(progress);
                              return command;
                            })
            ->continueWith([token](const BKTaskPtr& task) -> std::any {
              return JudgeTransfer(task, token, true);
            });
      },
      kTransferAttempts);
  // Clears the current command after the last attempt, whatever the outcome, so a later cancel()
  // does not reach a finished command.
  return attempts->continueWith([self](const BKTaskPtr& task) -> std::any {
    std::lock_guard<std::mutex> hold(self->lock_);
    self->currentTransferCommand_ = nullptr;
    return task;
  });
}

BKTaskPtr BKFile::getDataAsync(ProgressBlock progress) {
  std::shared_ptr<BKFile> self = shared_from_this();
  return fetchDataAsync(std::move(progress))->onSuccess([self](const BKTaskPtr&) -> std::any {
    // The path is read after the fetch, so a file saved meanwhile is read from its cache path; a
    // missing path or an unreadable mapping becomes a code-100 error.
    std::optional<std::string> path = self->dataPath();
    std::shared_ptr<const BKMappedData> data =
        path ? BKMappedData::dataWithContentsOfFile(*path) : nullptr;
    if (!data) {
      return BKTask::taskWithError(BKInternalUtils::errorWithCode(
          100,
          StringPrintf("Could not read the file's data at %s", path.value_or("(null)").c_str())));
    }
    return data;
  });
}

BKTaskPtr BKFile::getDataStreamAsync(ProgressBlock progress) {
  std::shared_ptr<BKFile> self = shared_from_this();
  return fetchDataAsync(std::move(progress))->onSuccess([self](const BKTaskPtr&) -> std::any {
    std::optional<std::string> path = self->dataPath();
    // The stream is opened on "" when there is no path, and then fails the check below.
    auto stream = std::make_shared<std::ifstream>(path.value_or(""), std::ios::binary);
    if (!path || !*stream) {
      return BKTask::taskWithError(BKInternalUtils::errorWithCode(
          100,
          StringPrintf("Could not read the file's data at %s", path.value_or("(null)").c_str())));
    }
    return std::shared_ptr<std::istream>(std::move(stream));
  });
}

void BKFile::getDataInBackgroundWithBlock(DataBlock block, ProgressBlock progress) {
  getDataAsync(std::move(progress))
      ->thenCallBackOnMainThreadAsync(
          [block = std::move(block)](const std::any& result, const std::optional<BKError>& error) {
            // On failure the result holds no data, so the block gets null together with the error.
            const auto* data = std::any_cast<std::shared_ptr<const BKMappedData>>(&result);
            if (block) block(data ? *data : nullptr, error);
          });
}

void BKFile::getDataStreamInBackgroundWithBlock(StreamBlock block, ProgressBlock progress) {
  getDataStreamAsync(std::move(progress))
      ->thenCallBackOnMainThreadAsync(
          [block = std::move(block)](const std::any& result, const std::optional<BKError>& error) {
            const auto* stream = std::any_cast<std::shared_ptr<std::istream>>(&result);
            if (block) block(stream ? *stream : nullptr, error);
          });
}

std::shared_ptr<const BKMappedData> BKFile::getData(std::optional<BKError>* error) {
  // Blocks until the task ends; on failure it returns null and reports the error through `error`.
  std::any result = getDataAsync()->waitForResult(error);
  const auto* data = std::any_cast<std::shared_ptr<const BKMappedData>>(&result);
  return data ? *data : nullptr;
}

std::shared_ptr<std::istream> BKFile::getDataStream(std::optional<BKError>* error) {
  std::any result = getDataStreamAsync()->waitForResult(error);
  const auto* stream = std::any_cast<std::shared_ptr<std::istream>>(&result);
  return stream ? *stream : nullptr;
}

BKTaskPtr BKFile::saveAsync(ProgressBlock progress) {
  std::shared_ptr<Operation> token = startOperation();
  std::shared_ptr<BKFile> self = shared_from_this();
  // Queued behind this file's earlier tasks, so an upload never overlaps a fetch or another save
  // of the same file.
  return taskQueue_.enqueue([self, token, progress](const BKTaskPtr& toAwait) {
    return toAwait->continueWith([self, token, progress](const BKTaskPtr&) -> std::any {
      return self->uploadAsync(token, progress);
    });
  });
}

namespace {

// What "upload_file" answered, checked before anything is sent.
struct UploadTarget {
  std::string name;
  std::string url;
  std::string postURL;
  BKMap postParams;
};

std::variant<UploadTarget, std::string> ReadUploadTarget(const BKValue& reply) {
  // "name", "url" and "post_url" must all be strings. "post_params" may be absent or a map of
  // strings or bytes. The URL must yield a cache name, which is what lets the cache move after the
  // upload dereference CacheFileName without a check.
  if (!reply.isMap()) return std::string("the reply is not a map");
  UploadTarget target;
  for (auto [key, into] : {std::pair<const char*, std::string*>{"name", &target.name},
                           {"url", &target.url},
                           {"post_url", &target.postURL}}) {
    BKValue value = reply.get(key);
    if (!value.isString()) return StringPrintf("\"%s\" is not a string", key);
    *into = value.string();
  }
  BKValue params = reply.get("post_params");
  if (params.isMap()) {
    for (const auto& [key, value] : *params.map()) {
      if (!value.isString() && !value.isBytes()) {
        return StringPrintf("\"post_params\" member \"%s\" is not a string", key.c_str());
      }
    }
    target.postParams = *params.map();
  } else if (!params.isNull()) {
    return std::string("\"post_params\" is not a map");
  }
  if (!CacheFileName(target.url)) {
    return "its \"url\" does not end in a file name: " + target.url;
  }
  return target;
}

}  // namespace

BKTaskPtr BKFile::uploadAsync(const std::shared_ptr<Operation>& token,
                              const ProgressBlock& progress) {
  // An already saved file succeeds at once with 100% progress and makes no request.
  if (!isDirty()) {
    ReportProgress(progress, 100);
    return BKTask::taskWithResult(true);
  }
  if (token->isCancelled()) return BKTask::cancelledTask();
  BKValue params = BKValue::makeMap();
  if (std::optional<std::string> name = this->name()) params.map()->set("name", *name);
  // No user accounts in this client: commands carry no session token.
  auto command = BKCommand::commandWithServerOperation("upload_file", params, std::nullopt);
  std::shared_ptr<BKFile> self = shared_from_this();
  return BKRetryingCommandRunner::runCommandAsync(command, token)
      ->onSuccess([self, token, progress](const BKTaskPtr& task) -> std::any {
        // A reply that is missing or malformed ends as an error before any bytes are sent.
        auto result = task->resultAs<std::shared_ptr<BKCommandResult>>();
        auto target = ReadUploadTarget(result ? result->result() : BKValue());
        if (const std::string* problem = std::get_if<std::string>(&target)) {
          return BKTask::taskWithError(BKInternalUtils::errorWithCode(
              100, "Unable to upload file: the upload_file reply is not usable: " + *problem));
        }
        auto upload = std::make_shared<UploadTarget>(std::get<UploadTarget>(std::move(target)));
        // The MIME type and staging path are read once, so every attempt posts the same type and
        // file.
        std::string mimeType = self->getMimeType();
        std::string staged = self->stagingPath_;
        BKTaskPtr sent = BKBlockRetryer::retryBlock(
            [self, token, progress, upload, mimeType, staged]() -> BKTaskPtr {
              if (token->isCancelled()) return BKTask::cancelledTask();
              return self
                  ->transferAsync(
                      token,
                      [upload, mimeType, staged, progress] {
                        // Each attempt opens its own stream and reads the size afresh, because an
                        // earlier attempt has already consumed its stream. A raise here becomes
                        // the attempt's exception through transferAsync.
                        auto stream = std::make_shared<std::ifstream>(staged, std::ios::binary);
                        std::error_code error;
                        std::uintmax_t size = fs::file_size(staged, error);
                        if (!*stream || error) {
                          throw BKInvalidArgumentException(
                              StringPrintf("Could not access file %s: %s", staged.c_str(),
                                           error ? error.message().c_str() : std::strerror(errno)));
                        }
                        if (size > 2147483646u) {
                          throw BKInternalInconsistencyException("Unsupported file size > 2GB");
                        }
                        // The parts go in this order: the server's post params, then
                        // "Content-Type", then the file stream last.
                        auto body = std::make_shared<BKMultipartRequest>();
                        body->appendParts(upload->postParams);
                        body->appendPartWithName("Content-Type", mimeType);
                        body->appendPartWithNameStream("file", stream,
                                                       static_cast<std::int64_t>(size));
                        auto command = BKHTTPCommand::postCommandWithURL(upload->postURL);
                        command->setRequest(body);
                        command->setUploadProgressBlock(progress);
                        command->setUsePersistentConnection(false);
                        return command;
                      })
                  ->continueWith([token](const BKTaskPtr& task) -> std::any {
                    return JudgeTransfer(task, token, false);
                  });
            },
            kTransferAttempts);
        // Under the lock, the reply's name and URL are stored, which makes the file no longer
        // dirty. The staged bytes then move into the cache under the URL's name, with a copy and
        // remove when the rename fails. A failed copy is only logged and the save still succeeds;
        // the bytes are then fetched again when they are next needed.
        return sent->onSuccess([self, upload](const BKTaskPtr&) -> std::any {
          std::lock_guard<std::mutex> hold(self->lock_);
          self->name_ = upload->name;
          self->url_ = upload->url;
          std::string cached = cacheDirectory() + "/" + *CacheFileName(upload->url);
          std::error_code error;
          fs::rename(self->stagingPath_, cached, error);
          if (error) {
            fs::copy_file(self->stagingPath_, cached, fs::copy_options::overwrite_existing, error);
            if (error)
              PlatformLog("Could not move the uploaded file to %s: %s", cached.c_str(),
                          error.message().c_str());
            std::error_code ignored;
            fs::remove(self->stagingPath_, ignored);
          }
          return true;
        });
      })
      ->continueWith([self](const BKTaskPtr& task) -> std::any {
        // Runs after success and failure alike, so no finished command stays reachable by
        // cancel().
        std::lock_guard<std::mutex> hold(self->lock_);
        self->currentTransferCommand_ = nullptr;
        return task;
      });
}

void BKFile::saveInBackgroundWithBlock(BoolBlock block, ProgressBlock progress) {
  // The block runs on the main thread with the save's bool result and error; a null block is
  // skipped.
  saveAsync(std::move(progress))
      ->thenCallBackOnMainThreadWithBoolValueAsync(
          [block = std::move(block)](bool succeeded, const std::optional<BKError>& error) {
            if (block) block(succeeded, error);
          });
}

void BKFile::saveInBackground() { saveAsync(); }

bool BKFile::save(std::optional<BKError>* error) {
  // Blocks until the save ends; the error comes back through `error` and the result is false on
  // failure.
  BKTaskPtr task = saveAsync();
  task->waitForResult(error);
  return task->resultBoolValue();
}

}  // namespace humvolt
