// lsserial: the host's serial ports, with the stable names udev gives them
// (/dev/serial/by-id, /dev/serial/by-path), what is behind each and who holds it.
#include <fcntl.h>
#include <signal.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lines/lock_file.h"
#include "lines/serial_port.h"

#include "pc_version.h"

namespace fs = std::filesystem;

namespace {

// Walks sysfs's tty class directory, turns entries that have a device behind them into Port
// records, and prints the records in order with a ready PC_COM1 line under each. The arguments are
// read first, because --root sets g_root, which the stable-name scan, the sysfs walk and the lock
// lookup all put in front of their paths. The stable names are gathered once, keyed by the
// kernel's device name, and each port then picks out its own.
const char* kUsage =
    "usage: lsserial [-a] [--root=DIR] [-h]\n"
    "\n"
    "Lists the host's serial ports: the device, its stable names (/dev/serial/by-id,\n"
    "/dev/serial/by-path; these stay the same when a USB adapter is plugged in again, so\n"
    "they are the ones to give a program), the driver that runs the hardware, what the port\n"
    "is (a UART's type, I/O port and IRQ; a USB adapter's maker, product and serial number),\n"
    "and who holds it (a UUCP lock in /var/lock). Under each port, a line ready to paste in\n"
    "front of a program: PC_COM1=tty:/dev/serial/by-id/... orvane com1\n"
    "\n"
    "  -a, --all       also the /dev/ttyS nodes with no UART behind them\n"
    "  --root=DIR      read DIR/sys, DIR/dev and DIR/var/lock (a copy of another machine's)\n"
    "  -h, --help      this text\n"
    "      --version   the version\n"
    "\n"
    "Exit status: 0 when a port was found, 1 when none was, 2 for a bad option.\n";

// A missing or unreadable file gives an empty string, the same as an empty first line; callers
// take that as "no such attribute" and leave it out.
std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// Null for a type not listed here: main then prints "no UART" for PORT_UNKNOWN and plain "UART"
// for the rest.
const char* uart_type(int type) {
  switch (type) {
    case PORT_8250: return "8250";
    case PORT_16450: return "16450";
    case PORT_16550: return "16550";
    case PORT_16550A: return "16550A";
    case PORT_16650: return "16650";
    case PORT_16650V2: return "16650V2";
    case PORT_16750: return "16750";
    case PORT_16850: return "16850";
    case PORT_16C950: return "16C950";
    default: return nullptr;
  }
}

struct Port {
  std::string name, dev, driver, what, holder;
  std::vector<std::string> stable;
  bool phantom = false;
};

std::string g_root;  // --root: where /sys, /dev and /var/lock are read

// Stable names: every link under /dev/serial/*/, by the name of the device it leads to.
std::multimap<std::string, std::string> stable_names() {
  // One device can have a link in both directories, hence a multimap. The key is the last part of
  // the link's target: a link to ../../ttyUSB0 is filed under "ttyUSB0", the name its sysfs entry
  // has.
  std::multimap<std::string, std::string> names;
  std::error_code ec;
  for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    for (const auto& e : fs::directory_iterator(g_root + dir, ec)) {
      fs::path target = fs::read_symlink(e.path(), ec);
      // The name is stored without g_root, so what is printed is the path as the described machine
      // itself has it.
      if (!ec) names.emplace(target.filename().string(), std::string(dir) + "/" + e.path().filename().string());
      ec.clear();
    }
  }
  return names;
}

// The driver that runs the port's hardware: the first device from the tty's own upwards
// that has a driver, passing over the serial core's own port and controller devices
// (bus "serial-base", drivers "port" and "ctrl"), which current kernels put in between.
std::string hardware_driver(const fs::path& device) {
  std::error_code ec;
  fs::path p = fs::canonical(device, ec);
  // When the path cannot be resolved, ec is already set and the loop is skipped. "devices" is the
  // top of sysfs's device tree, and testing for its name works below a --root copy too.
  for (; !ec && p.has_relative_path() && p.filename() != "devices"; p = p.parent_path()) {
    fs::path driver = fs::read_symlink(p / "driver", ec);
    if (ec) {
      // The loop's condition tests ec, so a level without a driver link must clear it or the climb
      // would end there.
      ec.clear();
      continue;
    }
    fs::path bus = fs::read_symlink(p / "subsystem", ec);
    if (!ec && bus.filename() == "serial-base") continue;
    ec.clear();
    return driver.filename().string();
  }
  return "";
}

std::string usb_description(const fs::path& device) {
  std::error_code ec;
  for (fs::path p = fs::canonical(device, ec); !ec && p.has_relative_path() && p != "/sys"; p = p.parent_path()) {
    // The tty hangs off an interface below the USB device, and idVendor is found further up. The
    // nearest directory that has it wins, so the adapter is described and not the hub above it.
    if (!fs::exists(p / "idVendor")) continue;
    std::string d = read_line(p / "idVendor") + ":" + read_line(p / "idProduct");
    for (const char* f : {"manufacturer", "product"}) {
      std::string s = read_line(p / f);
      if (!s.empty()) d += " " + s;
    }
    std::string serial = read_line(p / "serial");
    if (!serial.empty()) d += ", serial " + serial;
    return d;
  }
  return "";
}

