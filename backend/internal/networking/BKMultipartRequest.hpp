#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

// A multipart/form-data body produced piece by piece, so that a file part is
// read from its stream as it is sent and never held whole in memory.
//
// Layout: each part is "\r\n--BOUNDARY\r\n", its header lines, "\r\n" and its
// bytes; the footer "\r\n--BOUNDARY--" ends the body. Consecutive in-memory
// appends merge into one part; a stream append makes a part of its own. A
// stream part is read through a 4096-byte window, in order.
//
// Not thread-safe: built by one thread, then read by the command's network
// thread only.
class BKMultipartRequest {
 public:
  static constexpr char kBoundary[] = "Backend+0xDeadBEEF15BAADF00D";
  static constexpr std::size_t kStreamWindow = 4096;

  BKMultipartRequest();

  // The total length of the body in bytes.
  std::int64_t length() const;
  // "multipart/form-data; boundary=BOUNDARY".
  const std::string& contentType() const { return contentType_; }

  // Points `*bytes` at the body's bytes from `offset` and returns how many
  // follow there contiguously (at least 1), or -1 past the end and when a
  // stream part cannot be read (see streamError()).
  std::int64_t bufferPart(const char** bytes, std::int64_t offset);
  const std::optional<std::string>& streamError() const { return streamError_; }

  void appendString(std::string_view text);
  void appendData(const BKBytes& data);
  // `length` bytes to be read from `stream` when they are sent.
  void appendStream(std::shared_ptr<std::istream> stream, std::int64_t length);

  // Parts with the single header content-disposition: form-data; name="NAME".
  void appendPartWithName(const std::string& name, std::string_view text);
  void appendPartWithNameData(const std::string& name, const BKBytes& data);
  void appendPartWithNameStream(const std::string& name, std::shared_ptr<std::istream> stream,
                                std::int64_t length);
  void appendPartWithHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                             std::string_view body);
  // String values become string parts and bytes data parts, in map order;
  // anything else throws BKInvalidArgumentException "Unsupported object of
  // type %@ used in a multipart form".
  void appendParts(const BKMap& parts);
  // Not offered: throws BKInvalidArgumentException "Not implemented because
  // the file host does not use this".
  void appendPartWithNameFileData(const std::string& name, const BKBytes& data,
                                  const std::string& mimeType, const std::string& fileName);

 private:
  struct Part {
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::string data;                      // in-memory parts
    std::shared_ptr<std::istream> stream;  // stream parts
    std::string window;                    // stream parts: the cached bytes
    std::int64_t windowOffset = 0;         // offset in the part of window[0]
  };

  void appendHead(const std::vector<std::pair<std::string, std::string>>& headers);
  static std::string dispositionFor(const std::string& name);
  std::int64_t partsEnd() const;
  void checkRoomFor(std::int64_t more) const;

  std::vector<Part> parts_;
  std::string contentType_;
  std::string footer_;
  std::optional<std::string> streamError_;
};

}  // namespace humvolt
