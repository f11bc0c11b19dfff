#pragma once

#include <string>
#include <vector>

namespace humvolt {

// The data-model verbs of bkctl: find, count, first, get and where (see
// kObjectVerbsUsage). Returns the exit status, or -1 when `args` do not name
// one of these verbs.
int RunObjectVerb(const std::vector<std::string>& args);

// Their part of `bkctl --help`.
extern const char kObjectVerbsUsage[];

}  // namespace humvolt
