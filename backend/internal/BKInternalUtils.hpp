#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/internal/BKError.hpp"
#include "backend/internal/BKValue.hpp"
#include "backend/wire/BKAppCredentials.hpp"

namespace humvolt {

class BKNetHTTPClient;
class DispatchQueue;
class NetworkReachability;

// Client library version, sent as the "v" parameter and in every error line.
inline constexpr char kBKClientVersion[] = "1.2.19";
// REST API version: the path segment after the server, and a cache-key field.
inline constexpr long kBKAPIVersion = 2;
// The backend's default server (scheme, host and port, no trailing slash):
// a bkserver on this machine.
inline constexpr const auto& kBKDefaultServer = BKAppCredentials::kDefaultServer;

// Reachability flag bits, as the platform's reachability service reports them.
enum BKReachabilityFlags : std::uint32_t {
  kBKReachabilityTransientConnection = 1u << 0,
  kBKReachabilityReachable = 1u << 1,
  kBKReachabilityConnectionRequired = 1u << 2,
  kBKReachabilityConnectionOnTraffic = 1u << 3,
  kBKReachabilityInterventionRequired = 1u << 4,
  kBKReachabilityConnectionOnDemand = 1u << 5,
  kBKReachabilityIsWWAN = 1u << 18,
};

// The process-wide utilities every part of the backend client uses: storage
// locations and the files of the private directory, the installation id,
// digests and UUIDs, backend errors, value encoding and decoding, JSON text,
// cache-key text, the wire date formats and the value-kind checks.
//
// All members are static and may be called from any thread. They keep no
// state beyond the cached installation id (written once, on first use) and the
// process-wide services named below. Operations that raise throw
// BKInvalidArgumentException or BKInternalInconsistencyException
// (BKExceptions.hpp) with the exact message documented here.
class BKInternalUtils {
 public:
  // --- Storage locations -------------------------------------------------
  // The sandbox's home, documents and caches directories are those of
  // StoragePaths::fromEnvironment() (under $HUMVOLT_HOME when it is set, else
  // the XDG directories), read at every call.

  // home/Library/Private Documents/Backend; created (with its parents) and
  // marked excluded from backup on every call.
  static std::string backendPrivateDir();
  // documents/Backend. Removes the directory when it exists and is empty.
  static std::string backendDeprecatedDir();
  // The named file in the private directory, moved there first from the
  // deprecated directory when only that one has it. Requires a configured
  // client (raises Backend's configuration exception otherwise).
  static std::string dataFilePath(const std::string& name);
  // caches/Backend/<name>, created when missing.
  static std::string cacheDir(const std::string& name);
  // Removes every entry of the directory, logging the entries that resist.
  static void deleteDirectoryContents(const std::string& path);
  // Marks the path as excluded from backup (the user.com.apple.MobileBackup
  // extended attribute, one byte 1); false when the file system refuses.
  static bool skipBackupOnPath(const std::string& path);

  // Wipes the main key-value cache and both backend directories when they
  // belong to another application id, then records the current one.
  static void checkCacheApplicationId();
  // Called by checkCacheApplicationId when it wipes the caches, to empty the
  // main key-value cache (BKKeyValueCache installs it; this layer sits below
  // the cache and does not know it).
  static void setMainCacheClearer(std::function<void()> clearer);

  // --- Identifiers and digests -------------------------------------------
  static std::string installationId();
  static void clearCachedInstallationId();
  static void clearInstallationId();
  // A new random UUID, upper-case canonical text (36 characters).
  static std::string createUUID();
  // MD5 of the bytes as 32 lower-case hex digits.
  static std::string calculateMD5(std::string_view text);
  // HMAC-SHA1 of the text under the key (RFC 2104), 20 raw bytes.
  static BKBytes calculateHMACSHA1(std::string_view key, std::string_view text);

  // --- Errors ------------------------------------------------------------
  // Build { "code": code, "error": message } and hand it to errorFromResult.
  static BKError errorWithCode(long code, const std::string& message, bool shouldLog = true);
  // Domain "Backend", the code read from "code" (a number, or a text by its
  // leading digits; 0 when absent or neither), the whole result as user info (an empty map when
  // `result` is not a map). When logging, writes "Error: %s (Code: %ld, Version: %s)".
  static BKError errorFromResult(const BKValue& result, bool shouldLog = true);

  // --- Process-wide services ---------------------------------------------
  // The background-priority concurrent queue (DispatchQueue::background()).
  static std::shared_ptr<DispatchQueue> backgroundQueue();
  // The shared HTTP client of the backend's commands: base URL "<server>/2/"
  // (format "%s/%ld/" with the API version), JSON parameter encoding. Made
  // with the default server on first use (BKInternalUtilsHTTPClient.cpp).
  static std::shared_ptr<BKNetHTTPClient> httpClient();
  // Replaces the shared client by one for `server` (scheme and host, no
  // trailing slash), unless the current one already has that base URL.
  static void setBackendServer(const std::string& server);
  // Reads the reachability flags of the default server's host and answers
  // isNetworkAvailable of them; false when the flags cannot be read.
  static bool isBackendReachable();
  // The reachability source isBackendReachable asks (by default the kernel's
  // route tables, RouteTableReachability). Tests install a fake.
  static void setNetworkReachability(std::shared_ptr<NetworkReachability> reachability);
  // The installed reachability source (made on first use).
  static std::shared_ptr<NetworkReachability> networkReachability();
  static bool isNetworkAvailable(std::uint32_t flags);

