// What the window presenter makes of SDL key events and of X keys, and which keys it
// leaves alone until they are pressed again.
#include "presenters/window_keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "case_names.h"

#include <cctype>
#include <string>

namespace vpc {
namespace {

// Checks three conversions that meet at the keyboard: an SDL key with its modifiers to a KeyEvent,
// an X keysym to an SDL keycode, and a filter that drops events of keys held from before. The rows
// of the first table are independent, each compared with the result of one map_window_key call.
// The HeldKeys test is one sequence on one object, so its steps can't be reordered. The keysym
// test yields the keycodes that the filter matches events by, with SDLK_UNKNOWN for no match.
struct KeyCase {
  const char* what;
  SDL_Keycode sym;
  SDL_Scancode scancode;
  uint16_t mod;
  KeyEvent want;
};

class WindowKeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WindowKeyTable, AsTheBiosReportsIt) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(map_window_key(c.sym, c.scancode, c.mod), c.want) << c.what;
}

// A row with `{}` expects no key event. The function keys don't run on evenly: F1 to F10 are 0x3B
// to 0x44, but F11 jumps to 0x85, so a plain offset from F1 would fail here. Ctrl-a gives 0x01,
// the letter's place in the alphabet, while ctrl-c gives an interrupt and not 0x03.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowKeyTable,
    ::testing::Values(
        KeyCase{"ctrl-c", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, {KeyEvent::interrupt}},
        KeyCase{"ctrl-break", SDLK_PAUSE, SDL_SCANCODE_PAUSE, KMOD_RCTRL, {KeyEvent::interrupt}},
        KeyCase{"pause alone is no key", SDLK_PAUSE, SDL_SCANCODE_PAUSE, 0, {}},
        KeyCase{"enter", SDLK_RETURN, SDL_SCANCODE_RETURN, 0, {KeyEvent::ascii, 0x0D}},
        KeyCase{"keypad enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, {KeyEvent::ascii, 0x0D}},
        KeyCase{"esc", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, {KeyEvent::ascii, 0x1B}},
        KeyCase{"backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, {KeyEvent::ascii, 0x08}},
        KeyCase{"tab", SDLK_TAB, SDL_SCANCODE_TAB, 0, {KeyEvent::ascii, 0x09}},
        KeyCase{"shift-tab", SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT, {KeyEvent::extended, 0x0F}},
        KeyCase{"f1", SDLK_F1, SDL_SCANCODE_F1, 0, {KeyEvent::extended, 0x3B}},
        KeyCase{"f10", SDLK_F10, SDL_SCANCODE_F10, 0, {KeyEvent::extended, 0x44}},
        KeyCase{"f11", SDLK_F11, SDL_SCANCODE_F11, 0, {KeyEvent::extended, 0x85}},
        KeyCase{"f12", SDLK_F12, SDL_SCANCODE_F12, 0, {KeyEvent::extended, 0x86}},
        KeyCase{"up", SDLK_UP, SDL_SCANCODE_UP, 0, {KeyEvent::extended, 0x48}},
        KeyCase{"down", SDLK_DOWN, SDL_SCANCODE_DOWN, 0, {KeyEvent::extended, 0x50}},
        KeyCase{"left", SDLK_LEFT, SDL_SCANCODE_LEFT, 0, {KeyEvent::extended, 0x4B}},
        KeyCase{"right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, {KeyEvent::extended, 0x4D}},
        KeyCase{"home", SDLK_HOME, SDL_SCANCODE_HOME, 0, {KeyEvent::extended, 0x47}},
        KeyCase{"end", SDLK_END, SDL_SCANCODE_END, 0, {KeyEvent::extended, 0x4F}},
        KeyCase{"page up", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 0, {KeyEvent::extended, 0x49}},
        KeyCase{"page down", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, {KeyEvent::extended, 0x51}},
        KeyCase{"insert", SDLK_INSERT, SDL_SCANCODE_INSERT, 0, {KeyEvent::extended, 0x52}},
        KeyCase{"delete", SDLK_DELETE, SDL_SCANCODE_DELETE, 0, {KeyEvent::extended, 0x53}},
        KeyCase{"ctrl-a", SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, {KeyEvent::ascii, 0x01}},
        KeyCase{"alt-x", SDLK_x, SDL_SCANCODE_X, KMOD_LALT, {KeyEvent::extended, 0x2D}},
        KeyCase{"a letter comes as text", SDLK_a, SDL_SCANCODE_A, 0, {}},
        KeyCase{"shift alone is no key", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, {}}),
    case_names::FromWhat());

TEST(HeldKeys, PassesOverAHeldKeyAndItsTextUntilItIsUp) {
  auto key = [](Uint32 type, SDL_Keycode sym) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    return e;
  };
  // A text event names no key, so the filter can judge it only by the key-down that came before
  // it. That is why the same `text` is refused after x and let through after a.
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  HeldKeys held;
  // The number is what keep_down later asks about, and the keycode is what SDL events are matched
  // by.
  held.hold(36, SDLK_RETURN);
  held.hold(53, SDLK_x);
  held.hold(50, SDLK_UNKNOWN);  // not held: nothing to match its events by
  EXPECT_FALSE(held.admit(key(SDL_KEYDOWN, SDLK_x)));
  EXPECT_FALSE(held.admit(text)) << "the held key's text";
  EXPECT_TRUE(held.admit(key(SDL_KEYDOWN, SDLK_a)));
  EXPECT_TRUE(held.admit(text)) << "another key's text";
  EXPECT_FALSE(held.admit(key(SDL_KEYDOWN, SDLK_RETURN)));
  // The release itself is let through and ends the hold, so the next key-down of Return counts as
  // a new press.
  EXPECT_TRUE(held.admit(key(SDL_KEYUP, SDLK_RETURN)));
  EXPECT_TRUE(held.admit(key(SDL_KEYDOWN, SDLK_RETURN))) << "pressed again after its release";
  // The predicate answers whether a code is still down. It says no for 53 alone, which frees x
  // without an SDL key-up. Had 50 been stored above, it would stay held and the last check, for
  // empty, would fail.
  held.keep_down([](unsigned code) { return code != 53; });  // x seen up
  EXPECT_TRUE(held.admit(key(SDL_KEYDOWN, SDLK_x)));
  EXPECT_TRUE(held.empty());
}

TEST(WindowKeyOfKeysym, AsSdlReportsTheKey) {
  struct Case {
    unsigned long keysym, shifted;
    SDL_Keycode want;
  };
  // Keypad keys carry a navigation keysym unshifted and the digit shifted: XK_KP_End with XK_KP_1
  // has to give SDLK_KP_1, not SDLK_END. XK_ISO_Left_Tab, which X sends for shift-tab, is still
  // the Tab key.
  for (const Case& c : {Case{XK_Return, 0ul, SDLK_RETURN}, Case{XK_x, XK_X, SDLK_x}, Case{XK_1, XK_exclam, SDLK_1},
                        Case{XK_space, XK_space, SDLK_SPACE}, Case{XK_F1, 0ul, SDLK_F1}, Case{XK_F12, 0ul, SDLK_F12},
                        Case{XK_Prior, 0ul, SDLK_PAGEUP}, Case{XK_ISO_Left_Tab, 0ul, SDLK_TAB},
                        Case{XK_KP_End, XK_KP_1, SDLK_KP_1}, Case{XK_KP_Insert, XK_KP_0, SDLK_KP_0},
                        Case{XK_KP_Prior, XK_KP_9, SDLK_KP_9}, Case{XK_Shift_L, 0ul, SDLK_UNKNOWN}})
    EXPECT_EQ(window_key_of_keysym(c.keysym, c.shifted), c.want) << std::hex << c.keysym;
}

}  // namespace
}  // namespace vpc