std::string lock_holder(const std::string& dev) {
  fs::path lock = fs::path(g_root + "/var/lock") / vpc::LockFile::name_for(dev);
  std::ifstream in(lock);
  int pid = 0;
  // The lock is read as a decimal number in text; anything else counts as no holder. Zero and
  // negative numbers are turned away because kill() takes them as process groups.
  if (!(in >> pid) || pid <= 0) return "";
  // Signal 0 delivers nothing and only tests that the process exists. EPERM means it does, under
  // another user, so the lock still counts as held.
  if (kill(pid, 0) != 0 && errno != EPERM) return "";  // stale
  std::string comm = read_line("/proc/" + std::to_string(pid) + "/comm");
  return "held by pid " + std::to_string(pid) + (comm.empty() ? "" : " (" + comm + ")");
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("lsserial %s\n", PC_VERSION);
      return 0;
    }
    if (a == "-a" || a == "--all") {
      all = true;
      continue;
    }
    // "--root=" with nothing after it fails the length test and is reported as an unknown
    // argument.
    if (a.rfind("--root=", 0) == 0 && a.size() > 7) {
      g_root = a.substr(7);
      continue;
    }
    std::fprintf(stderr, "lsserial: unknown argument '%s' (see --help)\n", a.c_str());
    return 2;
  }

  auto names = stable_names();
  std::vector<Port> ports;
  std::error_code ec;
  // With ec passed, a missing directory gives an empty walk instead of an exception, and the run
  // ends with "no serial ports found" and status 1.
  for (const auto& e : fs::directory_iterator(g_root + "/sys/class/tty", ec)) {
    fs::path device = e.path() / "device";
    if (!fs::exists(device)) continue;  // consoles, ptys: no hardware behind them
    Port p;
    p.name = e.path().filename().string();
    p.dev = "/dev/" + p.name;
    p.driver = hardware_driver(device);
    std::string type = read_line(e.path() / "type");
    if (!type.empty()) {  // the serial core's own ports (8250 and friends)
      int t = std::atoi(type.c_str());
      const char* chip = uart_type(t);
      p.phantom = t == PORT_UNKNOWN;
      std::string io = read_line(e.path() / "port");
      // The format below adds its own "0x", so the prefix is cut here: "0x3F8" comes out as "I/O
      // 0x3F8", not "0x0x3F8".
      if (io.rfind("0x", 0) == 0) io = io.substr(2);
      char where[96];
      std::snprintf(where, sizeof where, "%s, I/O 0x%s, IRQ %s", chip ? chip : (p.phantom ? "no UART" : "UART"),
                    io.c_str(), read_line(e.path() / "irq").c_str());
      p.what = where;
    }
    std::string usb = usb_description(device);
    // A USB description replaces the UART text. The console note is appended after this, or it
    // would be overwritten.
    if (!usb.empty()) p.what = usb;
    auto range = names.equal_range(p.name);
    for (auto it = range.first; it != range.second; ++it) p.stable.push_back(it->second);
    std::sort(p.stable.begin(), p.stable.end());
    p.holder = lock_holder(p.dev);
    // With --root the ports belong to another machine's copy, so this host's console says nothing
    // about them.
    if (g_root.empty() && vpc::is_system_console(p.dev)) p.what += "; the kernel's console";
    if (p.phantom && !all) continue;
    ports.push_back(p);
  }
  std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) {
    // ttyS2 before ttyS10
    auto key = [](const std::string& n) {
      // Splits a name at its first digit: "ttyS10" becomes ("ttyS", 10) and sorts after ("ttyS",
      // 2), where plain text order would put it first. A name without digits keeps its whole text
      // and gets 0.
      size_t d = n.find_first_of("0123456789");
      return std::make_pair(n.substr(0, d), d == std::string::npos ? 0 : std::atoi(n.c_str() + d));
    };
    return key(a.name) < key(b.name);
  });

  if (ports.empty()) {
    std::printf("no serial ports found%s\n", all ? "" : " (-a also lists /dev/ttyS nodes with no UART)");
    return 1;
  }
  for (const Port& p : ports) {
    std::printf("%-14s %-12s %s%s%s\n", p.dev.c_str(), p.driver.c_str(), p.what.c_str(),
                p.holder.empty() ? "" : "; ", p.holder.c_str());
    for (const std::string& s : p.stable) std::printf("%-14s %s\n", "", s.c_str());
    // by-id first (sorted before by-path): the name that follows the adapter, not the socket.
    std::printf("%-14s PC_COM1=tty:%s\n", "", (p.stable.empty() ? p.dev : p.stable.front()).c_str());
  }
  return 0;
}
