// Presenters show the screen to the user and bring the user's keys to the keyboard; each
// runs on a thread of its own and never delays the processor: it copies the screen
// (Screen::snapshot) only when it changed, at most once every frame interval of its own
// (WindowPresenter::kFrameInterval, TerminalPresenter::kFrameInterval), and renders outside
// the screen's lock.
#pragma once

namespace vpc {

class Presenter {
 public:
  virtual ~Presenter() = default;
};

}  // namespace vpc
