/*
 * Turns SDL key presses into KeyEvents and filters out the events of keys held since before the
 * window appeared. look_at_keyboard fills keys_ with the keys that are down and drops those found
 * up; admit then matches events against that list by SDL key. On X11 the list's keys come from
 * window_key_of_keysym, so it must name a key as SDL's events do, or a held key slips through. The
 * two mapping functions keep no state.
 */
#include "presenters/window_keys.h"

#include <algorithm>

#include <X11/keysym.h>  // the keysyms' numbers only: no Xlib

#include <SDL_syswm.h>  // after everything else: the X11 headers define short macro names
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/XKBlib.h>
#endif

namespace vpc {

KeyEvent map_window_key(SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod) {
  const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT, shift = mod & KMOD_SHIFT;
  if (ctrl && (sym == SDLK_PAUSE || scancode == SDL_SCANCODE_PAUSE || sym == SDLK_CANCEL))
    return {KeyEvent::interrupt};
  // Ahead of the letter branch below, which would turn Ctrl-C into plain ASCII 3.
  if (ctrl && sym == SDLK_c) return {KeyEvent::interrupt};
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return {KeyEvent::ascii, 0x0D};
    case SDLK_ESCAPE: return {KeyEvent::ascii, 0x1B};
    case SDLK_BACKSPACE: return {KeyEvent::ascii, 0x08};
    case SDLK_TAB: return shift ? KeyEvent{KeyEvent::extended, scan::kShiftTab} : KeyEvent{KeyEvent::ascii, 0x09};
    case SDLK_UP: return {KeyEvent::extended, scan::kUp};
    case SDLK_DOWN: return {KeyEvent::extended, scan::kDown};
    case SDLK_LEFT: return {KeyEvent::extended, scan::kLeft};
    case SDLK_RIGHT: return {KeyEvent::extended, scan::kRight};
    case SDLK_HOME: return {KeyEvent::extended, scan::kHome};
    case SDLK_END: return {KeyEvent::extended, scan::kEnd};
    case SDLK_PAGEUP: return {KeyEvent::extended, scan::kPageUp};
    case SDLK_PAGEDOWN: return {KeyEvent::extended, scan::kPageDown};
    case SDLK_INSERT: return {KeyEvent::extended, scan::kInsert};
    case SDLK_DELETE: return {KeyEvent::extended, scan::kDelete};
    default: break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return {KeyEvent::extended, scan::function_key(int(sym - SDLK_F1) + 1)};
  if (sym >= SDLK_a && sym <= SDLK_z) {
    // Ctrl-D gives 4, Ctrl-Z 26. Ctrl is tested first, so Ctrl+Alt with a letter counts as Ctrl.
    if (ctrl) return {KeyEvent::ascii, uint8_t(sym - SDLK_a + 1)};
    if (alt) return {KeyEvent::extended, scan::alt_letter(char(sym))};
  }
  return {};
}

void HeldKeys::hold(unsigned code, SDL_Keycode key) {
  if (key == SDLK_UNKNOWN) return;
  // One entry a code, so a repeated look adds nothing; two codes may still carry the same key.
  for (const Key& k : keys_)
    if (k.code == code) return;
  keys_.push_back(Key{code, key});
}

bool HeldKeys::admit(const SDL_Event& e) {
  auto held = [&](SDL_Keycode key) {
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return k.key == key; });
  };
  switch (e.type) {
    case SDL_KEYDOWN:
      // Set anew at each press, so a fresh key's text is not lost to an earlier held one.
      drop_text_ = held(e.key.keysym.sym);
      return !drop_text_;
    case SDL_KEYUP:
      drop_text_ = false;
      // By key, not code: a release lets go of all entries that share the key.
      std::erase_if(keys_, [&](const Key& k) { return k.key == e.key.keysym.sym; });
      return true;
    case SDL_TEXTINPUT:
      if (!drop_text_) return true;
      // One press drops one text event at most.
      drop_text_ = false;
      return false;
    default: return true;
  }
}

SDL_Keycode window_key_of_keysym(unsigned long keysym, unsigned long shifted) {
  // Must precede the printable range, which would return the capital unchanged, a key SDL's events
  // do not use.
  if (keysym >= 'A' && keysym <= 'Z') return SDL_Keycode(keysym - 'A' + 'a');
  if (keysym >= 0x20 && keysym < 0x7F) return SDL_Keycode(keysym);
  if (keysym >= XK_F1 && keysym <= XK_F12) return SDL_Keycode(SDLK_F1 + SDL_Keycode(keysym - XK_F1));
  // SDL orders the keypad 1 to 9, then 0: digit 0 gives (0 + 9) % 10 = 9, the last place, and
  // digit 1 gives 0, the first.
  if (shifted >= XK_KP_0 && shifted <= XK_KP_9) return SDL_Keycode(SDLK_KP_1 + (SDL_Keycode(shifted - XK_KP_0) + 9) % 10);
  switch (keysym) {
    case XK_Return: return SDLK_RETURN;
    case XK_KP_Enter: return SDLK_KP_ENTER;
    case XK_Escape: return SDLK_ESCAPE;
    case XK_BackSpace: return SDLK_BACKSPACE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return SDLK_TAB;
    case XK_Up: return SDLK_UP;
    case XK_Down: return SDLK_DOWN;
    case XK_Left: return SDLK_LEFT;
    case XK_Right: return SDLK_RIGHT;
    case XK_Home: return SDLK_HOME;
    case XK_End: return SDLK_END;
    case XK_Prior: return SDLK_PAGEUP;
    case XK_Next: return SDLK_PAGEDOWN;
    case XK_Insert: return SDLK_INSERT;
    case XK_Delete: return SDLK_DELETE;
    case XK_Pause: return SDLK_PAUSE;
    case XK_Cancel: return SDLK_CANCEL;
    case XK_KP_Decimal:
    case XK_KP_Delete: return SDLK_KP_PERIOD;
    case XK_KP_Add: return SDLK_KP_PLUS;
    case XK_KP_Subtract: return SDLK_KP_MINUS;
    case XK_KP_Multiply: return SDLK_KP_MULTIPLY;
    case XK_KP_Divide: return SDLK_KP_DIVIDE;
    default: return SDLK_UNKNOWN;
  }
}

// Codes held on the X11 path are keycodes, on the other scancodes, so later looks must take the
// same path as the first.
void HeldKeys::look_at_keyboard(void* x_display, bool first) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_display) {
    auto* d = static_cast<Display*>(x_display);
    char keys[32];
    XQueryKeymap(d, keys);
    // One bit a keycode: code 38 is bit 6 of byte 4. The bound keeps the index inside the 32
    // bytes.
    auto down = [&](unsigned code) { return code < 256 && (keys[code / 8] >> (code % 8) & 1); };
    // X keycodes start at 8.
    if (first)
      for (unsigned code = 8; code < 256; ++code)
        if (down(code))
          hold(code, window_key_of_keysym(XkbKeycodeToKeysym(d, KeyCode(code), 0, 0),
                                          XkbKeycodeToKeysym(d, KeyCode(code), 0, 1)));
    keep_down(down);
    return;
  }
#else
  (void)x_display;
#endif
  int n = 0;
  const Uint8* state = SDL_GetKeyboardState(&n);
  // A code beyond SDL's array counts as up, so its key is let go.
  auto down = [&](unsigned code) { return int(code) < n && state[code]; };
  if (first)
    for (int code = 0; code < n; ++code)
      if (state[code]) hold(unsigned(code), SDL_GetKeyFromScancode(SDL_Scancode(code)));
  keep_down(down);
}

}  // namespace vpc
