// The humvolt program: the detector with its window, or without a screen
// (--headless). Everything but the process entry lives in app/.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"
#ifdef HUMVOLT_HAS_GTK
#include "app/gtk/FrontEnd.hpp"
#endif

namespace {

// The bundle: beside an installed program (PREFIX/bin/humvolt finds
// PREFIX/share/humvolt/resources), else the source tree it was built from.
std::string DefaultResourcesDir() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::filesystem::path installed =
        self.parent_path().parent_path() / "share" / "humvolt" / "resources";
    if (std::filesystem::is_directory(installed, error)) return installed.string();
  }
  return HUMVOLT_RESOURCES_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // lines are many; nothing else writes to stdout
#ifdef HUMVOLT_HAS_GTK
  humvolt::CommandLine::setFrontEnd(humvolt::RunWithWindow);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  return humvolt::CommandLine::run(args, std::cout, std::cerr, DefaultResourcesDir());
}
