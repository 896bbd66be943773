/*
 * Installs one handler that passes signals to the machine through a process-wide pointer, and
 * saves each disposition it replaces for the destructor to restore. Since pointer and dispositions
 * are shared by the process, routings must not overlap.
 */
#include "signals.h"

#include <unistd.h>

#include <atomic>

#include "machine/machine.h"

namespace vpc {

namespace {
// Signal handlers can reach only process-wide state.
std::atomic<Machine*> g_machine{nullptr};

void on_signal(int sig) {
  Machine* m = g_machine.load();
  if (!m) return;
  if (sig == SIGINT) {
    m->signal_interrupt_key();
  } else {
    // SIGTERM, 15, gives status 143.
    m->request_exit(128 + sig);
  }
}
}  // namespace

std::vector<int> SignalRouting::ending_signals() {
  std::vector<int> s = {SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                        SIGIO,  SIGXCPU, SIGPWR,  SIGSTKFLT};
  // The C library sets the real-time range at run time, so it cannot join the list above.
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) s.push_back(rt);
  return s;
}

SignalRouting::SignalRouting(Machine& machine) {
  // Set before any handler is installed, so the first signal already finds its machine.
  g_machine.store(&machine);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  std::vector<int> routed = ending_signals();
  routed.push_back(SIGINT);
  for (int sig : routed) {
    struct sigaction old {};
    if (sigaction(sig, &sa, &old) == 0) saved_.emplace_back(sig, old);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    struct sigaction old {};
    if (sigaction(sig, &ignore, &old) == 0) saved_.emplace_back(sig, old);
  }
}

SignalRouting::~SignalRouting() {
  for (auto& [sig, old] : saved_) sigaction(sig, &old, nullptr);
  // Cleared last, once the handlers are replaced.
  g_machine.store(nullptr);
}

}  // namespace vpc
