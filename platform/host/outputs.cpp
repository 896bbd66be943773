#include "outputs.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/paths.h"
#include "base/setting_error.h"
#include "history/capture.h"
#include "line_factory.h"
#include "screen/graphics.h"

namespace vpc {

namespace {

// One file, existing or to be made, as the same name for each way of naming it.
std::string identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(link_target(path), ignored), ignored).string();
}

// No output may be the file a line replays, nor another output: the run would destroy the
// one with the other.
void check_outputs_apart(const Settings& settings) {
  std::vector<std::pair<std::string, std::string>> outputs;  // setting, path
  if (!settings.screenshot.empty()) outputs.emplace_back("PC_SCREENSHOT", settings.screenshot);
  if (!settings.latency.empty()) outputs.emplace_back("PC_LATENCY", settings.latency);
  // A rotated capture's first piece is named by the run's start; the pattern stands for it.
  if (!settings.record.empty() && settings.record.find('%') == std::string::npos)
    outputs.emplace_back("PC_RECORD", settings.record);
  for (size_t i = 0; i < outputs.size(); ++i) {
    const auto& [setting, path] = outputs[i];
    for (const LineSpec& line : settings.com)
      if (line.kind == LineSpec::file && identity(line.path) == identity(path))
        throw SettingError{setting, quoted(path) + " is the file " + line.setting + " replays; the run would replace it: choose another path"};
    for (size_t j = 0; j < i; ++j)
      if (identity(outputs[j].second) == identity(path))
        throw SettingError{setting, quoted(path) + " is the file " + outputs[j].first + " writes too: choose another path"};
  }
}

}  // namespace

Outputs::Outputs(const Settings& settings, Machine& machine, std::array<std::unique_ptr<Line>, 4>& lines,
                 int batch_len) {
  check_outputs_apart(settings);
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
