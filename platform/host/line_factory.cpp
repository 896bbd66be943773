/*
 * Builds the line objects that the port settings ask for and wraps them for the tap and the
 * recording. make_line gets the bare line from make_plain, notes why a default connector stayed
 * empty, and puts a TapLine around the line when there is a tap; record_line puts a RecordingLine
 * around a line already made. A host port asked for by name that does not open throws
 * SettingError, while a default one becomes NoLine. The notes and the wrappers' callbacks refer to
 * the machine, so it must outlive the lines.
 */
#include "line_factory.h"

#include <sys/stat.h>

#include "base/output_file.h"
#include "pc/uart_regs.h"

#include "lines/device_sim.h"
#include "lines/line_notes.h"
#include "lines/pty_line.h"
#include "lines/recording.h"
#include "lines/rfc2217_line.h"
#include "lines/serial_port.h"
#include "lines/sim_line.h"
#include "lines/socket_line.h"
#include "lines/tty_line.h"
#include "machine/opened_port.h"

namespace vpc {

namespace {

// `why_empty`: for a default that leaves the connector empty, why.
std::unique_ptr<Line> make_tty(const LineSpec& wanted, const NoteSink& notes, std::string& why_empty) {
  // The machine's console port is never taken without being asked for by name.
  if (wanted.is_default && is_system_console(wanted.path)) {
    // Decided before the port is opened, so a default setting leaves the console untouched.
    why_empty = "is the kernel's console";
    return std::make_unique<NoLine>();
  }
  SerialPort::OpenError error;
  auto port = SerialPort::open(wanted.path, error);
  if (wanted.is_default) {
    // The default only takes a real UART; anything else (no node, no chip behind a
    // /dev/ttyS node, busy, not permitted) leaves the connector empty.
    if (!port || !port->is_uart()) {
      // Two cases meet here: a port that opened but is no UART, and a null one, for which
      // error.message has the reason.
      why_empty = port ? "has no UART behind it" : "does not open (" + error.message + ")";
      return std::make_unique<NoLine>();
    }
  }
  // Only a port asked for by name gets here as null, and the user is told why instead of finding
  // the connector empty. is_uart is not asked for such a port, so one without a UART is accepted.
  if (!port) throw SettingError{wanted.setting, error.message};
  return std::make_unique<TtyLine>(std::move(port), notes);
}

std::unique_ptr<Line> make_plain(const LineSpec& wanted, Machine& machine, const LineContext& context,
                                 std::string& why_empty) {
  // The setting's name is copied because a note may be sent after wanted is gone; the machine is
  // held by reference.
  NoteSink notes = [&machine, setting = wanted.setting](const std::string& text) { machine.publisher().note(setting + ": " + text); };
  switch (wanted.kind) {
    case LineSpec::none:
      return std::make_unique<NoLine>();
    case LineSpec::sim:
      try {
        // The channel count starts as the program's batch length; a channels option overrides it.
        return std::make_unique<SimLine>(parse_sim_options(wanted.options, context.batch_len));
      } catch (const SimOptionError& e) {
        // The option parser does not know which setting it reads for, so its error is thrown again
        // with the setting's name.
        throw SettingError{wanted.setting, "sim: " + e.message};
      }
    case LineSpec::tty:
      return make_tty(wanted, notes, why_empty);
    case LineSpec::tcp:
      return std::make_unique<SocketLine>(SocketLine::Mode::connect, wanted.host, wanted.port, wanted.setting, notes,
                                          machine.clock().now());
    case LineSpec::listen:
      return std::make_unique<SocketLine>(SocketLine::Mode::listen, wanted.host, wanted.port, wanted.setting, notes,
                                          machine.clock().now());
    case LineSpec::rfc2217:
      return std::make_unique<Rfc2217Line>(wanted.host, wanted.port, wanted.setting, notes, machine.clock().now());
    case LineSpec::unix_socket:
      return std::make_unique<SocketLine>(SocketLine::Mode::connect_unix, wanted.path, 0, wanted.setting, notes,
                                          machine.clock().now());
    case LineSpec::pty:
      return std::make_unique<PtyLine>(wanted.path, wanted.setting, notes);
    case LineSpec::file: {
      std::string error;
      auto source = FileSource::open(wanted.path, error);
      if (!source) throw SettingError{wanted.setting, error};
      // Without a from option the replay starts at 0. replay_from reports through error, which is
      // looked at once, after the loop.
      Nanos from = 0;
      for (auto& [name, value] : wanted.options)
        if (name == "from") from = replay_from(*source, value, error);
      if (!error.empty()) throw SettingError{wanted.setting, quoted(wanted.path) + ": " + error};
      return std::make_unique<FileLine>(std::move(source), wanted.path, machine.clock().now(), notes, from);
    }
  }
  // Reached by a kind that has no case above.
  throw SettingError{wanted.setting, quoted(wanted.text) + " is not offered by this build"};
}

}  // namespace

std::unique_ptr<Line> make_line(const LineSpec& wanted, Machine& machine, const LineContext& context) {
  const std::string& s = wanted.setting;
  // PC_COMn names port n; a line made for a test may name none.
  int com = s.size() == 7 && s.rfind("PC_COM", 0) == 0 && s[6] >= '1' && s[6] <= '4' ? s[6] - '0' : 0;
  // Stays empty unless make_tty leaves a default connector empty; make_plain only passes it
  // through.
  std::string why_empty;
  std::unique_ptr<Line> line = make_plain(wanted, machine, context, why_empty);
  if (!why_empty.empty() && com) {
    std::string n(1, s[6]);
    machine.publisher().set_empty_port_note(com, s + " is not set and " + wanted.path + " " + why_empty +
                                         ": nothing is plugged into COM" + n + ". Plug something in with " + s +
                                         "=tty:/dev/ttyUSB0 (lsserial lists the host's ports), " + s +
                                         "=sim (the built-in device) or another line of docs/lines.md");
  }
  // The callback asks the port's UART, so a line without a port number goes untapped. The wrapping
  // does not depend on the line's kind: even a NoLine gets it.
  if (context.tap && com)
    line = std::make_unique<TapLine>(std::move(line), *context.tap,
                                     [&uart = machine.board().com(com)] { return opened_by_program(uart); });
  return line;
}

std::unique_ptr<Line> record_line(int n, std::unique_ptr<Line> line, Machine& machine,
                                  std::shared_ptr<Capture> capture) {
  // The capture is shared, so the lines of several ports can feed the same one; the callback looks
  // at this port's UART each time it is called, not once at the start.
  return std::make_unique<RecordingLine>(std::move(line), std::move(capture), machine.clock().now(), n,
                                         [&uart = machine.board().com(n)] { return opened_by_program(uart); });
}

void check_not_replayed(const std::array<LineSpec, 4>& com, const CapturePiece& recording) {
  for (const LineSpec& wanted : com) {
    // Device and inode are compared, not paths, so a link or another spelling of the path is
    // caught too. A file that stat fails on is passed over here.
    struct stat st {};
    if (wanted.kind == LineSpec::file && ::stat(wanted.path.c_str(), &st) == 0 &&
        recording.names_file(st.st_dev, st.st_ino))
      throw SettingError{"PC_RECORD", quoted(recording.path()) + " is the file " + wanted.setting +
                                          " replays; the recording would replace it: choose another path"};
  }
}

std::unique_ptr<Tap> make_tap(const std::optional<LineSpec>& wanted) {
  if (!wanted) return nullptr;
  // Any kind but unix_socket is read as a TCP host and port, so wanted must be of a kind that has
  // them.
  SocketAddress where = wanted->kind == LineSpec::unix_socket ? unix_address(wanted->path, "PC_TAP")
                                                              : tcp_address(wanted->host, wanted->port, true, "PC_TAP");
  return std::make_unique<Tap>(where, stderr_notes("PC_TAP"));
}

}  // namespace vpc
