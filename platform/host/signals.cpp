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
    m->request_exit(128 + sig);
  }
}
}  // namespace

SignalRouting::SignalRouting(Machine& machine) {
  g_machine.store(&machine);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
  sigaction(SIGHUP, &sa, &old_hup_);
}

SignalRouting::~SignalRouting() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  sigaction(SIGHUP, &old_hup_, nullptr);
  g_machine.store(nullptr);
}

}  // namespace vpc
