// TCP addresses as the settings and the tools take them ("HOST:PORT", "[HOST:]PORT"), and
// which addresses are this machine's loopback.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vpc {

// A TCP address as written: the host is what stands before the last colon (an IPv6
// address in brackets, "[::1]:5000"), the port what follows it.
struct HostPort {
  std::optional<std::string> host;  // as written, brackets and all; unset without a colon
  std::string port;                 // unchecked: all of the text without a colon
};
HostPort split_host_port(const std::string& text);

// A port number from 1 to 65535, in at most five decimal digits; false for anything else.
bool parse_port_number(const std::string& text, uint16_t& port);

// A host without the brackets that set an IPv6 address apart from its port ("[::1]" is
// "::1"); any other host, "[]" too, as it is.
std::string unbracketed(const std::string& host);

// 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6; no other family is.
bool is_loopback(const sockaddr* address);

}  // namespace vpc
