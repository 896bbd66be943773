// filterrec render: a recording as one picture, time along x and the channels along y in
// the programs' own grey levels, with a time axis, a channel axis and a legend around it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/setting_error.h"
#include "commands.h"
#include "export_batches.h"
#include "screen/font.h"
#include "output.h"
#include "png_writer.h"
#include "recording_file.h"
#include "render_axis.h"

namespace filterrec {

namespace font = vpc::font;

namespace {

constexpr int kDefaultWidth = 1920;
constexpr int kMaxWidth = 1000000;
constexpr uint64_t kMaxBatchColumns = uint64_t(1) << 24;
// What the accumulators and the rows may take of the 64 MiB a render stays within; the
// reader's block, libpng, zlib and the rest take less than the other 20.
constexpr size_t kBudget = size_t(44) << 20;

constexpr char kHelp[] =
    "usage: filterrec render IN -o OUT.png [--program P] [--width W | --width batches]\n"
    "                        [--mean | --max] [--from WHEN] [--to WHEN] [--plain]\n"
    "\n"
    "The recording IN as one PNG picture: time from left to right, the channels from the\n"
    "bottom (channel 0) to the top, each value in the grey the programs draw it in (64\n"
    "levels: value v is level v / 4, as on their screen and in their screenshots).\n"
    "\n"
    "  -o, --output OUT  the picture (- for standard output), written beside OUT and put in\n"
    "                    its place at the end\n"
    "  --program P       frame as orvane (180 channels), dunvel (32) or N channels (1 to\n"
    "                    255); default: the program that made the recording\n"
    "  --width W         W columns (1 to 1000000; default 1920) from --from to --to, each\n"
    "                    standing for the same time and showing the batches whose times\n"
    "                    fall in it; a column without a batch is dark blue (0,0,112)\n"
    "  --width batches   a column a batch, in order, whatever time lies between them: the\n"
    "                    programs' own picture, unscaled (at most 16777216 batches)\n"
    "  --mean, --max     a column's value of a channel: the mean of its batches' values\n"
    "                    (rounded; the default) or the largest\n"
    "  --from WHEN       the left edge (default: the start of the recording)\n"
    "  --to WHEN         the right edge (default: its last character)\n"
    "  --plain           the plot alone: a pixel a column and a channel, no axes or legend\n"
    "\n"
    "Around the plot: the time (UTC) with ticks at round times of the clock and the date at\n"
    "the first label and wherever it changes (with --width batches a tick marks the first\n"
    "batch at or after its time), the channels, a bar of the greys from value 0 to 255, and\n"
    "the colour of no data.\n"
    "\n"
    "IN is read once for a numeric width with --to; else, and in bands of channels for\n"
    "pictures too wide to hold at once, more than once, so it has to be a file (- for\n"
    "standard input only when it is read once).\n"
    "WHEN: 2026-12-25T01:30:00Z (UTC, also with fractions of a second), 01:30 or 01:30:15\n"
    "(that time of day, UTC, at or after the start), or +1h30m, +90s, +2d (after the start).\n";

// The palette: the programs' 64 grey levels widened to 8 bits as their screenshots widen
// them, then the picture's own colours.
constexpr uint8_t kNoData = 64, kPaper = 65, kInk = 66;
constexpr Rgb kNoDataColour = {0, 0, 112};

// The order has to match the indices above: greys at 0 to 63, then kNoData, kPaper and kInk.
std::vector<Rgb> palette() {
  std::vector<Rgb> p;
  for (int v = 0; v < 64; ++v) {
    // The top two bits of the level fill the low ones, so the range reaches both ends: level 63
    // becomes 252 | 3 = 255, level 32 becomes 128 | 2 = 130.
    uint8_t g = uint8_t((v << 2) | (v >> 4));
    p.push_back({g, g, g});
  }
  p.push_back(kNoDataColour);
  p.push_back({255, 255, 255});
  p.push_back({0, 0, 0});
  return p;
}

// A channel's value as the programs draw it: one of 64 levels.
inline uint8_t level(unsigned value) { return uint8_t(value >> 2); }

// What is drawn around the plot, painted a row at a time.
class Decor {
 public:
  // Coordinates may lie partly outside the picture, as paint() clips them.
  void rect(int x, int y, int w, int h, uint8_t colour) { items_.push_back({x, y, w, h, colour, kRect, {}}); }
  void text(int x, int y, std::string s) {
    items_.push_back({x, y, font::text_width(s), font::kHeight, kInk, kText, std::move(s)});
  }
  // The 256 values left to right, as the plot draws them.
  void legend(int x, int y, int h) { items_.push_back({x, y, 256, h, 0, kLegend, {}}); }

