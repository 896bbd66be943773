// TCP addresses as written in the settings and the tools' options, and the loopback test
// the tap and the view share.
#include "base/net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <optional>
#include <string>

namespace vpc {
namespace {

// No colon at all gives no host (nullopt), while a colon with nothing before it gives an empty
// one, so "5000" and ":5000" can be told apart. Brackets stay on the host, and a bare "::1" is
// split like any other text, into host ":" and port "1".
TEST(NetAddress, TheHostIsWhatStandsBeforeTheLastColon) {
  struct Row {
    const char* text;
    std::optional<std::string> host;
    const char* port;
  };
  for (const Row& r : {Row{"5000", std::nullopt, "5000"}, Row{"pi.local:2000", "pi.local", "2000"},
                       Row{"[::1]:9000", "[::1]", "9000"}, Row{":5000", "", "5000"}, Row{"host:", "host", ""},
                       Row{"", std::nullopt, ""}, Row{"::1", ":", "1"}}) {
    HostPort hp = split_host_port(r.text);
    EXPECT_EQ(hp.host, r.host) << r.text;
    EXPECT_EQ(hp.port, r.port) << r.text;
  }
}

// The limit on digits stands apart from the limit on the value: "08080" has five digits and reads
// as decimal 8080, while "008080" is refused for its sixth digit though its value would fit.
TEST(NetAddress, APortIsOneTo65535InAtMostFiveDigits) {
  struct Row {
    const char* text;
    std::optional<uint16_t> port;
  };
  for (const Row& r : {Row{"1", 1}, Row{"5000", 5000}, Row{"65535", 65535}, Row{"08080", 8080}, Row{"0", std::nullopt},
                       Row{"65536", std::nullopt}, Row{"008080", std::nullopt}, Row{"", std::nullopt},
                       Row{"-1", std::nullopt}, Row{"+1", std::nullopt}, Row{" 1", std::nullopt},
                       Row{"80x", std::nullopt}}) {
    // No accepted row gives 7, so a 7 afterwards can only mean that the number was left alone.
    uint16_t port = 7;
    EXPECT_EQ(parse_port_number(r.text, port), r.port.has_value()) << r.text;
    EXPECT_EQ(port, r.port.value_or(7)) << r.text << ": a refused port leaves the number as it was";
  }
}

// Only a pair of brackets with something between them comes off; "[]" and a bracket without its
// partner come back as they were, and a zone such as "%eth0" stays with the address.
TEST(NetAddress, BracketsSetAnIPv6AddressApart) {
  struct Row {
    const char* host;
    const char* bare;
  };
  for (const Row& r : {Row{"[::1]", "::1"}, Row{"[fe80::1%eth0]", "fe80::1%eth0"}, Row{"::1", "::1"},
                       Row{"localhost", "localhost"}, Row{"[]", "[]"}, Row{"[", "["}, Row{"[::1", "[::1"}, Row{"", ""}})
    EXPECT_EQ(unbracketed(r.host), r.bare) << r.host;
}

TEST(NetAddress, LoopbackIs127Slash8AndColonColon1) {
  struct Row {
    const char* address;
    bool loopback;
  };
  for (const Row& r : {Row{"127.0.0.1", true}, Row{"127.255.3.9", true}, Row{"128.0.0.1", false},
                       Row{"0.0.0.0", false}, Row{"192.0.2.1", false}, Row{"::1", true},
                       Row{"::ffff:127.0.0.2", true}, Row{"::ffff:192.0.2.1", false}, Row{"::", false},
                       Row{"::2", false}, Row{"fe80::1", false}}) {
    sockaddr_storage a{};
    // inet_pton() returns 1 only for text of the family it is given, so each row is tried as IPv4
    // and then as IPv6. It writes the address alone, so the family has to be filled in by hand.
    if (inet_pton(AF_INET, r.address, &reinterpret_cast<sockaddr_in&>(a).sin_addr) == 1) {
      a.ss_family = AF_INET;
    } else {
      ASSERT_EQ(inet_pton(AF_INET6, r.address, &reinterpret_cast<sockaddr_in6&>(a).sin6_addr), 1) << r.address;
      a.ss_family = AF_INET6;
    }
    EXPECT_EQ(is_loopback(reinterpret_cast<const sockaddr*>(&a)), r.loopback) << r.address;
  }
  sockaddr_un unix_socket{};
  unix_socket.sun_family = AF_UNIX;
  EXPECT_FALSE(is_loopback(reinterpret_cast<const sockaddr*>(&unix_socket))) << "no other family is";
}

}  // namespace
}  // namespace vpc
