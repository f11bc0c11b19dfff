// The humvolt program: the detector without a screen. Everything but the
// process entry lives in app/CommandLine and app/HeadlessRun.
#include <iostream>
#include <string>
#include <vector>

#include "app/CommandLine.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // lines are many; nothing else writes to stdout
  std::vector<std::string> args(argv + 1, argv + argc);
  return humvolt::CommandLine::run(args, std::cout, std::cerr, HUMVOLT_RESOURCES_DIR);
}
