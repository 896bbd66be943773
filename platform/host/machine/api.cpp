// The platform interface (platform/include/pc/) on the virtual PC: every call reaches the
// machine bound for the running program.

#include "screen/graphics.h"
#include "machine/latency_probe.h"
#include "machine/machine.h"
#include "pc/conio.h"
#include "pc/cpu.h"
#include "pc/graphics.h"
#include "pc/io.h"
#include "pc/shared.h"
#include "../common/console.h"

using vpc::current_machine;
using vpc::Graphics;
using vpc::Machine;

uint8_t inportb(uint16_t port) { return Machine::in_bound(port); }
void outportb(uint16_t port, uint8_t value) { Machine::out_bound(port, value); }
void outport(uint16_t port, uint16_t value) { current_machine().outw(port, value); }

uint16_t irq_save() { return current_machine().irq_save(); }
void irq_restore(uint16_t flags) { current_machine().irq_restore(flags); }

far_ptr isr_address(isr_body body) { return current_machine().isr_address(body); }
far_ptr dos_getvect(uint8_t vector) { return current_machine().getvect(vector); }
void dos_setvect(uint8_t vector, far_ptr handler) { current_machine().setvect(vector, handler); }

// With no machine bound the alarm stops the first access, which then finds no machine.
shared_word_gate bound_shared_word_gate{-1, true, false};  // a machine's while MachineBinding binds it
void shared_word_alarm() { current_machine().shared_word_alarm(); }

int16_t kbhit() { return current_machine().kbhit() ? 1 : 0; }
int16_t getch() { return current_machine().getch(); }
void ctrlbrk(int16_t (*handler)()) { current_machine().ctrlbrk(handler); }

void console_write(const char* text, uint16_t n) {
  if (vpc::has_current_machine())
    current_machine().console_write(text, n);
  else
    vpc::Services::write_stdout(text, n);
}

// Every graphics call is an interrupt point first (Machine::bound_graphics_call).
int16_t installuserdriver(const char* name, int16_t (*)()) {
  return Machine::bound_graphics_call<&Graphics::install_user_driver>(name);
}
void initgraph(int16_t* driver, int16_t* mode, const char* path) {
  Machine::bound_graphics_call<&Graphics::init>(driver, mode, path);
}
int16_t graphresult() { return Machine::bound_graphics_call<&Graphics::take_result>(); }
void setrgbpalette(int16_t color, int16_t r, int16_t g, int16_t b) {
  Machine::bound_graphics_call<&Graphics::set_rgb_palette>(color, r, g, b);
}
void putpixel(int16_t x, int16_t y, int16_t color) { Machine::bound_graphics_call<&Graphics::put_pixel>(x, y, color); }
void setcolor(int16_t color) { Machine::bound_graphics_call<&Graphics::set_color>(color); }
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  vpc::Machine& m = current_machine();
  Machine::bound_graphics_call<&Graphics::draw_line>(x1, y1, x2, y2);
  if (m.latency_probe()) m.latency_probe()->column_drawn(m.screen().generation());  // the cursor ends a column
}
void closegraph() { Machine::bound_graphics_call<&Graphics::close>(); }
