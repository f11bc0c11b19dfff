#pragma once

#include <string>

namespace humvolt {

// Small whole-file helpers over POSIX calls, shared by the Linux services
// that read and write settings, traces and sysfs attributes. Each returns 0
// on success or the errno of the step that failed, so callers can tell
// "missing" (ENOENT) and "denied" (EACCES, EPERM) from other failures.
// Retries on EINTR. Safe from any thread.

// Reads the whole file at `path` into `out`.
int ReadFileContents(const std::string& path, std::string& out);

// Writes `text` to the existing file at `path`, truncating it (never creates
// one: a sysfs attribute that is not there is not made up).
int WriteFileContents(const std::string& path, const std::string& text);

// Writes all of `size` bytes to `fd`.
int WriteAll(int fd, const char* data, size_t size);

// The text of an errno value ("No such file or directory").
std::string ErrnoText(int error);

}  // namespace humvolt
