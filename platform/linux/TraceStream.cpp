#include "platform/linux/TraceStream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/PosixFile.hpp"

namespace humvolt {

TraceStream::TraceStream(std::string path) : path_(std::move(path)), chunk_(kChunkBytes) {
  do {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  struct stat status = {};
  if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    errno = EISDIR;
  }
  if (fd_ < 0) {
    error_ = "cannot read " + path_ + ": " + ErrnoText(errno);
    inputEnded_ = true;
  }
}

TraceStream::~TraceStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Heading> TraceStream::next() {
  while (handedOut_ == buffer_.size()) {
    if (!refill()) {
      // The error shows once the samples before it are out, as if the file
      // were read line by line, whatever the chunk size.
      if (error_.empty()) error_ = std::move(pendingError_);
      return std::nullopt;
    }
  }
  return buffer_[handedOut_++];
}

bool TraceStream::refill() {
  buffer_.clear();
  handedOut_ = 0;
  if (inputEnded_) return false;

  ssize_t got;
  do {
    got = ::read(fd_, chunk_.data(), chunk_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    pendingError_ = "cannot read " + path_ + ": " + ErrnoText(errno);
    inputEnded_ = true;
    return false;
  }
  if (got == 0) {
    reader_.finish();
    inputEnded_ = true;
  } else {
    reader_.feed(std::string_view(chunk_.data(), static_cast<size_t>(got)));
  }
  if (!reader_.ok()) {
    pendingError_ = path_ + ": " + reader_.error();
    inputEnded_ = true;
  }
  buffer_ = reader_.takeSamples();
  // A chunk of comments or blank lines holds no sample; the caller reads on.
  return !buffer_.empty() || !inputEnded_;
}

}  // namespace humvolt
