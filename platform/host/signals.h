// Process signals routed to the machine: SIGINT counts as Ctrl-Break; SIGTERM and SIGHUP
// end the program at its next keyboard poll, so that everything is put back on the way
// out. The previous dispositions come back when the routing ends.
#pragma once
#include <csignal>

namespace vpc {

class Machine;

class SignalRouting {
 public:
  explicit SignalRouting(Machine& machine);
  ~SignalRouting();
  SignalRouting(const SignalRouting&) = delete;
  SignalRouting& operator=(const SignalRouting&) = delete;

 private:
  struct sigaction old_int_ {}, old_term_{}, old_hup_{};
};

}  // namespace vpc
