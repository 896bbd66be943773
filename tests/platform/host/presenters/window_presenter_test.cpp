// What the window presenter makes of SDL key events and window sizes.
#include "presenters/window_presenter.h"

#include <gtest/gtest.h>

namespace vpc {
namespace {

// Checks two pure conversions reached through the presenter's header: an SDL key with its
// modifiers to a KeyEvent, and a window size to the rectangle of the picture. Both are tables of
// inputs and literal results, with no window opened and no state carried from one row to the next.
// A key row's `what` serves twice, as the failure message and, once cleaned up, as the name of the
// test case.
struct KeyCase {
  const char* what;
  SDL_Keycode sym;
  SDL_Scancode scancode;
  uint16_t mod;
  KeyEvent want;
};

class WindowKeyTable : public ::testing::TestWithParam<KeyCase> {};

// The mapper gets the keycode, scancode and modifiers as plain values, so no SDL_Event has to be
// built for a row.
TEST_P(WindowKeyTable, AsTheBiosReportsIt) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(map_window_key(c.sym, c.scancode, c.mod), c.want) << c.what;
}

// Several pairs differ in the modifier alone: Pause gives an interrupt with ctrl and nothing
// without, and Tab is ASCII 0x09 but extended 0x0F with shift. Both Enter keys must give the same
// 0x0D. A plain letter gives nothing here because it arrives as text, and reporting it twice would
// double it.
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
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a case name, so "ctrl-c"
      // becomes "ctrl_c". Names must stay unique within the suite: two rows whose texts differ
      // only in punctuation would clash.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!std::isalnum(uint8_t(ch))) ch = '_';
      return n;
    });

TEST(Letterbox, WholeFactorCentred) {
  struct Case {
    int w, h;
    SDL_Rect want;
  };
  // The smaller of the two whole factors wins. For 640x1000 these are 2 and 5, so the picture is
  // 640x400 with (1000 - 400) / 2 = 300 rows above it. Below full size the scale is a fraction:
  // 640x100 halves the picture to 160x100 and leaves 240 on the left.
  for (const Case& c : {Case{960, 600, {0, 0, 960, 600}}, Case{1000, 600, {20, 0, 960, 600}},
                        Case{1920, 1080, {160, 40, 1600, 1000}}, Case{640, 1000, {0, 300, 640, 400}},
                        Case{639, 399, {159, 99, 320, 200}},
                        Case{320, 200, {0, 0, 320, 200}},
                        // Smaller than the picture: scaled down, inside the window.
                        Case{200, 120, {4, 0, 192, 120}}, Case{640, 100, {240, 0, 160, 100}},
                        Case{1, 1, {0, 0, 1, 1}}, Case{0, 0, {0, 0, 0, 0}}, Case{319, 200, {0, 0, 319, 199}}}) {
    // Each field has its own check, so a failure tells a wrong position from a wrong size.
    SDL_Rect r = letterbox(c.w, c.h);
    EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.want.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.want.w) << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.want.h) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace vpc
