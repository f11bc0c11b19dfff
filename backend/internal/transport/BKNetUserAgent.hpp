#pragma once

#include <string>
#include <string_view>

namespace humvolt {

// The User-Agent text both HTTP clients send:
// "<app>/<version> (<device>, <system> <release>, <machine>, Scale/1.000000)".
// The app and its version come from the installed bundle's information
// ("CFBundleIdentifier", else "CFBundleName", else "humvolt"; "CFBundleVersion",
// else "(null)"), the system from uname(). `device` is the client's own name
// for the device. Any thread.
std::string BKNetUserAgent(std::string_view device);

}  // namespace humvolt
