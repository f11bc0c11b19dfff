#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/internal/BKCommand.hpp"

namespace humvolt {

// Several commands sent as one "multi" command. Its parameters are built at
// creation: { "commands": [ { "op": operation, "params": params }, ... ] }
// in the order given, plus the batch's own "uuid" and "session_token".
// The inner commands' parameter maps are shared, not copied.
//
// Thread rules as BKCommand.
class BKMultiCommand : public BKCommand {
 public:
  static std::shared_ptr<BKMultiCommand> multiCommandWithCommands(
      std::vector<std::shared_ptr<BKCommand>> commands,
      const std::optional<std::string>& sessionToken);
  BKMultiCommand(std::vector<std::shared_ptr<BKCommand>> commands,
                 const std::optional<std::string>& sessionToken);

  const std::vector<std::shared_ptr<BKCommand>>& commands() const { return commands_; }
  void setCommands(std::vector<std::shared_ptr<BKCommand>> commands) {
    commands_ = std::move(commands);
  }

 protected:
  const char* className() const override { return "BKMultiCommand"; }

 private:
  static BKValue BatchParams(const std::vector<std::shared_ptr<BKCommand>>& commands);

  std::vector<std::shared_ptr<BKCommand>> commands_;
};

}  // namespace humvolt
