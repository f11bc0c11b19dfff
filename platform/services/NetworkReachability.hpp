#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace humvolt {

// Reachability flag bits, in the platform's numbering.
enum : std::uint32_t {
  kReachabilityTransientConnection = 1u << 0,
  kReachabilityReachable = 1u << 1,
  kReachabilityConnectionRequired = 1u << 2,
  kReachabilityIsLocalAddress = 1u << 16,
  kReachabilityIsDirect = 1u << 17,
};

// Whether the machine could reach an address or a host now, as flag bits
// (the platform's system-configuration reachability). nullopt means the flags
// could not be read at all. Reading may block (route tables, name lookups).
//
// Thread-safe: callable from any thread (the rating prompt asks from a
// background thread).
class NetworkReachability {
 public:
  virtual ~NetworkReachability() = default;
  // `ipv4Address` in dotted form; "0.0.0.0" asks about the network in
  // general (is there a way out at all).
  virtual std::optional<std::uint32_t> flagsForAddress(const std::string& ipv4Address) = 0;
  virtual std::optional<std::uint32_t> flagsForHostName(const std::string& hostName) = 0;
};

}  // namespace humvolt