  // Draws the part of each item that crosses picture row `y`. The caller fills the row first,
  // since pixels no item covers are left alone; items added later cover earlier ones, which the
  // frames behind the legend and the swatch rely on.
  void paint(int y, uint8_t* row, int width) const {
    for (const Item& it : items_) {
      if (y < it.y || y >= it.y + it.h) continue;
      int x0 = std::max(it.x, 0), x1 = std::min(it.x + it.w, width);
      if (it.kind == kRect) {
        if (x0 < x1) std::memset(row + x0, it.colour, size_t(x1 - x0));
      } else if (it.kind == kLegend) {
        // The legend is 256 pixels wide, so the offset from its left edge is the value itself.
        for (int x = x0; x < x1; ++x) row[x] = level(unsigned(x - it.x));
      } else {
        for (size_t i = 0; i < it.s.size(); ++i) {
          uint8_t bits = font::glyph_row(it.s[i], y - it.y);
          // Bit 0x10 of a glyph row is its leftmost pixel. Clipping is by pixel here, so a text
          // may be cut in the middle of a character.
          for (int b = 0; b < font::kWidth; ++b) {
            int x = it.x + int(i) * font::kAdvance + b;
            if ((bits & (0x10 >> b)) && x >= 0 && x < width) row[x] = it.colour;
          }
        }
      }
    }
  }

 private:
  enum Kind { kRect, kText, kLegend };
  // `colour` plays no part for a legend, and `s` is filled only for a text.
  struct Item {
    int x, y, w, h;
    uint8_t colour;
    Kind kind;
    std::string s;
  };
  std::vector<Item> items_;
};

// Where things stand in a picture with axes (all of it in pixels).
struct Layout {
  static constexpr int kLeft = 40, kTop = 18, kRight = 16, kGap = 6;
  int plot_w = 0, plot_h = 0;
  int left = 0, top = 0;      // the plot's top left corner
  int width = 0, height = 0;  // the picture's
  int ticks_y = 0, labels_y = 0, dates_y = 0, legend_y = 0;
  int swatch_x() const { return left + 256 + 30; }  // the colour of no data, right of the legend
};

constexpr char kNoDataText[] = "no data";

std::string program_name(int n) {
  if (n == 180) return "orvane";
  if (n == 32) return "dunvel";
  return std::to_string(n) + " channels";
}

// "45 s", "1.875 s", "250 ms", "2.5 min", "3 h".
std::string duration_text(double ns) {
  struct Unit {
    double ns;
    const char* name;
  };
  constexpr Unit kUnits[] = {{86400e9, "d"}, {3600e9, "h"}, {60e9, "min"}, {1e9, "s"}, {1e6, "ms"}, {1e3, "us"}};
  // Takes the largest unit that fits at least once: an hour over 1920 columns is 1.875e9 ns and
  // gives "1.875 s". Microseconds take whatever is smaller, so the loop always returns.
  for (const Unit& u : kUnits)
    if (ns >= u.ns || u.ns == 1e3) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.4g %s", ns / u.ns, u.name);
      return buf;
    }
  return "";
}

// The recording read once or more: the first pass reads the file already open.
class Source {
 public:
  Source(std::unique_ptr<RecordingFile> first, bool rereadable)
      : path_(first->path()), first_(std::move(first)), rereadable_(rereadable) {}
  // Starts the recording from its beginning again by opening it anew, except on the first call.
  // The reference holds only until the next call, which destroys the file behind it, so a reader
  // must not be used beyond its own pass.
  RecordingFile& pass() {
    if (passes_++ == 0) return *first_;
    first_.reset();
    current_ = std::make_unique<RecordingFile>(path_);
    return *current_;
  }
  int passes() const { return passes_; }
  // `passes` is the total, counting those already made. Callers ask before starting a pass, so
  // that a pipe is refused before its data is used up.
  void need(int passes, const std::string& why) const {
    if (passes > 1 && !rereadable_)
      throw ToolError{"render reads the recording " + std::to_string(passes) + " times " + why +
                      ": name it as a file, not standard input or a pipe"};
  }
  // What went wrong at the end of the last pass, if the recording ends early.
  const std::string& problem() const { return current_ ? current_->problem() : first_->problem(); }
  const std::string& path() const { return path_; }

