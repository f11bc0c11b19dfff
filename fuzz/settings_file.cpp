// The settings file: any bytes in it either load (each value keeping its
// kind and its exact value across a save and a reload) or are moved aside as
// a corrupt file; the program never crashes on it.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.hpp"
#include "platform/linux/FileUserDefaults.hpp"

using humvolt::DefaultsValue;
using humvolt::FileUserDefaults;

namespace {

// A directory of this process's own, removed at exit. The name is never
// destroyed: the exit handler that removes the directory runs after static
// objects made before its registration are gone.
const std::string& WorkDirectory() {
  static const std::string& directory = *new std::string([] {
    char pattern[] = "/tmp/humvolt-fuzz-settings-XXXXXX";
    if (!::mkdtemp(pattern)) humvolt::fuzz::Fail("cannot make a temporary directory");
    std::string made = pattern;
    std::atexit([] { std::filesystem::remove_all(WorkDirectory()); });
    return made;
  }());
  return directory;
}

bool SameValue(const DefaultsValue& a, const DefaultsValue& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    const double y = std::get<double>(b);
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  humvolt::fuzz::SilenceLog();
  const std::string& directory = WorkDirectory();
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::filesystem::remove_all(entry.path());
  }
  const std::string path = directory + "/defaults.json";
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::map<std::string, DefaultsValue> loaded = FileUserDefaults(path).snapshot();
  if (loaded.empty()) return 0;

  // Saved into a new file and read back, every value is what it was.
  const std::string copy = directory + "/copy.json";
  {
    FileUserDefaults writer(copy);
    for (const auto& [key, value] : loaded) writer.setObject(key, value);
    FUZZ_CHECK(writer.synchronize());
  }
  std::map<std::string, DefaultsValue> reloaded = FileUserDefaults(copy).snapshot();
  FUZZ_CHECK(reloaded.size() == loaded.size());
  for (const auto& [key, value] : loaded) {
    auto found = reloaded.find(key);
    FUZZ_CHECK(found != reloaded.end());
    FUZZ_CHECK(SameValue(found->second, value));
  }
  return 0;
}
