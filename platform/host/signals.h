// Process signals routed to the machine: SIGINT counts as Ctrl-Break; every other signal
// whose default action would end the process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM,
// the real-time signals ...) ends the program at its next keyboard poll with status
// 128 + the signal, so that the port, its lock, a pty link and the terminal are put back on
// the way out. SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or past the file
// size limit fails where it is made, and is handled there (as a write failure). The faults a program cannot go on from (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS) keep their actions. The previous dispositions come back when
// the routing ends.
#pragma once
#include <csignal>
#include <vector>

namespace vpc {

class Machine;

class SignalRouting {
 public:
  explicit SignalRouting(Machine& machine);
  ~SignalRouting();
  SignalRouting(const SignalRouting&) = delete;
  SignalRouting& operator=(const SignalRouting&) = delete;

  // The signals routed to request_exit (for tests).
  static std::vector<int> ending_signals();

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

}  // namespace vpc
