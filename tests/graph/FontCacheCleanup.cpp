#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace humvolt {
namespace {

// Captions are drawn with Cairo's text API, which fills process-wide font
// caches (Cairo's and fontconfig's) that live until the process ends. They
// are released at the end of the suite so the leak checker sees only leaks of
// our own.
class FontCacheCleanup : public testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    // fontconfig is loaded by Cairo; it is looked up rather than linked.
    if (auto fini = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
  }
};

testing::Environment* const kFontCacheCleanup =
    testing::AddGlobalTestEnvironment(new FontCacheCleanup);

}  // namespace
}  // namespace humvolt
