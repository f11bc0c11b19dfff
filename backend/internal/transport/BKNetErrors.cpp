/*
 * Builds transport BKError values with a description and an optional failing URL in the user
 * information, and reads both back using the two keys declared with the class.
 */
#include "backend/internal/transport/BKNetErrors.hpp"

#include "platform/Log.hpp"

namespace humvolt {

BKError BKNetErrors::make(std::string domain, long code, std::string description,
                          const std::string& failingURL) {
  BKError error;
  error.domain = std::move(domain);
  error.code = code;
  error.userInfo.set(kLocalizedDescriptionKey, std::move(description));
  // An empty URL is left out, so failingURL() then returns "" too.
  if (!failingURL.empty()) error.userInfo.set(kFailingURLKey, failingURL);
  return error;
}

std::string BKNetErrors::localizedDescription(const BKError& error) {
  BKValue description = error.userInfo.get(kLocalizedDescriptionKey);
  if (description.isString()) return description.string();
  // Second choice is a string under "error". A non-string value under either key is passed over.
  BKValue message = error.userInfo.get("error");
  if (message.isString()) return message.string();
  return StringPrintf("The operation couldn't be completed. (%s error %ld.)", error.domain.c_str(),
                      error.code);
}

std::string BKNetErrors::failingURL(const BKError& error) {
  BKValue url = error.userInfo.get(kFailingURLKey);
  return url.isString() ? url.string() : std::string();
}

}  // namespace humvolt
