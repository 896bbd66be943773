/*
 * Plain functions with no shared state. Address text is taken apart without judging it:
 * split_host_port() cuts at the last colon, and checking the port or stripping the host's brackets
 * is left to separate calls.
 */
#include "base/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

namespace vpc {

HostPort split_host_port(const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return {std::nullopt, text};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

bool parse_port_number(const std::string& text, uint16_t& port) {
  // strtoul() would itself take leading blanks and a sign, so only digits pass; five of them reach
  // 99999 at most, which cannot overflow.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v == 0 || v > 65535) return false;
  port = uint16_t(v);
  return true;
}

std::string unbracketed(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return false;
}

}  // namespace vpc
