#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Operation.hpp"

namespace humvolt {

// A synchronous operation whose work is a closure. Same guarantees as
// Operation; the closure is dropped as soon as it has run.
class BlockOperation final : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block);

  static std::shared_ptr<BlockOperation> create(std::function<void()> block);

  void main() override;

 private:
  std::function<void()> block_;  // used only by the thread that runs main()
};

}  // namespace humvolt
