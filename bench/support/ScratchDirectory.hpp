#pragma once

#include <string>

namespace humvolt {

// A fresh directory "<TMPDIR or /tmp>/<prefix>-XXXXXX" for a benchmark's
// files, removed with everything in it when the program exits normally
// (servers and homes that live for the whole run are never destroyed, so
// their directories cannot go with them); a caller done with one sooner may
// remove it itself. Throws std::runtime_error when it cannot be made.
// Thread-safe.
std::string MakeScratchDirectory(const std::string& prefix);

}  // namespace humvolt
