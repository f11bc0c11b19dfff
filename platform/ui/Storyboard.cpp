/*
 * Storyboard keeps a process-wide registry of named storyboards, and each one maps identifiers to
 * factories that build screens. Registration, the initial identifier and lookups share one mutex
 * per storyboard. Instantiation copies the factory under that lock and runs it outside the lock.
 */
#include "platform/ui/Storyboard.hpp"

namespace humvolt {

// The function-local statics are built on first call, and the registry lock serialises every
// lookup, so two threads asking for one name get the same board.
std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const std::string& name) {
  static std::mutex registryLock;
  static std::map<std::string, std::shared_ptr<Storyboard>> registry;  // guarded by registryLock
  std::lock_guard<std::mutex> hold(registryLock);
  // operator[] inserts an empty pointer for a new name, which the next line then fills.
  std::shared_ptr<Storyboard>& board = registry[name];
  if (!board) board = std::make_shared<Storyboard>();
  return board;
}

void Storyboard::registerViewController(const std::string& identifier, Factory factory) {
  std::lock_guard<std::mutex> hold(lock_);
  factories_[identifier] = std::move(factory);
}

void Storyboard::setInitialViewController(const std::string& identifier) {
  std::lock_guard<std::mutex> hold(lock_);
  initial_ = identifier;
}

std::shared_ptr<ScreenController> Storyboard::instantiateViewControllerWithIdentifier(
    const std::string& identifier) const {
  Factory factory;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = factories_.find(identifier);
    // An unknown identifier gives null before any factory runs.
    if (found == factories_.end()) return nullptr;
    factory = found->second;
  }
  // The factory runs after the lock is released. A factory that itself asks this storyboard for a
  // screen would otherwise deadlock on the non-recursive mutex.
  std::shared_ptr<ScreenController> screen = factory();
  if (screen) screen->setStoryboardIdentifier(identifier);
  return screen;
}

std::shared_ptr<ScreenController> Storyboard::instantiateInitialViewController() const {
  std::string initial;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The identifier is copied and the lock dropped before delegating, because
    // instantiateViewControllerWithIdentifier takes the same lock again.
    initial = initial_;
  }
  return instantiateViewControllerWithIdentifier(initial);
}

}  // namespace humvolt
