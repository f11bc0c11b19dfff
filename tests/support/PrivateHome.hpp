#pragma once

namespace humvolt {

// Points the client's files (queued commands, local ids, caches) at a
// private directory for the rest of the process, removed at exit. Call it
// from a global's initialiser, before main(), so that process-wide services
// made on first use never reach the real home. Returns true.
bool UsePrivateHome();

}  // namespace humvolt
