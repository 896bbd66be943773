#include "outputs.h"

#include "line_factory.h"
#include "screen/graphics.h"

namespace vpc {

Outputs::Outputs(const Settings& settings, Machine& machine, std::array<std::unique_ptr<Line>, 4>& lines,
                 int batch_len) {
  if (!settings.screenshot.empty())
    machine.graphics().set_screenshot(settings.screenshot, OutputFile::open("PC_SCREENSHOT", settings.screenshot));
  if (!settings.latency.empty()) latency_ = OutputFile::open("PC_LATENCY", settings.latency);
  if (!settings.record.empty()) {
    CapturePlan plan = settings.record_plan;
    plan.pattern = settings.record;
    recording_ = std::make_shared<Capture>(plan, settings.wall_clock_at_start(), uint16_t(batch_len));
    check_not_replayed(settings.com, *recording_->piece());
    for (int n = 1; n <= 4; ++n) lines[size_t(n - 1)] = record_line(n, std::move(lines[size_t(n - 1)]), machine, recording_);
  }
}

Outputs::~Outputs() {
  if (recording_ && !finished_) recording_->abandon();
}

bool Outputs::finish(Machine& machine, const LatencyProbe* probe) {
  finished_ = true;
  Graphics& graphics = machine.graphics();
  if (graphics.active()) graphics.save_screenshot();  // the run ended with the picture up
  bool ok = !graphics.screenshot_failed();
  if (recording_ && !recording_->finish()) ok = false;
  if (latency_ && probe) {
    std::string text = probe->samples();
    latency_->write(text.data(), text.size());
    if (!latency_->finish()) ok = false;
  }
  return ok;
}

}  // namespace vpc
