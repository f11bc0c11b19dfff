// bkctl file: downloads a stored file through the client's file cache, or
// uploads a new one, for operators checking a file host by hand.
//
//   bkctl file get URL OUT
//   bkctl file put PATH [--name N] [--type MIME]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/BKFile.hpp"
#include "backend/Backend.hpp"
#include "backend/BackendEnvironment.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "platform/Log.hpp"

namespace humvolt {
namespace {

namespace fs = std::filesystem;

// Printed only by bkctl file -h or --help; Run's --help text does not include it.
constexpr char kFileUsage[] =
    "usage: bkctl file get URL OUT\n"
    "       bkctl file put PATH [--name N] [--type MIME]\n"
    "\n"
    "get downloads the file at URL through the client's file cache and writes\n"
    "it to OUT (nothing is written at OUT when the download fails). put\n"
    "uploads the file at PATH (at most 10485760 bytes) as a new backend file\n"
    "and prints one JSON line with its \"name\" and \"url\".\n"
    "\n"
    "Options:\n"
    "  --name N       the name to upload under (default: PATH's file name)\n"
    "  --type MIME    the content type (default: from the name's extension)\n"
    "  -v, --verbose  show the client library's log lines on standard error\n"
    "\n"
    "Progress is shown on standard error when it is a terminal. Environment\n"
    "and exit status as for bkctl run (put needs BK_APPLICATION_ID and\n"
    "BK_CLIENT_KEY; get uses them when set).\n";

// A single updating line on standard error, only when it is a terminal.
class ProgressLine {
 public:
  // isatty(2) is checked once. When standard error is not a terminal, block() returns an empty
  // callback and nothing is ever drawn.
  explicit ProgressLine(std::string label) : label_(std::move(label)), shown_(isatty(2) == 1) {}
  BKFile::ProgressBlock block() {
    if (!shown_) return {};
    // The callback captures this, so the ProgressLine must outlive the task; Get and Put wait for
    // the result before it goes out of scope. The leading \r makes each percentage overwrite the
    // last one, as in "downloading URL  42%".
    return [this](int percent) {
      std::lock_guard<std::mutex> hold(lock_);
      std::fprintf(stderr, "\r%s %3d%%", label_.c_str(), percent);
      std::fflush(stderr);
      drawn_ = true;
    };
  }
  // A newline is written only when something was drawn, so later messages start on a fresh line
  // and a non-terminal gets nothing.
  void end() {
    std::lock_guard<std::mutex> hold(lock_);
    if (drawn_) std::fputs("\n", stderr);
    drawn_ = false;
  }

