// The process's entry on Linux: the virtual PC is set up from its settings, the program
// runs inside it, and everything the machine took from the host is given back on the way
// out (by the destructors, on every way out the program has).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

#include "screen/driver_search.h"
#include "screen/graphics.h"
#include "machine/latency_probe.h"
#include "line_factory.h"
#include "outputs.h"
#include "machine/machine.h"
#include "pc/program.h"
#include "pc/variants.h"
#include "presenter_choice.h"
#include "settings.h"
#include "signals.h"

// The program's batch length: its row of the variants' table.
constexpr int PC_BATCH_LEN = pc_this_variant.batch_len;

#undef main

namespace {

int run(int argc, char* argv[], vpc::Presenters& presenters) {
  using namespace vpc;
  try {
    Settings settings = parse_settings([](const char* name) { return std::getenv(name); }, environment_names());
    std::unique_ptr<LatencyProbe> probe;  // outlives the machine and the presenter that tell it
    std::unique_ptr<Tap> tap = make_tap(settings.tap);  // outlives the lines that feed it
    Machine machine(settings.make_clock());
    // The tap's notes are the machine's while it is there: the terminal display's status row,
    // not its picture.
    std::optional<Tap::NoteRoute> tap_notes;
    if (tap) tap_notes.emplace(*tap, [&machine](const std::string& text) { machine.publisher().post_note("PC_TAP: " + text); });
    // The tap ends (Tap::end) before anything else gives back what it holds: right after the
    // program, or when this goes on a way out before the program ran.
    std::unique_ptr<Tap, EndTap> tap_end(tap.get());
    machine.publisher().set_batch_len(PC_BATCH_LEN);
    SignalRouting signals(machine);  // from here on every way out puts back what was taken
    machine.set_idle_sleep(settings.idle_sleep);
    if (!settings.latency.empty()) {
      probe = std::make_unique<LatencyProbe>(machine.clock());
      machine.set_latency_probe(probe.get());
    }
    LineContext context{PC_BATCH_LEN, tap.get()};
    std::array<std::unique_ptr<Line>, 4> lines;
    for (int n = 1; n <= 4; ++n) lines[size_t(n - 1)] = make_line(settings.com[size_t(n - 1)], machine, context);
    Outputs outputs(settings, machine, lines, PC_BATCH_LEN);
    for (int n = 1; n <= 4; ++n) machine.plug(n, std::move(lines[size_t(n - 1)]));
    if (settings.keys) machine.services().set_key_script(*settings.keys);
    machine.graphics().set_driver_folders(program_driver_folders());
    std::unique_ptr<Presenter> view;  // alongside any presenter
    if (settings.view) view = presenters.start_view(machine, *settings.view);
    DisplayKind display = choose_display(settings);
    // With nothing to watch, a capture is the whole point of the run: it ends when the capture does.
    if (display == DisplayKind::none)
      outputs.on_capture_failure([&machine] { machine.request_exit(kOutputFailedStatus); });
    std::unique_ptr<Presenter> presenter = presenters.start(display, machine, settings);
    // Someone looks at the screen (and at the status): the idle sleep wakes for each frame
    // that shows something new, in step with the screen's changes while they keep a cadence.
    // Nobody looks: only as often as the host's buffers and the keyboard need; what fell due
    // meanwhile is worked through in order at the wake-up.
    const bool watched = view || (presenter && display != DisplayKind::none);
    machine.publisher().set_watched(watched);
    machine.scheduler().set_wake_window(settings.wake_window.value_or(watched ? kWatchedWakeWindow : kUnwatchedWakeWindow));
    if (watched && !settings.wake_window) {
      auto frames = std::chrono::nanoseconds::max();  // the most often any of them takes one
      if (view) frames = view->frame_interval();
      if (presenter && display != DisplayKind::none) frames = std::min(frames, presenter->frame_interval());
      machine.scheduler().follow_screen(&machine.screen(), Nanos(frames.count()));
    }
    if (!settings.display && display == DisplayKind::none)
      machine.publisher().note("virtual PC: no picture: no display server answers (DISPLAY, WAYLAND_DISPLAY) and standard output "
                   "is no terminal; PC_DISPLAY=window or terminal asks for one, PC_DISPLAY=none runs without this note");

    MachineBinding bind(machine);
    int status;
    std::string fault;  // told once the terminal is the user's again
    try {
      status = pc_program_main(argc, argv) & 0xFF;
    } catch (const ProgramExit& e) {
      status = e.status;
    } catch (const MachineFault& f) {
      fault = f.what();
      status = 3;
    }
    machine.publisher().publish();
    tap_end.reset();  // no client is taken from here on: the rest of the way out closes descriptors
    presenter.reset();  // the terminal is the user's again before the fault, the outputs and the summary
    if (!fault.empty()) std::fprintf(stderr, "virtual PC: %s\n", fault.c_str());
    bool written = outputs.finish(machine, probe.get());
    if (std::string summary = status_summary(machine.status().snapshot()); !summary.empty())
      std::fprintf(stderr, "%s\n", summary.c_str());
    return status == 0 && !written ? kOutputFailedStatus : status;
  } catch (const SettingError& e) {
    std::fprintf(stderr, "%s\n", e.text().c_str());
    return 2;
  } catch (const std::system_error& e) {  // the host refused what a part needs (a descriptor)
    std::fprintf(stderr, "virtual PC: %s\n", e.what());
    return 3;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  vpc::Presenters presenters(vpc::program_module_folders());  // the modules outlive what they started
  int status = run(argc, argv, presenters);  // everything the machine took from the host is back by now
  if (presenters.display_server_lost()) {
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}