  // --- Dates -------------------------------------------------------------
  // "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC. Both formats spell the years
  // 0000 to 9999 only: a date outside them raises BKInvalidArgumentException
  // "Date out of range (years 0000 to 9999): %lld ms since 1970", so that it
  // is refused before it is sent rather than written as a text that no
  // reader takes back.
  static std::string stringFromPreciseDate(BKDate date);
  // nullopt when the text does not match the format exactly.
  static std::optional<BKDate> preciseDateFromString(std::string_view text);
  // "yyyy-MM-dd'T'HH:mm:ss'Z'" in UTC, truncated toward the past to whole
  // seconds; same range as above.
  static std::string stringFromImpreciseDate(BKDate date);
  static std::optional<BKDate> impreciseDateFromString(std::string_view text);

  // --- Base64 ------------------------------------------------------------
  // Standard alphabet, padded, no line breaks.
  static std::string base64EncodedString(const BKBytes& bytes);
  static std::string base64EncodedString(std::string_view bytes);
  // Skips every character outside the alphabet (padding, whitespace, line
  // breaks included); a final group of two or three characters gives one or
  // two bytes, a lone final character nothing. Never fails.
  static BKBytes dataFromBase64String(std::string_view text);

  // --- JSON text ---------------------------------------------------------
  // Compact UTF-8 JSON text of a plain JSON value (null, number, string,
  // list, map). Anything else, or a non-finite number, raises
  // BKInvalidArgumentException "BKObject values must be serializable to JSON".
  static std::string serializeToJSON(const BKValue& value);
  // The plain JSON value of UTF-8 text. On failure logs "JSON deserialization
  // failed. Error trace is: %s" and returns null. Nesting deeper than
  // kMaxJSONDepth is a failure (a reply cannot exhaust the stack).
  static BKValue parseJSON(std::string_view text);
  static constexpr int kMaxJSONDepth = 512;

  // Canonical cache-key text, one text per distinct value: maps with their
  // keys sorted, every entry and element followed by ",", keys and strings
  // quoted and escaped as JSON text does, numbers as text (whole floating
  // values with ".0"), booleans as true and false, null as "null"; dates,
  // bytes, geo points and access lists as the text of their JSON form. Any
  // other kind raises BKInvalidArgumentException "Couldn't create cache key
  // from %s".
  static std::string cacheKeyForObject(const BKValue& value);

  // --- Value encoding ----------------------------------------------------
  // The JSON form of a value: dates become {"__type":"Date","iso":...},
  // bytes {"__type":"Bytes","base64":...}, geo points and access lists their
  // own maps, lists and maps are rebuilt with their elements encoded, the
  // plain kinds are returned as they are.
  static BKValue encodeObject(const BKValue& value, bool allowUnsaved, bool allowObjects);
  // The typed value of a JSON value: maps with a known "__type" become that
  // value, other maps and lists are rebuilt with their elements decoded.
  static BKValue decodeObject(const BKValue& json);
  static BKValue decodeDictionary(const BKMap& json);
  static BKValue decodeArray(const BKList& json);
  // parseJSON followed by decodeObject, decoding the freshly parsed tree in
  // place (no second copy). Null, after the parse failure's log line, when
  // the text is not JSON. What reply and cache readers use.
  static BKValue decodeJSON(std::string_view text);

  // Depth-first walk that rebuilds lists and maps bottom-up, applying `block`
  // to every value (containers after their elements). A null result of a
  // nested call leaves the element as it was.
  static BKValue traverseObject(const BKValue& value,
                                const std::function<BKValue(const BKValue&)>& block);

  // The sum of two numbers, read and kept in the first number's C type with
  // its wrap-around; booleans add as a logical or.
  static BKNumber addNumber(const BKNumber& first, const BKNumber& second);

  // --- Value kinds -------------------------------------------------------
  // Raise BKInvalidArgumentException with, in order, "BKObject values may
  // not have class: %s", "Cannot do a comparison query for type: %s",
  // "Cannot do a query that requires ordering for type: %s" (the value's
  // className()) unless the value is of an accepted kind.
  static void assertValidClassForValue(const BKValue& value);
  static void assertValidClassForQuery(const BKValue& value);
  static void assertValidClassForOrdering(const BKValue& value);
  // Lists, maps, access lists and geo points: values changed in place.
  static bool isContainerClass(const BKValue& value);
};

}  // namespace humvolt
