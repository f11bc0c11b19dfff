#pragma once

// Runs a built program of this repo as a child process with exactly the
// given environment and collects its exit status and output; kills it after
// a time limit. With `stderrOnTerminal`, its standard error is a pseudo
// terminal (for output shown only on terminals), read like a pipe.

#include <map>
#include <string>
#include <vector>

namespace humvolt {

struct ChildOutcome {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// The path of a program built beside the test binaries (build/<preset>/NAME).
std::string BuiltProgramPath(const std::string& name);

ChildOutcome RunChild(const std::string& path, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, bool stderrOnTerminal = false,
                      double timeoutSeconds = 60);

}  // namespace humvolt
