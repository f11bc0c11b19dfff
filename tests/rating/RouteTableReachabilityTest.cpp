/*
 * Checks that RouteTableReachability turns an IPv4 route table, an IPv6 route table and
 * per-interface flag files, all written into a temporary directory, into reachability flags for an
 * address or host name. The fixture writes the sys flag files for four interfaces once per test.
 * The flags helper then rewrites both proc tables and builds a fresh RouteTableReachability on the
 * proc and sys directories, so each case sees only its own routes. One table-driven test covers
 * routes, interfaces and addresses; the others cover a missing table and host names.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/RouteTableReachability.hpp"
#include "tests/support/TempDir.hpp"

namespace humvolt {
namespace {

// The IPv4 table's header line; flags() puts it before every case's routes, so even the "no
// routes" case reads a header followed by nothing.
constexpr char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// eth0: default via 192.168.1.1 and 192.168.1.0/24 directly.
constexpr char kDefaultRoute[] = "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
constexpr char kLanRoute[] = "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
// Differs from kDefaultRoute only in the flags field, which the "marked down" case expects to
// yield 0 even though eth0 itself is up.
constexpr char kDownDefaultRoute[] =
    "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
// A default route on lo, whose flag file the fixture writes as 0x9; the case expects 0, so a
// default through the loopback does not count.
constexpr char kLoopbackDefault[] = "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";

constexpr char kIpv6Default[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 "
    "00000400 00000001 00000000 00000003     wlan0\n";
// An IPv6 default on lo with different flags; alone it must give 0, unlike kIpv6Default.
constexpr char kIpv6Reject[] =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 "
    "ffffffff 00000001 00000000 00200200       lo\n";

class RouteTableReachabilityTest : public testing::Test {
 protected:
  // Each test gets a new fixture and so a new TempDir; these files stay fixed, while the route
  // tables change per case.
  RouteTableReachabilityTest() {
    dir_.write("sys/eth0/flags", "0x1003\n");  // up, broadcast
    dir_.write("sys/wlan0/flags", "0x1003\n");
    dir_.write("sys/lo/flags", "0x9\n");        // up, loopback
    dir_.write("sys/down0/flags", "0x1002\n");  // not up
  }

  // Both proc files are overwritten on every call, so no route from an earlier case survives, and
  // a new reachability object is built over them each time.
  std::optional<std::uint32_t> flags(const std::string& route, const std::string& ipv6,
                                     const std::string& address) {
    dir_.write("proc/route", std::string(kRouteHeader) + route);
    dir_.write("proc/ipv6_route", ipv6);
    RouteTableReachability reachability(dir_.file("proc"), dir_.file("sys"));
    return reachability.flagsForAddress(address);
  }

  TempDir dir_;
};

TEST_F(RouteTableReachabilityTest, FlagsFollowTheRoutesAndInterfaces) {
  struct Case {
    const char* name;
    std::string route;
    std::string ipv6;
    std::string address;
    std::uint32_t flags;
  };
  // Same fields as kDefaultRoute, but on down0, whose flag file lacks the up bit; the route's own
  // flags alone therefore do not make it reachable.
  const std::string downInterface =
      "down0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  const Case cases[] = {
      {"default route on an up interface", kDefaultRoute, "", "0.0.0.0", kReachabilityReachable},
      {"no routes", "", "", "0.0.0.0", 0},
      {"only a LAN route", kLanRoute, "", "0.0.0.0", 0},
      {"default route marked down", kDownDefaultRoute, "", "0.0.0.0", 0},
      {"default route on a down interface", downInterface, "", "0.0.0.0", 0},
      {"default route on the loopback", kLoopbackDefault, "", "0.0.0.0", 0},
      {"IPv6 default route only", "", kIpv6Default, "0.0.0.0", kReachabilityReachable},
      {"IPv6 reject route only", "", kIpv6Reject, "0.0.0.0", 0},
      {"LAN address, direct route wins", std::string(kDefaultRoute) + kLanRoute, "", "192.168.1.20",
       kReachabilityReachable | kReachabilityIsDirect},
      {"far address through the gateway", std::string(kDefaultRoute) + kLanRoute, "", "8.8.8.8",
       kReachabilityReachable},
      {"far address without a default route", kLanRoute, "", "8.8.8.8", 0},
      {"loopback address", "", "", "127.0.0.1",
       kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect},
      {"not an address", kDefaultRoute, "", "example", 0},
      {"garbage lines are skipped", std::string("eth0 zz\n\n") + kDefaultRoute, "", "0.0.0.0",
       kReachabilityReachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Expected values are wrapped as engaged optionals, so a nullopt result fails here rather than
    // passing as 0.
    EXPECT_EQ(flags(c.route, c.ipv6, c.address), std::optional<std::uint32_t>(c.flags));
  }
}

TEST_F(RouteTableReachabilityTest, FlagsCannotBeReadWithoutARouteTable) {
  // No route table under "missing": the answer is nullopt, not a flags value of 0.
  RouteTableReachability reachability(dir_.file("missing"), dir_.file("sys"));
  EXPECT_EQ(reachability.flagsForAddress("0.0.0.0"), std::nullopt);
}

// Names that need no name server: the empty name and the hosts file's localhost.
TEST_F(RouteTableReachabilityTest, HostNamesAreCheckedByTheirAddress) {
  dir_.write("proc/route", std::string(kRouteHeader) + kDefaultRoute);
  RouteTableReachability reachability(dir_.file("proc"), dir_.file("sys"));
  EXPECT_EQ(reachability.flagsForHostName(""), std::optional<std::uint32_t>(0));
  EXPECT_EQ(reachability.flagsForHostName("localhost"),
            std::optional<std::uint32_t>(kReachabilityReachable | kReachabilityIsLocalAddress |
                                         kReachabilityIsDirect));
}

}  // namespace
}  // namespace humvolt
