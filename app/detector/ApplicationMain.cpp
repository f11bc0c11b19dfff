/*
 * Ties the delegate, the window, the launch sequence and the main storyboard together in start-up
 * order.
 */
#include "app/detector/ApplicationMain.hpp"

#include "app/detector/MainStoryboard.hpp"
#include "platform/ui/Storyboard.hpp"

namespace humvolt {

bool ApplicationMain(const std::shared_ptr<Window>& window, AppDelegate& delegate,
                     const LaunchOptions& options) {
  RegisterMainStoryboard();
  delegate.setWindow(window);
  bool launched = delegate.applicationDidFinishLaunchingWithOptions(options);
  // Built after the launch, so the screen is instantiated with the settings already loaded.
  window->setRootViewController(
      Storyboard::storyboardWithName("Main")->instantiateInitialViewController());
  return launched;
}

}  // namespace humvolt
