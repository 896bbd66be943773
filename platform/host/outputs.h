// What the run writes besides the screen (PC_SCREENSHOT, PC_RECORD, PC_LATENCY): opened
// once every line could be had, so a start that fails on a setting changes no file, and put
// in place when the program has ended.
#pragma once
#include <array>
#include <functional>
#include <memory>

#include "base/line.h"
#include "base/output_file.h"
#include "lines/recording.h"
#include "machine/latency_probe.h"
#include "machine/machine.h"
#include "settings.h"

namespace vpc {

class Outputs {
 public:
  // Opens what the settings ask for (the screenshot is handed to the machine's graphics)
  // and passes the lines through the recording. Throws SettingError naming the output.
  // `batch_len`: the program's, kept in the recording's header.
  Outputs(const Settings& settings, Machine& machine, std::array<std::unique_ptr<Line>, 4>& lines, int batch_len);
  ~Outputs();  // unfinished (the start failed): every file stays as it was
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  // The program has ended: the screenshot (when the graphics are still on), the recording
  // and the latency samples are put in place. True when everything asked for was written
  // in full (each failure is told on standard error as it happens).
  bool finish(Machine& machine, const LatencyProbe* probe);
  // A capture whose disk filled up calls this once (on the main thread).
  void on_capture_failure(std::function<void()> f) {
    if (recording_) recording_->on_failure(std::move(f));
  }

 private:
  std::shared_ptr<Capture> recording_;
  std::unique_ptr<OutputFile> latency_;
  bool finished_ = false;
};

}  // namespace vpc
