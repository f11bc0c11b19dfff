/*
 * Issues and checks signed upload grants, and maps client file names to stored names. A secret
 * made at construction signs "key\nexpires". prepareUpload hands out a fresh random stored name
 * with its signature, and checkGrant recomputes that signature when the file arrives. The secret
 * is new at each start, so grants from an earlier process no longer verify.
 */
#include "server/FileHost.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <filesystem>

#include "backend/wire/BKOAuthSignature.hpp"
#include "server/ServerError.hpp"

namespace humvolt::bkserver {
namespace {

// Writes lower-case hex, two digits per byte, high nibble first.
std::string Hex(const unsigned char* bytes, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // OpenSSL's RAND_bytes returns 1 on success; any other result throws.
  if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return Hex(buffer.data(), bytes);
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool SafeHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

FileHost::FileHost(std::string directory) : directory_(std::move(directory)) {
  std::filesystem::create_directories(directory_);
  // 32 random bytes, kept as 64 hex characters, form the signing key.
  secret_ = RandomHex(32);
  // An upload in progress writes at least once per read time-out; one
  // untouched for a grant's lifetime is the leftover of a killed process.
  auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(kGrantSeconds);
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    // Only temporaries of the form ".<stored name>.part" are touched. A stored name starts with a
    // hex digit, never ".", so finished files are never removed here.
    if (name.size() > 6 && name[0] == '.' && name.ends_with(".part")) {
      std::error_code ignored;
      if (std::filesystem::last_write_time(it->path(), ignored) < stale)
        std::filesystem::remove(it->path(), ignored);
    }
  }
}

void FileHost::CheckClientName(const std::string& name) {
  auto refuse = [](const std::string& why) {
    throw CommandError(kInvalidFileName, "invalid file name: " + why);
  };
  if (name.empty()) refuse("empty");
  if (name.size() > 128) refuse("longer than 128 bytes");
  if (name == "." || name == ".." || name.find("..") != std::string::npos) refuse("\"..\"");
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (c == '/' || c == '\\') refuse("path separator");
    if (c == '%') refuse("encoded characters");
    if (c < 0x20 || c == 0x7f) refuse("control character");
    if (!ok) refuse("only letters, digits, \".\", \"-\" and \"_\" are allowed");
  }
  if (name[0] == '.') refuse("leading \".\"");
}

std::string FileHost::NewStoredName(const std::string& clientName) {
  return RandomHex(16) + "-" + clientName;
}

bool FileHost::IsStoredName(const std::string& name) {
  // RandomHex(16) yields 32 digits. A stored name is therefore 32 lower-case hex digits, then "-"
  // at index 32, then a client name of at least one byte from index 33.
  if (name.size() < 34 || name[32] != '-') return false;
  for (size_t i = 0; i < 32; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  try {
    CheckClientName(name.substr(33));
  } catch (const CommandError&) {
    return false;
  }
  return true;
}

std::string FileHost::sign(const std::string& key, const std::string& expires) const {
  return BKOAuthSignature::Signature(key + "\n" + expires, secret_);
}

nlohmann::json FileHost::prepareUpload(const std::string& name, const std::string& host) const {
  CheckClientName(name);
  std::string key = NewStoredName(name);
  std::string expires = std::to_string(Now() + kGrantSeconds);
  // A Host header with characters other than letters, digits, ".", "-", ":" and brackets is not
  // copied into the URLs; a fixed local address is used instead.
  std::string base = "http://" + (SafeHost(host) ? host : std::string("127.0.0.1:2337"));
  return nlohmann::json{
      {"name", key},
      {"url", base + "/files/" + key},
      {"post_url", base + "/files/upload"},
      {"post_params", {{"key", key}, {"expires", expires}, {"signature", sign(key, expires)}}},
  };
}

std::string FileHost::checkGrant(const std::string& key, const std::string& expires,
                                 const std::string& signature) const {
  // The signature is compared before the expiry, so a grant with the wrong signature reports a
  // mismatch rather than an expiry.
  if (key.empty() || expires.empty() || signature.empty()) return "no upload grant";
  if (!IsStoredName(key)) return "invalid file name";
  // A limit of 12 digits keeps the stoll below from overflowing.
  if (expires.size() > 12 || expires.find_first_not_of("0123456789") != std::string::npos) {
    return "invalid grant expiry";
  }
  if (!BKOAuthSignature::SignaturesEqual(sign(key, expires), signature))
    return "grant signature mismatch";
  // Expiry is in whole seconds since the epoch, and a grant is still accepted during its final
  // second.
  if (std::stoll(expires) < Now()) return "upload grant expired";
  return "";
}

}  // namespace humvolt::bkserver
