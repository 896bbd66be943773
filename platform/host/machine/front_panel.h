// What the presenters, the browser view and the modules are given of the machine: the
// screen they show, the keyboard they press, the status they read, and the two texts a
// presenter may take over (the program's console output and the notes for the user).
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "keyboard/keyboard.h"
#include "machine/services.h"
#include "machine/status_board.h"
#include "machine/status_publisher.h"
#include "screen/screen.h"

namespace vpc {

class FrontPanel {
 public:
  FrontPanel(Screen& screen, Keyboard& keyboard, Services& services, StatusPublisher& publisher)
      : screen_(screen), keyboard_(keyboard), services_(services), publisher_(publisher) {}
  FrontPanel(const FrontPanel&) = delete;
  FrontPanel& operator=(const FrontPanel&) = delete;

  // What takes the screen from here reads it from a thread of its own: the screen is shared
  // from then on.
  Screen& screen() {
    screen_.share();
    return screen_;
  }
  Keyboard& keyboard() { return keyboard_; }
  StatusBoard& status() { return publisher_.board(); }
  // Main thread, while the machine runs the program: where its console text and the notes
  // go (null: standard output and standard error).
  void set_console(std::function<void(const char*, size_t)> sink) { services_.set_console(std::move(sink)); }
  void set_note_output(std::function<void(const std::string&)> output) {
    publisher_.set_note_output(std::move(output));
  }

 private:
  Screen& screen_;
  Keyboard& keyboard_;
  Services& services_;
  StatusPublisher& publisher_;
};

}  // namespace vpc
