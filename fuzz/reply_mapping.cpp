// The mapping of a reply body to a command's result or error: every body
// ends in one of the two, never in an exception (which would leave the
// command's task hanging).

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "backend/internal/BKCommandRequest.hpp"
#include "fuzz/FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  humvolt::fuzz::SilenceLog();
  const std::string body(reinterpret_cast<const char*>(data), size);
  humvolt::BKCommandOutcome outcome = humvolt::BKCommandRequest::outcomeOfReplyText(body);
  if (auto* result = std::get_if<std::shared_ptr<humvolt::BKCommandResult>>(&outcome)) {
    FUZZ_CHECK(*result != nullptr);
  }
  return 0;
}