 private:
  // Has to stay declared before first_: members are initialized in this order, and the path is
  // read from `first` before that is moved away.
  std::string path_;
  std::unique_ptr<RecordingFile> first_, current_;
  bool rereadable_;
  int passes_ = 0;
};

// The title, the frame around the plot, the channel axis and the legend.
void draw_frame(Decor& decor, const Layout& lay, int n, const std::string& title) {
  decor.text(lay.left, 5, title);
  // The frame around the plot.
  decor.rect(lay.left - 1, lay.top - 1, lay.plot_w + 2, 1, kInk);
  // One pixel below the plot's last row; the frame lies wholly outside the plot and hides no
  // channel.
  decor.rect(lay.left - 1, lay.top + lay.plot_h, lay.plot_w + 2, 1, kInk);
  decor.rect(lay.left - 1, lay.top - 1, 1, lay.plot_h + 2, kInk);
  decor.rect(lay.left + lay.plot_w, lay.top - 1, 1, lay.plot_h + 2, kInk);
  // The channel axis: 0, the last channel, and round channels between them that leave
  // room for their labels.
  constexpr int kChannelStep = 50;
  // With 180 channels this gives 0, 50, 100, 150 and 179. With 160, channel 150 is left out, being
  // only 9 rows from 159.
  std::vector<int> chans;
  for (int c = 0; c < n; c += kChannelStep)
    if (c == 0 || n - 1 - c >= 12) chans.push_back(c);
  if (n > 1) chans.push_back(n - 1);
  for (int c : chans) {
    // Rows count downwards and channels upwards, so channel n - 1 is on the plot's first row and
    // channel 0 on its last.
    int y = lay.top + (n - 1 - c);
    std::string s = std::to_string(c);
    decor.rect(lay.left - 4, y, 3, 1, kInk);
    decor.text(lay.left - 6 - font::text_width(s), y - font::kHeight / 2, s);
  }
  decor.text(2, lay.top + n / 2 - font::kHeight / 2, "ch");
  // The legend: the 64 greys over the values 0 to 255, and the colour of no data.
  decor.text(2, lay.legend_y + 1, "value");
  // A solid block a pixel larger on each side; the legend painted over it leaves a border, so this
  // has to be added first. The swatch below is made the same way.
  decor.rect(lay.left - 1, lay.legend_y - 1, 258, 10, kInk);
  decor.legend(lay.left, lay.legend_y, 8);
  for (int v : {0, 64, 128, 192, 255}) {
    std::string s = std::to_string(v);
    decor.rect(lay.left + v, lay.legend_y + 9, 1, 3, kInk);
    decor.text(lay.left + v - font::text_width(s) / 2, lay.legend_y + 13, s);
  }
  decor.rect(lay.swatch_x() - 1, lay.legend_y - 1, 14, 10, kInk);
  decor.rect(lay.swatch_x(), lay.legend_y, 12, 8, kNoData);
  decor.text(lay.swatch_x() + 16, lay.legend_y + 1, kNoDataText);
}

[[noreturn]] void after_end(Nanos from, Nanos end) {
  throw ToolError{
      "--from " + format_wall(from, 3) + " is after the end of the recording (" +
      (end == kNoTime ? std::string("it holds no character") : "its last character came at " + format_wall(end, 3)) +
      ")"};
}

}  // namespace

