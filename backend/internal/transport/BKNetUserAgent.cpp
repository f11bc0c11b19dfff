#include "backend/internal/transport/BKNetUserAgent.hpp"

#include <sys/utsname.h>

#include <memory>

#include "platform/Log.hpp"
#include "platform/Platform.hpp"
#include "platform/services/Bundle.hpp"

namespace humvolt {

std::string BKNetUserAgent(std::string_view device) {
  std::string identifier = "humvolt";
  std::string version = "(null)";
  // Clients are made on any thread, so the bundle is read through a copy.
  if (std::shared_ptr<Bundle> bundle = Platform::installed(&Platform::mainBundle)) {
    identifier = bundle->infoValue("CFBundleIdentifier")
                     .value_or(bundle->infoValue("CFBundleName").value_or(identifier));
    version = bundle->infoValue("CFBundleVersion").value_or(version);
  }
  utsname system{};
  std::string systemName = "Linux", systemVersion = "unknown", model = "unknown";
  if (uname(&system) == 0) {
    systemName = system.sysname;
    systemVersion = system.release;
    model = system.machine;
  }
  // This platform's screens report no scale factor.
  const double scale = 1.0;
  return StringPrintf("%s/%s (%s, %s %s, %s, Scale/%f)", identifier.c_str(), version.c_str(),
                      std::string(device).c_str(), systemName.c_str(), systemVersion.c_str(),
                      model.c_str(), scale);
}

}  // namespace humvolt
