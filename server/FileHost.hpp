#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace humvolt::bkserver {

// The server's file storage: hands out upload grants ("upload_file"),
// checks them, and names the stored files. A stored file is named
// "<32 hex digits>-<client's name>" and never changes once written, so its
// name is its identity. Grants are HMAC-signed with a key made at start-up
// and expire after kGrantSeconds. Callable from any thread.
class FileHost {
 public:
  static constexpr std::int64_t kGrantSeconds = 600;
  static constexpr std::uint64_t kMaxFileBytes = 10485760;

  // `directory` is created when missing. Partial uploads left behind by a
  // process that died mid-upload (untouched for kGrantSeconds) are removed.
  explicit FileHost(std::string directory);

  // The reply of "upload_file" for a file the client calls `name`: "name",
  // "url", "post_url" and "post_params" (the grant: "key", "expires",
  // "signature"). `host` is the request's Host header. Throws CommandError
  // 122 for a name with path tricks, control bytes or invalid UTF-8.
  nlohmann::json prepareUpload(const std::string& name, const std::string& host) const;

  // "" when the grant allows storing the file `key` now, else the problem.
  std::string checkGrant(const std::string& key, const std::string& expires,
                         const std::string& signature) const;

  // A new stored name for a file the client calls `clientName` (checked
  // already): 32 random hex digits, "-", the client's name.
  static std::string NewStoredName(const std::string& clientName);
  // True for names this host could have made (nothing else is looked up).
  static bool IsStoredName(const std::string& name);
  // Checks a client's file name; throws CommandError 122.
  static void CheckClientName(const std::string& name);

  std::string pathFor(const std::string& storedName) const { return directory_ + "/" + storedName; }
  const std::string& directory() const { return directory_; }

 private:
  std::string sign(const std::string& key, const std::string& expires) const;

  const std::string directory_;
  std::string secret_;
};

}  // namespace humvolt::bkserver
