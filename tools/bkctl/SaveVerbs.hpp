#pragma once

#include <string>
#include <vector>

namespace humvolt {

// The object-changing verbs of bkctl: save, update, delete and fetch (see
// kSaveVerbsUsage), run through BKObject itself. Returns the exit status, or
// -1 when `args` do not name one of these verbs.
int RunSaveVerb(const std::vector<std::string>& args);

// Their part of `bkctl --help`.
extern const char kSaveVerbsUsage[];

}  // namespace humvolt
