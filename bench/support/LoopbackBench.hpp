#pragma once

#include <memory>
#include <string>

#include "backend/internal/BKValue.hpp"

namespace humvolt {

class BKCommand;

// What the command-path benchmarks share: a private client home, a
// cpp-httplib server on loopback that answers every "update" command with
// one fixed reply over kept-alive connections, and the client configured to
// talk to it with the offline queue left unstarted. Made once per program
// (the first call's `reply` holds) and never destroyed, so the server
// outlives every benchmark.
class LoopbackBench {
 public:
  static LoopbackBench& instance(const std::string& reply);

  const std::string& home() const { return home_; }
  const std::string& serverURL() const { return serverURL_; }

  // An "update" of one "Reading" object setting `data`.
  static std::shared_ptr<BKCommand> UpdateCommand(BKValue data);

 private:
  explicit LoopbackBench(const std::string& reply);

  std::string home_;
  std::string serverURL_;
};

}  // namespace humvolt
