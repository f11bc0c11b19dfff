#pragma once

#include <map>
#include <string>
#include <vector>

namespace humvolt {

// What a finished child program left: its exit status (128 + signal when a
// signal ended it) and everything it wrote.
struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program at `path` with `args` and exactly the environment `env`,
// collecting its output; kills it (and fails the test) after
// `timeoutSeconds`.
ProgramOutcome RunProgram(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          double timeoutSeconds = 60);

// The built bkctl, next to the test programs' directory.
std::string BuiltBkctlPath();

}  // namespace humvolt