// Checks the arguments, scans the recording once where its extent is not given, lays out the
// picture, then reads the recording once for each band of channels. The bands go from the top
// channel down and each writes its rows before the next is read, so rows reach the PNG in order
// while only one band is held in memory. Failures leave as ToolError.
int run_render(int argc, char** argv) {
  Arguments args = parse_arguments(argc, argv,
                                   {{"--output", "-o"},
                                    {"--program"},
                                    {"--width"},
                                    {"--mean", nullptr, true},
                                    {"--max", nullptr, true},
                                    {"--from"},
                                    {"--to"},
                                    {"--plain", nullptr, true}});
  if (args.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.operands.size() != 1)
    throw ToolError{args.operands.empty() ? "render: name the recording (see filterrec render --help)"
                                          : "render draws one recording (see filterrec render --help)"};
  const std::string out_path = args.value("--output");
  if (out_path.empty()) throw ToolError{"render: name the picture with -o (see filterrec render --help)"};
  if (args.has("--mean") && args.has("--max")) throw ToolError{"render: --mean or --max, not both"};
  const bool use_max = args.has("--max"), plain = args.has("--plain");
  const bool per_batch = args.value("--width") == "batches";
  int width = kDefaultWidth;
  if (args.has("--width") && !per_batch) {
    const std::string& w = args.value("--width");
    // Seven digits are enough for 1000000 and keep stoi in range. Anything else becomes 0, which
    // the range check rejects.
    bool digits = !w.empty() && w.size() <= 7 && w.find_first_not_of("0123456789") == std::string::npos;
    width = digits ? std::stoi(w) : 0;
    if (width < 1 || width > kMaxWidth)
      throw ToolError{"--width: " + vpc::quoted(w) + " is neither a number of columns from 1 to " +
                      std::to_string(kMaxWidth) + " nor batches"};
  }

  const std::string in_path = args.operands[0];
  auto first = std::make_unique<RecordingFile>(in_path);
  struct stat st {};
  // Only a regular file can be opened again and read from the start; a named pipe has a path too,
  // but its data is gone once read.
  bool rereadable = in_path != "-" && ::stat(in_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const int n = parse_program(args.value("--program"), first->header());
  const Nanos start = first->wall(0);
  const Nanos from = args.has("--from") ? parse_when(args.value("--from"), start, "--from") : start;
  // kNever stands for an open end until a scan finds the last character; with --width batches it
  // stays.
  Nanos to = args.has("--to") ? parse_when(args.value("--to"), start, "--to") : vpc::kNever;
  if (from >= to) throw ToolError{"--from " + format_wall(from, 3) + " is not before --to " + format_wall(to, 3)};
  // Has to come before `first` is moved into the source, as it needs the input's id.
  OutputTarget out(out_path, {first->id()});
  Source source(std::move(first), rereadable);

  // What the picture spans: from a first pass over the recording where it is needed.
  uint64_t batches = 0;  // with --width batches: the columns
  Nanos first_batch = 0, last_batch = 0;
  if (per_batch) {
    // One pass to count the batches and at least one to draw them.
    source.need(2, "with --width batches");
    RangeReader scan(source.pass(), n, from, to);
    Batch b;
    while (scan.next(b)) {
      if (batches++ == 0) first_batch = b.wall;
      last_batch = b.wall;
    }
    if (batches == 0) {
      // Tells a --from beyond the recording from a range that merely holds no complete batch.
      if (!scan.reached_to() && from > scan.last_wall()) after_end(from, scan.last_wall());
      throw ToolError{"no batch of " + std::to_string(n) + " channels between " + format_wall(from, 3) + " and " +
                      (to == vpc::kNever ? std::string("the end") : format_wall(to, 3)) + ": nothing to draw"};
    }
    // This limit also keeps the column count within the int that the layout uses.
    if (batches > kMaxBatchColumns)
      throw ToolError{"--width batches: " + std::to_string(batches) + " batches are more columns than " +
                      std::to_string(kMaxBatchColumns) + ": choose a shorter time with --from and --to, or a width"};
  } else if (to == vpc::kNever) {
    source.need(2, "without --to (to find its end)");
    RangeReader scan(source.pass(), n, from, to);
    scan.skip_rest();
    if (scan.last_wall() == kNoTime || from > scan.last_wall()) after_end(from, scan.last_wall());
    // `to` is exclusive, so one nanosecond more takes in the last character. It also keeps the
    // span above zero when that character came exactly at `from`.
    to = scan.last_wall() + 1;
  }
  const uint64_t columns = per_batch ? batches : uint64_t(width);
  // Used only with a numeric width, where it is a divisor: it is above zero because `from` < `to`
  // was checked or `to` was set just above.
  const Nanos span = to - from;

  // The picture's layout.
  Layout lay;
  lay.plot_w = int(columns);
  lay.plot_h = n;
  Decor decor;
  std::string title;
  if (per_batch) {
    int digits = last_batch - first_batch >= 100 * vpc::kSecond ? 0 : 3;
    title = program_name(n) + ": a column a batch, " + std::to_string(batches) + " batches from " +
            time_label(first_batch, digits) + " to " + time_label(last_batch, digits) + " UTC";
  } else {
    int digits = span >= 100 * vpc::kSecond ? 0 : 3;
    title = program_name(n) + ": " + (use_max ? "max" : "mean") + " of " + duration_text(double(span) / double(width)) +
            " a column, from " + time_label(from, digits) + " to " + time_label(to, digits) + " UTC";
  }
  if (plain) {
    lay.width = lay.plot_w;
    lay.height = lay.plot_h;
  } else {
    lay.left = Layout::kLeft;
    lay.top = Layout::kTop;
    // The extra pixel steps over the frame's bottom line; each height below builds on the one
    // before.
    lay.ticks_y = lay.top + lay.plot_h + 1;
    lay.labels_y = lay.ticks_y + 6;
    lay.dates_y = lay.labels_y + font::kHeight + 2;
    lay.legend_y = lay.dates_y + font::kHeight + 12;
    lay.height = lay.legend_y + 10 + 4 + font::kHeight + Layout::kGap;
    // A narrow plot can be smaller than the legend or the title, so the widest of the three
    // decides.
    lay.width = std::max({lay.left + lay.plot_w + 1 + Layout::kRight,
                          lay.swatch_x() + 16 + font::text_width(kNoDataText) + Layout::kRight,
                          lay.left + font::text_width(title) + Layout::kRight});
    draw_frame(decor, lay, n, title);
  }

  // The time axis, once the ticks' places are known: labels that would run into the one
  // before them are left out, the date goes under the first label and wherever it changes.
  struct Tick {
    uint64_t x;
    Nanos t;
  };
  std::vector<Tick> ticks;
  Nanos step = 0;
  if (per_batch) {
    // The mean time between neighbouring columns stands in for the time a pixel. One batch, or
    // batches at a single time, leave the step 0 and the axis without ticks.
    if (batches > 1 && last_batch > first_batch)
      step = tick_step(double(last_batch - first_batch) / double(batches - 1));
  } else {
    step = tick_step(double(span) / double(width));
    // As t < to, x stays below the width. The product needs 128 bits: a day in nanoseconds times
    // 1000000 columns is 8.64e19, beyond 64 signed bits.
    for (Nanos t = first_tick(from, step); t < to; t += step)
      ticks.push_back({uint64_t((__int128(t - from) * width) / span), t});
  }
  // Turns the collected ticks into marks and labels. It has to run once, after the ticks are
  // complete and before the rows below the plot are painted.
  auto place_ticks = [&] {
    if (plain) return;
    // Far enough left that the first label passes the gap test even at x = 0.
    int last_label_end = -1000, last_date_end = -1000;
    std::string shown_date;
    for (const Tick& k : ticks) {
      int x = lay.left + int(k.x);
      // The mark is drawn even where the label is then left out.
      decor.rect(x, lay.ticks_y, 1, 4, kInk);
      std::string label = tick_label(k.t, step), date = date_label(k.t);
      bool with_date = shown_date.empty() || date != shown_date;
      int lw = font::text_width(label), dw = font::text_width(date);
      int lx = std::clamp(x - lw / 2, 0, lay.width - lw), dx = std::clamp(x - dw / 2, 0, lay.width - dw);
      // A label whose new date does not fit is dropped as a whole and shown_date stays as it was,
      // so the next label tries to show the date instead.
      if (lx < last_label_end + 8 || (with_date && dx < last_date_end + 8)) continue;
      decor.text(lx, lay.labels_y, label);
      last_label_end = lx + lw;
      if (with_date) {
        decor.text(dx, lay.dates_y, date);
        last_date_end = dx + dw;
        shown_date = date;
      }
    }
    // No tick got a label, so the full time of the left edge is written in their place.
    if (shown_date.empty()) decor.text(lay.left, lay.labels_y, time_label(per_batch ? first_batch : from, 3));
  };
  if (!per_batch) place_ticks();

  // The plot, a band of channels a pass: the accumulators of a pass take at most the budget.
  const size_t row_bytes = size_t(lay.width);
  // Bytes a channel takes in a pass: one a column for batches or the largest value, eight for the
  // sums of the mean.
  size_t per_channel = per_batch ? size_t(columns) : size_t(columns) * (use_max ? 1 : sizeof(uint64_t));
  // What a pass takes whatever its channels: two rows, and the batch counts with a numeric width.
  size_t fixed = 2 * row_bytes + (per_batch ? 0 : size_t(columns) * sizeof(uint64_t));
  // A plain mean of 1000000 columns leaves 36137344 bytes at 8000000 a channel: 4 channels a band,
  // so 45 passes for 180. At least one channel is taken even if the budget is already spent.
  int band = int(std::clamp<size_t>(kBudget > fixed ? (kBudget - fixed) / per_channel : 1, 1, size_t(n)));
  int bands = (n + band - 1) / band;
  // Passes already made count too: standard input works with --to and a single band, 0 + 1, but
  // not after a scan, 1 + 1.
  source.need(source.passes() + bands,
              "for a picture this wide (a band of " + std::to_string(band) + " channels a pass)");

  std::vector<uint8_t> row(row_bytes), cells;
  std::vector<uint64_t> sums, counts;
  std::unique_ptr<PngWriter> png;
  int y = 0;
  auto emit_decor_row = [&] {
    std::fill(row.begin(), row.end(), kPaper);
    decor.paint(y++, row.data(), lay.width);
    png->row(row.data());
  };
  // From the top channels down, because the PNG takes its top row first. The last band may hold
  // fewer channels.
  for (int hi = n; hi > 0; hi -= band) {
    const int lo = std::max(0, hi - band), k = hi - lo;
    RangeReader reader(source.pass(), n, from, to);
    Batch b;
    uint64_t seen = 0;
    if (per_batch) {
      // Here the cells lie channel by channel, so that each is a ready row. With a numeric width
      // they lie column by column, so that a batch updates neighbouring cells; the drawing below
      // has to index each the same way.
      cells.assign(size_t(k) * columns, 0);
      // With step 0 the next tick is kNever, which keeps the division by step below from being
      // reached.
      Nanos next_tick = step ? first_tick(first_batch, step) : vpc::kNever;
      // Stops at the counted columns, so batches added to the file since the scan are not drawn
      // and cannot run past the cells.
      while (seen < columns && reader.next(b)) {
        for (int c = 0; c < k; ++c) cells[size_t(c) * columns + seen] = b.data[lo + c];
        // Only the first band collects ticks, or they would repeat with each pass. After a gap the
        // latest tick time passed is taken: with a step of 10 s, a next tick at 10 s and a batch
        // at 37 s, 10 + 27 / 10 * 10 gives 30 s, and the next is 40 s.
        if (hi == n && b.wall >= next_tick) {
          Nanos at = next_tick + (b.wall - next_tick) / step * step;
          ticks.push_back({seen, at});
          next_tick = at + step;
        }
        ++seen;
      }
      // Fewer batches than the scan counted would leave columns without data.
      if (seen < columns) throw ToolError{vpc::quoted(source.path()) + " changed while it was read"};
    } else {
      if (use_max)
        cells.assign(size_t(k) * columns, 0);
      else
        sums.assign(size_t(k) * columns, 0);
      counts.assign(columns, 0);
      while (reader.next(b)) {
        // Relies on the reader keeping to times from `from` up to but not including `to`, which
        // puts the column within the width. Over an hour in 1920 columns, a batch at 1000 s falls
        // in column 533.
        size_t col = size_t((__int128(b.wall - from) * width) / span);
        ++counts[col];
        const uint8_t* d = b.data + lo;
        if (use_max) {
          uint8_t* m = &cells[col * size_t(k)];
          // Cells start at 0, so a largest value of 0 looks like an untouched cell; the counts
          // tell the two apart.
          for (int c = 0; c < k; ++c) m[c] = std::max(m[c], d[c]);
        } else {
          uint64_t* s = &sums[col * size_t(k)];
          for (int c = 0; c < k; ++c) s[c] += d[c];
        }
        ++seen;
      }
    }
    // The writer is made only after the first band is read, so the errors of that pass come before
    // any of the picture is written.
    if (!png) {
      // With a numeric width and --to no scan has checked --from, so it is checked here. A range
      // inside the recording that merely has no batch is still drawn, in the colour of no data.
      if (!per_batch && seen == 0 && !reader.reached_to() && from > reader.last_wall())
        after_end(from, reader.last_wall());
      // The batch ticks are complete only now. Their labels belong below the plot, so this is
      // still in time.
      if (per_batch) place_ticks();
      png = std::make_unique<PngWriter>(out, uint32_t(lay.width), uint32_t(lay.height), palette());
      while (y < lay.top) emit_decor_row();
    }
    // The row keeps its size from here on, so the pointer stays good while the row is refilled.
    uint8_t* plot = row.data() + lay.left;
    for (int c = hi - 1; c >= lo; --c) {
      // A plain picture has nothing beside the plot, which overwrites the whole row.
      if (!plain) {
        std::fill(row.begin(), row.end(), kPaper);
        decor.paint(y, row.data(), lay.width);
      }
      const int i = c - lo;
      if (per_batch) {
        const uint8_t* src = &cells[size_t(i) * columns];
        for (uint64_t x = 0; x < columns; ++x) plot[x] = level(src[x]);
      } else {
        for (uint64_t x = 0; x < columns; ++x) {
          // Half the count is added to round the mean: values 10 and 13 give (23 + 1) / 2 = 12,
          // level 3, where cutting off would give 11, level 2.
          uint64_t cnt = counts[x];
          if (cnt == 0)
            plot[x] = kNoData;
          else if (use_max)
            plot[x] = level(cells[x * size_t(k) + size_t(i)]);
          else
            plot[x] = level(unsigned((sums[x * size_t(k) + size_t(i)] + cnt / 2) / cnt));
        }
      }
      png->row(row.data());
      ++y;
    }
  }
  while (y < lay.height) emit_decor_row();
  // Finished before the problem is reported: a recording that ends early still gives a picture of
  // what could be read, with a warning and status 0.
  png->finish();
  if (!source.problem().empty())
    std::fputs(("filterrec: " + vpc::quoted(source.path()) + ": " + source.problem() + "\n").c_str(), stderr);
  return 0;
}

}  // namespace filterrec
