#include "platform/linux/RouteTableReachability.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace humvolt {
namespace {

constexpr unsigned kRouteUp = 0x0001;         // RTF_UP
constexpr unsigned kRouteGateway = 0x0002;    // RTF_GATEWAY
constexpr unsigned kRouteReject = 0x0200;     // RTF_REJECT
constexpr unsigned kInterfaceUp = 0x1;        // IFF_UP
constexpr unsigned kInterfaceLoopback = 0x8;  // IFF_LOOPBACK

bool ParseHex(const std::string& text, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 16);
  // The whole text must be hex: "1A" parses, but "1A z" does not.
  return end && *end == '\0';
}

// Whether (network order) `address` is in 127.0.0.0/8.
bool IsLoopback(std::uint32_t address) { return (ntohl(address) >> 24) == 127; }

}  // namespace

RouteTableReachability::RouteTableReachability(std::string procNet, std::string sysClassNet)
    : procNet_(std::move(procNet)), sysClassNet_(std::move(sysClassNet)) {}

bool RouteTableReachability::interfaceIsUp(const std::string& name) const {
  // Rejecting '/', "." and ".." keeps the flags path inside sysClassNet_.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return false;
  std::ifstream file(sysClassNet_ + "/" + name + "/flags");
  std::string text;
  if (!(file >> text)) return false;
  unsigned long flags = 0;
  // The flags file prints a value such as "0x1003". Once the prefix is cut, 1003 has the up bit
  // (0x1) and lacks the loopback bit (0x8), so the interface counts as up.
  if (text.rfind("0x", 0) == 0) text = text.substr(2);
  if (!ParseHex(text, flags)) return false;
  return (flags & kInterfaceUp) && !(flags & kInterfaceLoopback);
}

bool RouteTableReachability::hasIpv6DefaultRoute() const {
  // Columns: destination, prefix length, source, source prefix length, next
  // hop, metric, reference count, use count, flags, interface.
  std::ifstream file(procNet_ + "/ipv6_route");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream columns(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flagsText,
        name;
    if (!(columns >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >>
          use >> flagsText >> name)) {
      continue;
    }
    unsigned long flags = 0;
    // Only ::/0, the default route, counts: 32 zero hex digits with prefix length 00.
    if (destination != std::string(32, '0') || prefix != "00" || !ParseHex(flagsText, flags))
      continue;
    if (!(flags & kRouteUp) || (flags & kRouteReject)) continue;
    if (interfaceIsUp(name)) return true;
  }
  return false;
}

std::optional<std::uint32_t> RouteTableReachability::flagsForAddress(
    const std::string& ipv4Address) {
  in_addr parsed{};
  // An address that does not parse yields 0 (not reachable) rather than nullopt; nullopt is kept
  // for an unreadable table.
  if (inet_pton(AF_INET, ipv4Address.c_str(), &parsed) != 1) return std::optional<std::uint32_t>(0);
  const std::uint32_t address = parsed.s_addr;  // network order, as the route table prints it

  std::ifstream file(procNet_ + "/route");
  if (!file) return std::nullopt;
  // Loopback addresses are answered without a scan, but only after the table has proved readable.
  if (IsLoopback(address))
    return kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;

  // Columns: interface, destination, gateway, flags, reference count, use
  // count, metric, mask, ...; addresses are the raw 32-bit values in hex.
  std::string line;
  std::getline(file, line);  // header
  int bestPrefix = -1;
  bool bestDirect = false;
  while (std::getline(file, line)) {
    std::istringstream columns(line);
    std::string name, destinationText, gatewayText, flagsText, refs, use, metric, maskText;
    if (!(columns >> name >> destinationText >> gatewayText >> flagsText >> refs >> use >> metric >>
          maskText)) {
      continue;
    }
    unsigned long destination = 0, flags = 0, mask = 0, gateway = 0;
    if (!ParseHex(destinationText, destination) || !ParseHex(flagsText, flags) ||
        !ParseHex(maskText, mask) || !ParseHex(gatewayText, gateway)) {
      continue;
    }
    if (!(flags & kRouteUp) || (flags & kRouteReject)) continue;
    if ((address & mask) != (destination & mask)) continue;
    // The prefix length is the number of mask bits set: 00FFFFFF gives 24 and a default route's
    // 00000000 gives 0, so any more specific covering route beats the default.
    int prefix = __builtin_popcountl(mask);
    // The strict comparison keeps the earlier line when two prefixes are equal.
    if (prefix <= bestPrefix || !interfaceIsUp(name)) continue;
    bestPrefix = prefix;
    bestDirect = !(flags & kRouteGateway);
  }
  if (bestPrefix < 0 && address == 0 && hasIpv6DefaultRoute()) return kReachabilityReachable;
  if (bestPrefix < 0) return std::optional<std::uint32_t>(0);
  return kReachabilityReachable | (bestDirect ? kReachabilityIsDirect : 0u);
}

std::optional<std::uint32_t> RouteTableReachability::flagsForHostName(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only AF_INET results are requested, so a name with only IPv6 addresses fails to resolve and
  // yields 0.
  if (hostName.empty() || getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || !found) {
    return std::optional<std::uint32_t>(0);
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  // inet_ntop has already copied the address into text, so the list can be freed before the
  // lookup.
  freeaddrinfo(found);
  return flagsForAddress(text);
}

}  // namespace humvolt
