/*
 * Tries condition until a steady-clock deadline, sleeping 5 ms between tries, then once more after
 * it, so a condition met during the last sleep still counts and 0 seconds still checks once.
 */
#include "tests/support/Eventually.hpp"

#include <chrono>
#include <thread>

namespace humvolt {

bool Eventually(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace humvolt
