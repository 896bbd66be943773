// The window presenter's keys: SDL's key events as the BIOS would report them, and the keys
// that were down when the window appeared, which count only once pressed again.
#pragma once
#include <cstdint>
#include <vector>

#include <SDL.h>

#include "keyboard/key_codes.h"

namespace vpc {

// A key press as the BIOS would report it: Ctrl-C and Ctrl+Pause (Ctrl-Break) are the
// interrupt keys, Enter, Esc, Backspace and Tab their ASCII codes, Ctrl with a letter its
// control code, Alt with a letter, the function, cursor and editing keys 0 and a scan code.
// Printable characters come as SDL text input instead: `none` here.
KeyEvent map_window_key(SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod);

// The SDL key of an X key whose first two keysyms are `keysym` and `shifted` (the keypad's
// digits are the second): printable ASCII as its character (a letter in lower case), the
// keys map_window_key names and the keypad's; SDLK_UNKNOWN for the rest, which are not held.
SDL_Keycode window_key_of_keysym(unsigned long keysym, unsigned long shifted);

// The keys that were down when the window appeared: their presses (the display server's
// key repeat as well) and the text they type are passed over until the key is seen up,
// from its release event or from a look at the keyboard's state. Each key is known by
// `code`, where its state is looked up (an X keycode, or SDL's scancode), and by the SDL
// key its events carry. Presenter thread.
class HeldKeys {
 public:
  void hold(unsigned code, SDL_Keycode key);
  bool empty() const { return keys_.empty(); }
  // Lets go of the keys `is_down(code)` finds up.
  template <class IsDown>
  void keep_down(IsDown is_down) {
    std::erase_if(keys_, [&](const Key& k) { return !is_down(k.code); });
  }
  // A look at the keyboard's state: with `first`, every key down now is held; then the keys
  // found up are let go of. On X11 (`x_display`, the window's Display) the server's own
  // state, as SDL counts a key down only from a press it saw (the server's key repeat of a
  // key held since before would come as a first press); elsewhere (nullptr) SDL's.
  void look_at_keyboard(void* x_display, bool first);
  // False for an event to pass over: a held key's press, or the text that comes right
  // after such a press (SDL puts a key's text right behind its key-down event).
  bool admit(const SDL_Event& e);

 private:
  struct Key {
    unsigned code;
    SDL_Keycode key;
  };
  std::vector<Key> keys_;
  bool drop_text_ = false;
};

}  // namespace vpc