 private:
  std::mutex lock_;
  const std::string label_;
  const bool shown_;
  bool drawn_ = false;  // guarded by lock_
};

// Configures the client from the environment; false (after saying why) when
// `required` and the credentials are missing.
bool Configure(bool required) {
  // Without credentials, get goes ahead with the client unconfigured, while put stops with status
  // 2.
  const BackendEnvironment environment = BackendEnvironment::read();
  if (!environment.hasCredentials()) {
    if (!required) return true;
    std::cerr << BackendEnvironment::kCredentialsMessage;
    return false;
  }
  environment.apply();
  return true;
}

// Unlike bkctl run, the message does not say whether the error is temporary.
int Fail(const BKError& error) {
  std::cerr << "bkctl: error " << error.code << ": " << error.message() << "\n";
  return 1;
}

// Copies the cached bytes to `out` through a temporary file beside it, so
// that OUT appears only whole.
bool WriteOut(const std::shared_ptr<const BKMappedData>& data, const std::string& out) {
  // The temporary file sits in OUT's own directory so the rename replaces OUT in one step. For
  // "out/a.png" in process 123 it is "out/.a.png.bkctl-123".
  fs::path target(out);
  fs::path temporary = target.parent_path() /
                       ("." + target.filename().string() + ".bkctl-" + std::to_string(getpid()));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  bool written = file && std::fwrite(data->bytes(), 1, data->length(), file) == data->length();
  // fclose can fail while flushing buffered data, so its result counts as part of the write.
  if (file && std::fclose(file) != 0) written = false;
  std::error_code error;
  if (written) fs::rename(temporary, target, error);
  // On any failure the temporary file is removed and OUT is left as it was.
  if (!written || error) {
    std::string reason = error ? error.message() : std::strerror(errno);
    fs::remove(temporary, error);
    std::cerr << "bkctl: could not write " << out << ": " << reason << "\n";
    return false;
  }
  return true;
}

int Get(const std::string& url, const std::string& out) {
  if (!Configure(false)) return 2;
  // The file takes the last path component of the URL as its name, for example "a.png" for
  // ".../files/a.png".
  auto file = BKFile::fileWithName(fs::path(url).filename().string(), url);
  ProgressLine progress("downloading " + url);
  BKTaskPtr task = file->getDataAsync(progress.block());
  std::optional<BKError> error;
  std::any result = task->waitForResult(&error);
  // Ends the progress line before any message below is printed, so a message does not share a line
  // with the percentage.
  progress.end();
  if (error) return Fail(*error);
  // The pointer form of any_cast yields null instead of throwing when the result holds another
  // type. A missing or null result with no error counts as a cancelled download.
  const auto* data = std::any_cast<std::shared_ptr<const BKMappedData>>(&result);
  if (!data || !*data) {
    std::cerr << "bkctl: the download was cancelled\n";
    return 1;
  }
  return WriteOut(*data, out) ? 0 : 1;
}

int Put(const std::string& path, const std::optional<std::string>& name,
        const std::optional<std::string>& type) {
  if (!Configure(true)) return 2;
  // Without --name, the upload is named after PATH's last component. An absent --type is passed
  // through as nothing.
  auto file = BKFile::fileWithNameContentsAtPath(name.value_or(fs::path(path).filename().string()),
                                                 path, type);
  ProgressLine progress("uploading " + path);
  BKTaskPtr task = file->saveAsync(progress.block());
  std::optional<BKError> error;
  task->waitForResult(&error);
  progress.end();
  if (error) return Fail(*error);
  // A save that finished with no error but a false result is reported as a cancelled upload.
  if (!task->resultBoolValue()) {
    std::cerr << "bkctl: the upload was cancelled\n";
    return 1;
  }
  // name and url are read from the file after the save; either one is printed as "" when it is
  // unset.
  std::cout << BKInternalUtils::serializeToJSON(BKValue::makeMap(
                   {{"name", file->name().value_or("")}, {"url", file->url().value_or("")}}))
            << "\n";
  return 0;
}

}  // namespace

// bkctl file ...: `args` are the words after "file".
int RunFileVerbs(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<std::string> name, type;
  bool verbose = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help is printed at once, even if later words on the line are wrong.
    if (arg == "-h" || arg == "--help") {
      std::cout << kFileUsage;
      return 0;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (arg == "--name" || arg == "--type") {
      if (i + 1 >= args.size()) {
        std::cerr << "bkctl: " << arg << " needs a value (see bkctl file --help)\n";
        return 2;
      }
      (arg == "--name" ? name : type) = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "bkctl: unknown option \"" << arg << "\" (see bkctl file --help)\n";
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  const bool get = !positional.empty() && positional[0] == "get";
  const bool put = !positional.empty() && positional[0] == "put";
  std::string problem;
  if (!get && !put) {
    problem = positional.empty() ? "file needs get or put"
                                 : "unknown file command \"" + positional[0] + "\"";
  } else if (get && (positional.size() != 3 || name || type)) {
    problem = "file get takes URL and OUT";
  } else if (put && positional.size() != 2) {
    problem = "file put takes PATH";
  }
  if (!problem.empty()) {
    std::cerr << "bkctl: " << problem << " (see bkctl file --help)\n";
    return 2;
  }
  // Silences the client library's log unless -v was given, as bkctl run does.
  if (!verbose) SetLogSink([](std::string_view) {});
  try {
    // Exceptions from the client give status 2, the same as bad usage.
    return get ? Get(positional[1], positional[2]) : Put(positional[1], name, type);
  } catch (const std::exception& exception) {
    std::cerr << "bkctl: " << exception.what() << "\n";
    return 2;
  }
}

}  // namespace humvolt
