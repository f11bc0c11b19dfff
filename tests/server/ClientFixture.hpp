#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/internal/BKCommand.hpp"
#include "backend/internal/BKTask.hpp"
#include "tests/server/ServerFixture.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt::bkserver {

// A bkserver on loopback with the client library pointed at it: the
// server's account, a private home for the client's files and caches, an
// empty reply cache, and retries a millisecond apart.
class ClientFixture : public ServerFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the client at the running server again (after startServer).
  void useServer();

  // A raw command as the client sends it.
  static std::shared_ptr<BKCommand> Command(const std::string& operation,
                                            const std::string& paramsJSON);
  // The reply's text, or "error N" for a failed task.
  static std::string Outcome(const BKTaskPtr& task);
  // Stores `data` in `className` through the server; its objectId.
  std::string stored(const std::string& className, const nlohmann::json& data);

  TempDir home_;
  double savedDelay_ = 0;
};

}  // namespace humvolt::bkserver
