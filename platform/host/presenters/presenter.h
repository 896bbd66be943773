// Presenters show the screen to the user and bring the user's keys to the keyboard; each
// runs on a thread of its own and never delays the processor: it copies the screen
// (Screen::snapshot) at most 60 times a second, only when it changed, and renders outside
// the screen's lock.
#pragma once

namespace vpc {

class Presenter {
 public:
  virtual ~Presenter() = default;
};

}  // namespace vpc
