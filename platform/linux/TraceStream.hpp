#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/TraceReader.hpp"
#include "platform/services/Heading.hpp"

namespace humvolt {

// Reads a trace file incrementally through TraceReader: one chunk of at most
// kChunkBytes at a time, handing its samples out one by one. Memory stays
// bounded by one chunk and its samples whatever the file's size, and a pipe
// or a file still being written works as well as a regular file.
//
// Samples parsed before an error are handed out first; then next() returns
// nothing and from then on error() names the file as TraceReader::readFile's errors do:
// "cannot read <path>: <errno text>" or "<path>: line N: <what is wrong>".
//
// Not thread-safe; one owner. Closes the file when destroyed.
class TraceStream {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;

  // Opens `path`. A file that cannot be opened is an error at once (see ok()).
  // Otherwise ok() turns false only when next() has returned nothing.
  explicit TraceStream(std::string path);
  ~TraceStream();
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  // The next sample (its timestamp is the trace's t), or nothing at the end
  // of the trace or at an error.
  std::optional<Heading> next();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Samples read from the file but not handed out yet.
  size_t bufferedSamples() const { return buffer_.size() - handedOut_; }

 private:
  // Reads and parses the next chunk into buffer_. Returns false at the end
  // of the input or at an error.
  bool refill();

  const std::string path_;
  int fd_ = -1;
  bool inputEnded_ = false;
  TraceReader reader_;
  std::vector<char> chunk_;
  std::vector<Heading> buffer_;
  size_t handedOut_ = 0;  // of buffer_
  std::string
      pendingError_;  // found while reading ahead; error_ once the samples before it are out
  std::string error_;
};

}  // namespace humvolt
