/*
 * Builds a batch command whose parameters list each inner command's operation and parameters in
 * the given order, and passes them to BKCommand under the operation "multi".
 */
#include "backend/internal/BKMultiCommand.hpp"

namespace humvolt {

std::shared_ptr<BKMultiCommand> BKMultiCommand::multiCommandWithCommands(
    std::vector<std::shared_ptr<BKCommand>> commands,
    const std::optional<std::string>& sessionToken) {
  return std::make_shared<BKMultiCommand>(std::move(commands), sessionToken);
}

// The inner commands' params() values are placed in the list as returned.
BKValue BKMultiCommand::BatchParams(const std::vector<std::shared_ptr<BKCommand>>& commands) {
  BKValue batch = BKValue::makeList();
  for (const std::shared_ptr<BKCommand>& command : commands) {
    batch.list()->push_back(
        BKValue::makeMap({{"op", command->serverOperation()}, {"params", command->params()}}));
  }
  return BKValue::makeMap({{"commands", batch}});
}

// The base is built before commands_, so BatchParams reads `commands` before it is moved into the
// member.
BKMultiCommand::BKMultiCommand(std::vector<std::shared_ptr<BKCommand>> commands,
                               const std::optional<std::string>& sessionToken)
    : BKCommand("multi", BatchParams(commands), sessionToken), commands_(std::move(commands)) {}

}  // namespace humvolt
