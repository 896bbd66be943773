// A machine for the display application's tests: bound, with the console captured, the
// driver's and the display's state put back to program start, and a good driver file in
// a working directory of its own.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>

#include "display.h"
#include "driver_file.h"
#include "machine/machine.h"
#include "uart.h"
#include "uart_state.h"
#include "../uart/driver_state.h"

int pc_program_main(int argc, char* argv[]);

namespace displaytest {

using drivertest::HoldBytes;

inline void ResetProgramState() {
  drivertest::ResetDriverState();
  UartBase = 0x3F8;
  UartIrq = 4;
  DisplayCurrPos = DisplayCurrRow = 0;
  std::fill(std::begin(BatchData), std::end(BatchData), uint8_t(0));
}

class WorkDir {
 public:
  WorkDir() {
    char tmpl[] = "/tmp/display-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    uint8_t file[kDriverFileMaxSize];
    uint32_t n = driver_file_build(file);
    std::FILE* f = std::fopen("SVGA256.BGI", "wb");
    std::fwrite(file, 1, n, f);
    std::fclose(f);
  }
  ~WorkDir() {
    std::filesystem::current_path(old_);
    { std::error_code ignored; std::filesystem::remove_all(dir_, ignored); }
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  std::filesystem::path old_;
};

class DisplayTest : public ::testing::Test {
 protected:
  DisplayTest() : machine(vpc::Clock::virtual_time()), bind(machine) {
    ResetProgramState();
    machine.services().set_console([this](const char* s, size_t n) { console.append(s, n); });
  }
  ~DisplayTest() override { ResetProgramState(); }

  // Runs the program's main with `args` (argv[0] is the program's name).
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "orvane");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
      return pc_program_main(int(args.size()), argv.data());
    } catch (const vpc::ProgramExit& e) {
      return e.status;
    }
  }

  WorkDir work;
  vpc::Machine machine;
  vpc::MachineBinding bind;
  std::string console;
};

constexpr const char* kBanner =
    "\nDisplay program for the DUNVEL noise filter\n"
    "Copyright (c) 2026 the orvane and dunvel developers\n"
    "\n";

}  // namespace displaytest
