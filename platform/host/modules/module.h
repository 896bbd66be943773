// A part of the program built as a module of its own and loaded only when a setting
// chooses it (modules/entry.h says what each exports). Modules are found only beside the
// program (see program_folders), never in a folder the environment or the current folder
// names.
#pragma once
#include <string>
#include <vector>

namespace vpc {

class Module {
 public:
  // Loads `file` from the first of `folders` that holds it (the last one when none does).
  // Every symbol the module needs is bound here: one the program lacks fails the load,
  // never a call later. The module stays mapped until the process ends (a presenter's
  // thread may outlive its object). Throws SettingError naming `setting`, its message
  // beginning with `what` when that is not empty: "window: cannot load PATH: WHY".
  Module(const std::vector<std::string>& folders, const std::string& file, const std::string& setting,
         const std::string& what);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The table the module's entry function `entry` returns; throws SettingError as the
  // constructor does when the module has no such entry.
  template <class Table>
  const Table& table(const char* entry) const {
    return *reinterpret_cast<const Table* (*)()>(symbol(entry))();
  }

  const std::string& path() const { return path_; }

 private:
  void* symbol(const char* name) const;
  [[noreturn]] void fail(const std::string& why) const;

  std::string path_, setting_, what_;
  void* handle_ = nullptr;
};

// The folders the program's modules come from.
std::vector<std::string> program_module_folders();

}  // namespace vpc
