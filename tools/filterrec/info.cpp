// filterrec info: what a recording holds, in one pass with bounded memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "pc/uart_regs.h"

namespace filterrec {

namespace {

constexpr const char* kUsage =
    "usage: filterrec info FILE...\n"
    "\n"
    "What each recording holds, one `key: value` a line: its version, the program and the\n"
    "port that made it, its start and end (UTC; a recording of version 1 holds no\n"
    "wall-clock time, so its times are offsets from its start), the characters, the line\n"
    "errors by kind (overrun, parity, framing, break: counted as in the programs' summary,\n"
    "a break only as a break, but for parity: the programs' port, at 8N1, cannot see a\n"
    "parity error, and keeps such a character), the gaps of more than a second between two characters, the\n"
    "UART's divisor and every change of it, and the batches orvane (180 channels) and\n"
    "dunvel (32 channels) frame out of it. A recording that ends in a block cut short (a\n"
    "capture still running, or killed) is read up to it, with a note. FILE - reads\n"
    "standard input.\n";

// `at` is the time of the character before the gap. The count and the longest gap cover the whole
// recording, while the list stops at kListed entries. Of two equally long gaps the earlier one
// stays the longest.
void note_gap(Summary& s, Nanos at, Nanos length) {
  ++s.gaps;
  if (length > s.longest_gap.length) s.longest_gap = {at, length};
  if (s.first_gaps.size() < Summary::kListed) s.first_gaps.push_back({at, length});
}

// `divisor` is the new value and `at` the time of the first character received with it.
void note_divisor(Summary& s, Nanos at, uint16_t divisor) {
  ++s.divisor_changes;
  if (s.first_changes.size() < Summary::kListed) s.first_changes.push_back({at, divisor});
}

// As the UART counts them for the programs' summary: a break (which a framing error comes
// with) as a break only.
void note_errors(Summary& s, uint8_t errors) {
  // Counts characters, not errors, so the kinds can add up to more: one character with overrun and
  // framing errors adds 1 here and 1 to each of the two. One with break and framing set adds only
  // to the breaks.
  ++s.errored;
  s.overrun += (errors & LSR_OE) != 0;
  if (errors & LSR_BI) {
    ++s.breaks;
  } else {
    s.parity += (errors & LSR_PE) != 0;
    s.framing += (errors & LSR_FE) != 0;
  }
}

// A rate that divides evenly is printed whole, any other with one decimal. If the base were
// 115200, divisor 12 would give "9600 bit/s" and divisor 7 "16457.1 bit/s". Divisor 0 is answered
// first, as it would divide by zero below.
std::string rate_of(uint16_t divisor) {
  if (divisor == 0) return "divisor 0, no rate";
  char buf[32];
  if (UART_BASE_BAUD % divisor == 0) std::snprintf(buf, sizeof buf, "%u bit/s", unsigned(UART_BASE_BAUD / divisor));
  else std::snprintf(buf, sizeof buf, "%.1f bit/s", double(UART_BASE_BAUD) / divisor);
  return buf;
}

std::string program_of(uint16_t batch_len) {
  if (batch_len == 180) return "orvane (batches of 180 channels)";
  if (batch_len == 32) return "dunvel (batches of 32 channels)";
  if (batch_len == 0) return "not named";
  return "batches of " + std::to_string(batch_len) + " channels";
}

}  // namespace

// Reads `file` to its end, so it can be summarized only once. Both framers are fed every character
// with its errors, whichever program made the recording, and so both batch counts come out of the
// same pass. Memory stays bounded because only counters and the capped lists outlive a block.
Summary summarize(RecordingFile& file) {
  Summary s;
  s.header = file.header();
  vpc::BatchFramer orvane(180), dunvel(32);
  uint64_t characters = 0, orvane_batches = 0, dunvel_batches = 0;
  Nanos prev = 0;
  uint16_t divisor = 0;
  const Record* block;
  size_t n;
  while (file.next_block(block, n)) {
    // The first character seeds the comparisons below, so it is neither a gap nor a divisor
    // change. Silence between the start of the recording and that character is therefore not
    // counted as a gap.
    if (characters == 0) {
      s.first = prev = block[0].time;
      s.divisor = divisor = block[0].divisor;
    }
    characters += n;
    for (const Record *r = block, *end = block + n; r != end; ++r) {
      // Strictly more than a second: two characters exactly one second apart make no gap.
      if (r->time - prev > vpc::kSecond) [[unlikely]]
        note_gap(s, prev, r->time - prev);
      prev = r->time;
      // The argument also updates `divisor`, so each character is compared with the one before it,
      // not with the first. Divisors 12, 12, 6, 12 make two changes.
      if (r->divisor != divisor) [[unlikely]]
        note_divisor(s, r->time, divisor = r->divisor);
      const uint8_t errors = r->c.errors;
      if (errors) [[unlikely]]
        note_errors(s, errors);
      // add() is true for the character that completes a batch, which adds 1. A batch still
      // incomplete at the end is not counted.
      orvane_batches += orvane.add(r->c.data, errors);
      dunvel_batches += dunvel.add(r->c.data, errors);
    }
  }
  s.characters = characters;
  s.last = prev;
  s.orvane_batches = orvane_batches;
  s.dunvel_batches = dunvel_batches;
  s.blocks = file.blocks_read();
  // Asked only after the loop, when reading has gone as far as it can and a block cut short has
  // been met.
  s.problem = file.problem();
  return s;
}

void print_summary(const Summary& s, const std::string& path, std::FILE* out) {
  const bool wall = s.header.has_wall_start;
  // Times in the summary are offsets from the start of the recording. With a wall-clock start they
  // are added to it, otherwise they are shown as "+" and the offset.
  auto when = [&](Nanos t) { return wall ? format_wall(s.header.wall_start + t) : "+" + format_duration(t); };
  auto line = [&](const std::string& key, const std::string& value) {
    std::fprintf(out, "%s: %s\n", key.c_str(), value.c_str());
  };
  line("file", path == "-" ? "standard input" : path);
  line("version", std::to_string(s.header.version));
  line("program", program_of(s.header.batch_len));
  line("port", s.header.port ? "COM" + std::to_string(s.header.port) : "not named");
  line("start", wall ? format_wall(s.header.wall_start)
                     : "not recorded (version 1 holds no wall-clock time: the times here are offsets from the start)");
  if (s.characters == 0) {
    line("characters", "0");
  } else {
    line("first character", when(s.first));
    line("end", when(s.last) + " (the last character)");
    // Measured from the start of the recording, not from the first character: characters from 5 s
    // to 65 s give a duration of 65 s.
    line("duration", format_duration(s.last));
    line("characters", std::to_string(s.characters));
  }
  line("errors", s.errored ? std::to_string(s.errored) + (s.errored == 1 ? " character" : " characters") : "none");
  if (s.errored) {
    line("  overrun (OE)", std::to_string(s.overrun));
    line("  parity (PE)", std::to_string(s.parity));
    line("  framing (FE)", std::to_string(s.framing));
    line("  break (BI)", std::to_string(s.breaks));
  }
  if (s.gaps == 0) {
    line("gaps over 1s", "none");
  } else {
    line("gaps over 1s", std::to_string(s.gaps) + ", the longest " + format_duration(s.longest_gap.length) + " after " +
                             when(s.longest_gap.at));
    for (const Summary::Gap& g : s.first_gaps) line("  gap", format_duration(g.length) + " after " + when(g.at));
    // The count goes on after the list is full, so the difference is what the list leaves out.
    if (s.gaps > s.first_gaps.size()) line("  gap", "... " + std::to_string(s.gaps - s.first_gaps.size()) + " more");
  }
  if (s.characters > 0) {
    line("divisor", std::to_string(s.divisor) + " (" + rate_of(s.divisor) + ")");
    line("divisor changes", s.divisor_changes ? std::to_string(s.divisor_changes) : "none");
    for (const Summary::DivisorChange& c : s.first_changes)
      line("  change", when(c.at) + " to " + std::to_string(c.divisor) + " (" + rate_of(c.divisor) + ")");
    if (s.divisor_changes > s.first_changes.size())
      line("  change", "... " + std::to_string(s.divisor_changes - s.first_changes.size()) + " more");
  }
  line("batches of orvane (180 channels)", std::to_string(s.orvane_batches));
  line("batches of dunvel (32 channels)", std::to_string(s.dunvel_batches));
  if (s.header.version >= 2) line("blocks", std::to_string(s.blocks));
  if (!s.problem.empty()) line("note", s.problem);
}

int run_info(int argc, char** argv) {
  Arguments args = parse_arguments(argc, argv, {});
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.operands.empty()) throw ToolError{"info: no recording named (see filterrec info --help)"};
  // Becomes 2 once any file fails and stays so, even when later files are read well.
  int status = 0;
  bool first = true;
  for (const std::string& path : args.operands) {
    // Each file has its own try, so one that cannot be read does not keep the others from being
    // shown. The summary is complete before anything is printed, and a file that fails on the way
    // leaves no partial output.
    try {
      RecordingFile file(path);
      Summary s = summarize(file);
      if (!first) std::fputc('\n', stdout);
      first = false;
      print_summary(s, path, stdout);
    } catch (const ToolError& e) {
      if (e.status != 2) throw;  // interrupted: no further files
      // Puts the earlier summaries out before the message, which keeps the order when both streams
      // go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "filterrec: %s\n", vpc::one_line(e.message).c_str());
      status = 2;
    }
  }
  // ferror() is needed as well: a write that failed earlier, when the buffer filled, need not make
  // this last flush fail.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw ToolError{"cannot write standard output: " + std::string(std::strerror(errno))};
  return status;
}

}  // namespace filterrec
