#pragma once

namespace humvolt {

// Registers the screens of the "Main" storyboard by identifier, with the
// detector ("ViewController") as its initial screen. Safe to call more than
// once (a later registration replaces an earlier one); call it before the
// first screen is made. Thread-safe, like Storyboard.
void RegisterMainStoryboard();

}  // namespace humvolt
