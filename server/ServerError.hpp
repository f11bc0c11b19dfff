#pragma once

#include <stdexcept>
#include <string>

namespace humvolt::bkserver {

// The error codes of the server's JSON replies ({"code": N, "error": text}).
// 101 keeps the meaning the clients know (no such object, no result); the
// others are the server's own and clash with no code the clients produce.
enum ServerErrorCode : int {
  kInternalError = 1,         // a fault of the server itself (HTTP 500)
  kObjectNotFound = 101,      // no object with that id, or no result
  kInvalidQuery = 102,        // a "find" the server cannot run as given
  kInvalidClassName = 103,    // class name not of the form ^[A-Za-z][A-Za-z0-9_]*$
  kInvalidKeyName = 105,      // key name not of that form, or reserved
  kInvalidJSON = 107,         // body not JSON, not UTF-8, too deep, or not a map
  kUnauthorized = 109,        // signature, timestamp or nonce refused (HTTP 401)
  kIncorrectType = 111,       // a value or field operation of the wrong kind
  kObjectTooLarge = 116,      // an object, request or file above its limit
  kOperationForbidden = 119,  // unknown operation, or a reserved name
  kInvalidFileName = 122,     // a file name with path tricks or bad bytes
  kValidationFailed = 142,    // a failed check (upload grant, non-finite number)
};

// A command that fails with a code and a message. Thrown by the command
// layer and the stores; the HTTP layer turns it into the JSON error reply.
class CommandError : public std::runtime_error {
 public:
  CommandError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace humvolt::bkserver
