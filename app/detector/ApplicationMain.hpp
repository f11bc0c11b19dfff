#pragma once

#include <memory>

#include "app/detector/AppDelegate.hpp"
#include "platform/ui/Window.hpp"

namespace humvolt {

// The process entry's start-up routine: registers the "Main" storyboard,
// gives `delegate` the window, runs its launch sequence with `options`, then
// brings the storyboard's initial screen (the detector) on screen in the
// window. Returns what the launch returned. The caller then drives the main
// queue; nothing here runs it, so a headless program decides how time passes.
//
// Needs Platform::current() installed. Main thread only.
bool ApplicationMain(const std::shared_ptr<Window>& window, AppDelegate& delegate,
                     const LaunchOptions& options = nullptr);

}  // namespace humvolt
