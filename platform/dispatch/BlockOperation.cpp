/*
 * Runs a stored closure as the operation's work, at most once.
 */
#include "platform/dispatch/BlockOperation.hpp"

#include <utility>

namespace humvolt {

BlockOperation::BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
  return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::main() {
  // Moving the closure out and clearing the member frees its captures as soon as it returns, and a
  // second main() finds nothing to run.
  std::function<void()> block = std::move(block_);
  block_ = nullptr;
  if (block) block();
}

}  // namespace humvolt
