#include "machine/services.h"

#include "base/fd.h"
#include "pc/pic_regs.h"

namespace vpc {

namespace {
// Where the BIOS's own handlers live, and where the program's interrupt entries go.
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint16_t kBiosIret = 0xFF53;
constexpr uint16_t kBiosIrqHandlers = 0xE000;  // + 16 * IRQ
constexpr uint16_t kProgramSegment = 0x1000;
constexpr uint16_t kProgramEntries = 0x0100;  // + 16 * n
}  // namespace

Services::Services(Cpu& cpu, Board& board, Keyboard& keyboard) : cpu_(cpu), board_(board), keyboard_(keyboard) {
  far_ptr iret{kBiosIret, kBiosSegment};
  cpu_.place_handler(iret, [] {});
  for (int n = 0; n < 256; ++n) cpu_.set_vector(uint8_t(n), iret);
  for (int irq = 0; irq < 8; ++irq) {
    far_ptr p{uint16_t(kBiosIrqHandlers + 16 * irq), kBiosSegment};
    cpu_.place_handler(p, [this] { board_.bus().write8(PIC1_COMMAND, PIC_EOI); });
    cpu_.set_vector(uint8_t(PIC_IRQ_BASE_VECTOR + irq), p);
  }
}

far_ptr Services::isr_address(isr_body body) {
  auto it = isr_addresses_.find(body);
  if (it != isr_addresses_.end()) return it->second;
  far_ptr p{uint16_t(kProgramEntries + 16 * isr_addresses_.size()), kProgramSegment};
  cpu_.place_handler(p, body);
  isr_addresses_.emplace(body, p);
  return p;
}

void Services::step_key_script(Nanos now) {
  if (!script_ || script_->done()) {
    script_due_ = kNever;
    script_waits_for_lines_ = false;
    return;
  }
  // A step with a known time is looked at once that time has come; one that waits for the
  // lines to end (kNever) once they have.
  script_due_ = script_->poll(now, board_.line_activity(), keyboard_);
  script_waits_for_lines_ = script_due_ == kNever && !script_->done();
}

bool Services::take_interrupt_keys() {
  if (signalled_interrupts_.load(std::memory_order_relaxed) != 0)
    for (int n = signalled_interrupts_.exchange(0); n > 0; --n) keyboard_.push_interrupt_key();
  bool ran = false;
  // Without a handler the key stays held, for the first poll after ctrlbrk installs one.
  while (break_handler_ && keyboard_.take_interrupt_key()) {
    ran = true;
    if (break_handler_() == 0) throw ProgramExit{0};
  }
  return ran;
}

void Services::console_write(const char* text, size_t n) {
  if (console_)
    console_(text, n);
  else
    write_stdout(text, n);
}

void Services::write_stdout(const char* text, size_t n) { write_all(1, text, n); }

}  // namespace vpc
