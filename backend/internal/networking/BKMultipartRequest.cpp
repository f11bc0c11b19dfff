/*
 * Builds a multipart/form-data body as a list of parts laid out at increasing offsets, each
 * holding either in-memory bytes or a stream of stated length, followed by a fixed footer. The
 * append methods grow the list, merging adjacent in-memory text into one part. bufferPart then
 * serves the body to the sender by offset, filling a stream part's window as the sender reaches
 * it. A stream read failure is kept in streamError_ and makes every later bufferPart call return
 * -1.
 */
#include "backend/internal/networking/BKMultipartRequest.hpp"

#include <algorithm>
#include <limits>

#include "backend/internal/BKExceptions.hpp"
#include "platform/Log.hpp"

namespace humvolt {

BKMultipartRequest::BKMultipartRequest()
    : contentType_(StringPrintf("multipart/form-data; boundary=%s", kBoundary)),
      footer_(StringPrintf("\r\n--%s--", kBoundary)) {}

// Parts are contiguous, so the last part's end is where the footer starts; it is 0 when there are
// no parts.
std::int64_t BKMultipartRequest::partsEnd() const {
  return parts_.empty() ? 0 : parts_.back().offset + parts_.back().size;
}

std::int64_t BKMultipartRequest::length() const {
  return partsEnd() + static_cast<std::int64_t>(footer_.size());
}

// Throws when `more` bytes would make the body's length overflow.
void BKMultipartRequest::checkRoomFor(std::int64_t more) const {
  // Written as a subtraction so that the check cannot itself overflow.
  if (more > std::numeric_limits<std::int64_t>::max() - length()) {
    throw BKInvalidArgumentException("A multipart body cannot be that large");
  }
}

void BKMultipartRequest::appendString(std::string_view text) {
  if (text.empty()) return;
  checkRoomFor(static_cast<std::int64_t>(text.size()));
  // Text joins the last part unless that part is a stream, whose bytes come from elsewhere.
  if (parts_.empty() || parts_.back().stream) {
    Part part;
    part.offset = partsEnd();
    parts_.push_back(std::move(part));
  }
  parts_.back().data.append(text);
  parts_.back().size += static_cast<std::int64_t>(text.size());
}

void BKMultipartRequest::appendData(const BKBytes& data) {
  appendString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void BKMultipartRequest::appendStream(std::shared_ptr<std::istream> stream, std::int64_t length) {
  if (!stream || length < 0) {
    throw BKInvalidArgumentException("A multipart stream part needs a stream and a length");
  }
  // Empty appends add no part, so every part has a size of at least 1 and offsets strictly
  // increase, which the search in bufferPart relies on.
  if (length == 0) return;
  checkRoomFor(length);
  Part part;
  part.offset = partsEnd();
  part.size = length;
  part.stream = std::move(stream);
  parts_.push_back(std::move(part));
}

std::string BKMultipartRequest::dispositionFor(const std::string& name) {
  // A quote or a line break in the name would end the header early.
  std::string escaped;
  for (char c : name) {
    if (c == '"') {
      escaped += "%22";
    } else if (c == '\r') {
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else {
      escaped += c;
    }
  }
  return StringPrintf("form-data; name=\"%s\"", escaped.c_str());
}

void BKMultipartRequest::appendHead(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  // Starts with CR LF, so each delimiter begins on its own line after the previous part's bytes;
  // the footer closes the last part the same way.
  std::string head = StringPrintf("\r\n--%s\r\n", kBoundary);
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  appendString(head);
}

void BKMultipartRequest::appendPartWithHeaders(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  appendHead(headers);
  appendString(body);
}

void BKMultipartRequest::appendPartWithName(const std::string& name, std::string_view text) {
  appendPartWithHeaders({{"content-disposition", dispositionFor(name)}}, text);
}

void BKMultipartRequest::appendPartWithNameData(const std::string& name, const BKBytes& data) {
  appendHead({{"content-disposition", dispositionFor(name)}});
  appendData(data);
}

void BKMultipartRequest::appendPartWithNameStream(const std::string& name,
                                                  std::shared_ptr<std::istream> stream,
                                                  std::int64_t length) {
  appendHead({{"content-disposition", dispositionFor(name)}});
  appendStream(std::move(stream), length);
}

void BKMultipartRequest::appendParts(const BKMap& parts) {
  // Check every value before appending any, so a bad map changes nothing.
  for (const auto& [name, value] : parts) {
    if (!value.isString() && !value.isBytes()) {
      throw BKInvalidArgumentException(StringPrintf(
          "Unsupported object of type %s used in a multipart form", value.className()));
    }
  }
  for (const auto& [name, value] : parts) {
    if (value.isString()) {
      appendPartWithName(name, value.string());
    } else {
      appendPartWithNameData(name, value.bytes());
    }
  }
}

void BKMultipartRequest::appendPartWithNameFileData(const std::string&, const BKBytes&,
                                                    const std::string&, const std::string&) {
  throw BKInvalidArgumentException("Not implemented because the file host does not use this");
}

std::int64_t BKMultipartRequest::bufferPart(const char** bytes, std::int64_t offset) {
  if (offset < 0 || streamError_) return -1;
  // Finds the first part starting after offset; the part before it, if any, is the only one that
  // can hold offset.
  auto part = std::upper_bound(parts_.begin(), parts_.end(), offset,
                               [](std::int64_t at, const Part& p) { return at < p.offset; });
  if (part != parts_.begin()) {
    --part;
    if (offset < part->offset + part->size) {
      std::int64_t inPart = offset - part->offset;
      if (!part->stream) {
        *bytes = part->data.data() + inPart;
        return part->size - inPart;
      }
      // window holds bytes [windowOffset, windowEnd) of the part, and an offset inside that range
      // is served without reading.
      std::int64_t windowEnd = part->windowOffset + static_cast<std::int64_t>(part->window.size());
      if (inPart < part->windowOffset || inPart >= windowEnd) {
        // Parts are sent in order; the window only moves forward.
        if (inPart != windowEnd) {
          streamError_ = "a stream part was read out of order";
          PlatformLog("Stream error: %s", streamError_->c_str());
          return -1;
        }
        // Reads at most 4096 bytes at a time: a 10000-byte part is read as 4096, 4096 and 1808
        // bytes at offsets 0, 4096 and 8192.
        std::int64_t want = std::min<std::int64_t>(kStreamWindow, part->size - inPart);
        part->window.resize(static_cast<std::size_t>(want));
        part->stream->read(part->window.data(), want);
        // A short read from a failing or early-ending stream is final, and bad() decides which
        // message is kept.
        if (part->stream->gcount() != want) {
          streamError_ = part->stream->bad() ? "the stream could not be read"
                                             : "the stream ended before its stated length";
          PlatformLog("Stream error: %s", streamError_->c_str());
          return -1;
        }
        part->windowOffset = inPart;
      }
      *bytes = part->window.data() + (inPart - part->windowOffset);
      // Returns only what remains in the window, so the caller comes back at windowEnd and
      // triggers the next read.
      return part->windowOffset + static_cast<std::int64_t>(part->window.size()) - inPart;
    }
  }
  // Offsets from partsEnd() onward fall in the footer; an offset at or past the footer's end gets
  // -1.
  std::int64_t inFooter = offset - partsEnd();
  if (inFooter < static_cast<std::int64_t>(footer_.size())) {
    *bytes = footer_.data() + inFooter;
    return static_cast<std::int64_t>(footer_.size()) - inFooter;
  }
  return -1;
}

}  // namespace humvolt
