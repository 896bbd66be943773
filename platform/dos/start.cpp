// Program start and end: the command line from the PSP, main, and the exit status.
// Built once per program: PC_PROGRAM_NAME is argv[0].
#include "pc/program.h"

#include "dos.h"

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
}

namespace {

constexpr uint16_t kCommandTail = 0x80;  // PSP: length byte, the text, then CR
char TailCopy[128];
char* Argv[66];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int split_command_line() {
  uintptr_t tail = kCommandTail;
  asm("" : "+r"(tail));  // an address in the PSP, not an object the compiler knows
  const char* psp = reinterpret_cast<const char*>(tail);
  uint8_t len = uint8_t(psp[0]);
  if (len > 126) len = 126;
  uint8_t n = 0;
  while (n < len && psp[1 + n] != '\r') {
    TailCopy[n] = psp[1 + n];
    ++n;
  }
  TailCopy[n] = '\0';

  static char name[] = PC_PROGRAM_NAME;
  int argc = 0;
  Argv[argc++] = name;
  char* p = TailCopy;
  while (argc < 65) {
    while (is_blank(*p)) *p++ = '\0';
    if (!*p) break;
    Argv[argc++] = p;
    while (*p && !is_blank(*p)) ++p;
  }
  Argv[argc] = nullptr;
  return argc;
}

}  // namespace

void dos_exit(uint8_t status) {
  console_end();
  uint16_t ax = uint16_t(0x4C00 | status);
  asm volatile("int $0x21" : : "a"(ax) : "memory");
  __builtin_unreachable();
}

extern "C" [[noreturn]] void dos_start() {
  for (void (**f)() = __init_array_start; f != __init_array_end; ++f) (*f)();
  console_start();
  int argc = split_command_line();
  dos_exit(uint8_t(main(argc, Argv)));
}
