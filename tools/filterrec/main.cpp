// filterrec: looks at recordings made with PC_RECORD, cuts, joins and converts them.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "base/setting_error.h"
#include "commands.h"

#include "pc_version.h"

namespace {

// `run` takes arguments shaped like those of main(), with the subcommand's name as argv[0], and
// returns the exit status.
struct Subcommand {
  const char* name;
  int (*run)(int, char**);
};

// A new subcommand needs an entry here to be found, and its own lines in kUsage, which is not
// built from this table.
constexpr Subcommand kSubcommands[] = {
    {"info", filterrec::run_info},     {"cut", filterrec::run_cut},       {"cat", filterrec::run_cat},
    {"export", filterrec::run_export}, {"render", filterrec::run_render},
};

constexpr const char* kUsage =
    "usage: filterrec SUBCOMMAND ARGUMENTS...\n"
    "\n"
    "Reads recordings made with PC_RECORD (what a serial port received: every character\n"
    "with its exact time, its line errors and the UART's divisor), of any length, with\n"
    "bounded memory.\n"
    "\n"
    "  filterrec info FILE...\n"
    "      what each recording holds: times, characters, errors, gaps, rates, batches\n"
    "  filterrec cut IN -o OUT [--from WHEN] [--to WHEN]\n"
    "      the part of a recording between two times\n"
    "  filterrec cat IN... -o OUT\n"
    "      recordings (the pieces of a rotated capture) joined into one\n"
    "  filterrec export IN --format csv|npy -o OUT [OPTIONS]\n"
    "      the batches as CSV or NumPy\n"
    "  filterrec render IN -o OUT.png [OPTIONS]\n"
    "      the batches as one long picture with a time axis\n"
    "  filterrec SUBCOMMAND --help\n"
    "      its options\n"
    "  filterrec --version\n"
    "      the version\n"
    "\n"
    "WHEN: 2026-12-25T01:30:00Z (UTC), 01:30 (that time of day, UTC) or +1h30m (after the\n"
    "recording's start). Batches are framed as the programs frame them: orvane 180 channels,\n"
    "dunvel 32.\n"
    "\n"
    "Exit status: 0 done; 2 bad arguments, an input that cannot be read or an output that\n"
    "cannot be written (one line on standard error; an older output stays as it was);\n"
    "128 + n interrupted by signal n (nothing left behind).\n";

// Prints to standard error, so that output sent to a file or pipe stays free of it, and returns
// the status for main() to pass on.
int usage_error(const std::string& why) {
  std::fprintf(stderr, "filterrec: %s\n\n%s", vpc::one_line(why).c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no subcommand given");
  const std::string name = argv[1];
  if (name == "-h" || name == "--help") {
    std::fputs(kUsage, stdout);
    // The text may still be buffered, so only the flush shows whether it could be written.
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (name == "--version") {
    std::printf("filterrec %s\n", PC_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  const Subcommand* sub = nullptr;
  for (const Subcommand& s : kSubcommands)
    if (name == s.name) sub = &s;
  if (!sub) return usage_error("there is no subcommand " + vpc::quoted(name));

  // Has to come before the subcommand starts, so that a signal during its work is handled in the
  // way the usage text promises.
  filterrec::stop_on_signals();
  try {
    // "filterrec info a b" has argc 4; run_info() gets 3, with "info" as argv[0] and the files
    // from argv[1] on.
    return sub->run(argc - 1, argv + 1);
  } catch (const filterrec::ToolError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "filterrec: %s\n", vpc::one_line(e.message).c_str());
    // The exception brings its own status, as an interruption ends with another one than 2.
    return e.status;
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, its base class, which would otherwise take it. The message is
    // printed without building a string, since memory has just run out.
    std::fprintf(stderr, "filterrec: %s: out of memory\n", name.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filterrec: %s: %s\n", name.c_str(), vpc::one_line(e.what()).c_str());
  }
  // Reached only from the two handlers above that return nothing themselves.
  return 2;
}
