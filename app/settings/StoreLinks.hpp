#pragma once

#include <string>

namespace humvolt {

// Where the app points people: its store identity, the maker's pages and
// mailbox, and the store hosts the rating prompt opens. One place for every
// address the support screens and the rating prompt use.
inline constexpr char kProductName[] = "Humvolt";
inline constexpr char kMakerName[] = "Korrin";
inline constexpr int kStoreIdentifier = 1034917352;

// The store's web host and the parts of the app's public link.
inline constexpr char kStoreWebHost[] = "itunes.apple.com";
inline constexpr char kStoreSlug[] = "humvolt-emf-detector";
inline constexpr char kAffiliateToken[] = "1l3vbYC";

// The store's app hosts for the itms-apps: links of the rating prompt: the
// reviews page lives on one, the product page on another.
inline constexpr char kReviewsStoreHost[] = "itunes.apple.com";
inline constexpr char kProductStoreHost[] = "phobos.apple.com";

inline constexpr char kLumafoldUrl[] = "https://itunes.apple.com/app/lumafold/id1021584215?mt=8";
inline constexpr char kTwitterUrl[] = "https://twitter.com/korrinapps";
inline constexpr char kFacebookUrl[] = "https://www.facebook.com/korrinapps";
inline constexpr char kSupportAddress[] = "support@korrinapps.com";

inline constexpr char kPreferencesFooter[] = "Humvolt EMF detector by Korrin Apps";

// The page the rating prompt's network check names (plain HTTP).
inline constexpr char kReachabilityProbeUrl[] = "http://www.apple.com/";

// The app's public store link: https://HOST/app/SLUG/idID?ls=1&mt=8&uo=4&at=TOKEN
std::string AppStoreLink();

// "Check this adiction App" and the store link: the body of the share mail
// and of the share text message.
std::string ShareText();

}  // namespace humvolt
