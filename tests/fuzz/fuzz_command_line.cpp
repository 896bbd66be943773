// Any command line (the input split at NUL bytes into arguments) gives the banner, then at
// most one message, and status 0 or 1; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "display.h"
#include "driver_file.h"
#include "machine/machine.h"
#include "uart_state.h"

int pc_program_main(int argc, char* argv[]);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"orvane"};
  std::string cur;
  for (size_t i = 0; i < size && args.size() < 8; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(char(data[i]));
    }
  }
  if (!cur.empty() || size == 0) args.push_back(cur);
  if (size == 0) args.pop_back();

  SAVEUARTISR = far_ptr{0, 0};
  DisplayCurrPos = DisplayCurrRow = 0;
  vpc::Machine machine(vpc::Clock::virtual_time());
  vpc::MachineBinding bind(machine);
  std::string out;
  machine.services().set_console([&](const char* s, size_t n) { out.append(s, n); });
  machine.services().set_key_script({vpc::KeyStep{vpc::KeyStep::key, 'q'}});

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status;
  try {
    status = pc_program_main(int(args.size()), argv.data());
  } catch (const vpc::ProgramExit& e) {
    status = e.status;
  }
  const char banner[] = "\nDisplay program for the DUNVEL noise filter\n";
  if (status != 0 && status != 1) std::abort();
  if (out.compare(0, sizeof banner - 1, banner) != 0) std::abort();
  if (SAVEUARTISR.seg != 0 || SAVEUARTISR.off != 0) std::abort();  // the port is closed on the way out
  return 0;
}
