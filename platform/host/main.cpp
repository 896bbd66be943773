// The process's entry on Linux: the virtual PC is set up from its settings, the program
// runs inside it, and everything the machine took from the host is given back on the way
// out (by the destructors, on every way out the program has).
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "screen/graphics.h"
#include "machine/latency_probe.h"
#include "line_factory.h"
#include "machine/machine.h"
#include "pc/program.h"
#include "presenter_choice.h"
#include "settings.h"
#include "signals.h"
#include "presenters/window_presenter.h"
#include "view/view_server.h"

#ifndef PC_BATCH_LEN
#error "the build names the program's batch length"
#endif

#undef main

namespace {

int run(int argc, char* argv[]) {
  using namespace vpc;
  try {
    Settings settings = parse_settings([](const char* name) { return std::getenv(name); });
    std::unique_ptr<LatencyProbe> probe;  // outlives the machine and the presenter that tell it
    Machine machine(settings.make_clock());
    machine.set_idle_sleep(settings.idle_sleep);
    if (!settings.latency.empty()) {
      probe = std::make_unique<LatencyProbe>(machine.clock());
      machine.set_latency_probe(probe.get());
    }
    LineContext context{PC_BATCH_LEN, settings.record};
    for (int n = 1; n <= 4; ++n) machine.plug(n, make_line(settings.com[size_t(n - 1)], machine, context));
    if (settings.keys) machine.set_key_script(*settings.keys);
    machine.graphics().set_screenshot_path(settings.screenshot);
    std::unique_ptr<ViewServer> view;  // alongside any presenter
    if (settings.view) view = std::make_unique<ViewServer>(machine, settings.view->host, settings.view->port);
    std::unique_ptr<Presenter> presenter = start_presenter(choose_display(settings), machine, settings);

    SignalRouting signals(machine);
    MachineBinding bind(machine);
    int status;
    try {
      status = pc_program_main(argc, argv) & 0xFF;
    } catch (const ProgramExit& e) {
      status = e.status;
    } catch (const MachineFault& f) {
      std::fprintf(stderr, "virtual PC: %s\n", f.what());
      status = 3;
    }
    if (probe && !probe->write(settings.latency))
      std::fprintf(stderr, "PC_LATENCY: cannot write %s\n", settings.latency.c_str());
    return status;
  } catch (const SettingError& e) {
    std::fprintf(stderr, "%s\n", e.text().c_str());
    return 2;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  int status = run(argc, argv);  // everything the machine took from the host is back by now
  if (vpc::display_server_lost()) {
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}
