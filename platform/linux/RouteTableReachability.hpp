#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/services/NetworkReachability.hpp"

namespace humvolt {

// Reachability from the kernel's routing tables: an address is reachable when
// a route that is up covers it through an interface that is up and is not the
// loopback. "0.0.0.0" asks for a default route, IPv4 (/proc/net/route) or
// IPv6 (/proc/net/ipv6_route). Loopback addresses are reachable and local.
// A route without a gateway adds kReachabilityIsDirect. The flags cannot be
// read when the IPv4 route table cannot be read. A host name is looked up
// (getaddrinfo, blocking) and its first IPv4 address is checked; a name that
// does not resolve is not reachable.
//
// Thread-safe: reads files on every call and keeps no state.
class RouteTableReachability final : public NetworkReachability {
 public:
  // `procNet` holds "route" and "ipv6_route"; `sysClassNet` has one directory
  // per interface with its "flags" file. Tests point both at fixtures.
  explicit RouteTableReachability(std::string procNet = "/proc/net",
                                  std::string sysClassNet = "/sys/class/net");

  std::optional<std::uint32_t> flagsForAddress(const std::string& ipv4Address) override;
  std::optional<std::uint32_t> flagsForHostName(const std::string& hostName) override;

 private:
  bool interfaceIsUp(const std::string& name) const;
  bool hasIpv6DefaultRoute() const;

  std::string procNet_;
  std::string sysClassNet_;
};

}  // namespace humvolt
