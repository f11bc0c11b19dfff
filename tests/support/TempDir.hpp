#pragma once

#include <string>

namespace humvolt {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object dies. For tests that need real files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes `contents` to `relative`, creating parent directories.
  void write(const std::string& relative, const std::string& contents) const;
  // The contents of `relative`, or "" when it cannot be read.
  std::string read(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace humvolt
