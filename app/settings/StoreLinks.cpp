/*
 * Builds the app's public store link from the store constants, and the share message that ends
 * with that link.
 */
#include "app/settings/StoreLinks.hpp"

#include "platform/Log.hpp"

namespace humvolt {

std::string AppStoreLink() {
  return StringPrintf("https://%s/app/%s/id%d?ls=1&mt=8&uo=4&at=%s", kStoreWebHost, kStoreSlug,
                      kStoreIdentifier, kAffiliateToken);
}

std::string ShareText() { return "Check this adiction App " + AppStoreLink(); }

}  // namespace humvolt
