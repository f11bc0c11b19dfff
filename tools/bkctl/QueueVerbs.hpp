#pragma once

#include <string>
#include <vector>

namespace humvolt {

// The command-queue verbs of bkctl: track and queue list|send|clear (see
// kQueueVerbsUsage). Returns the exit status, or -1 when `args` do not name
// one of these verbs.
int RunQueueVerb(const std::vector<std::string>& args);

// Their part of `bkctl --help`.
extern const char kQueueVerbsUsage[];

}  // namespace humvolt
