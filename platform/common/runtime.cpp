// The run-time library subset, the same on both platforms: formatted output, number
// conversion and the letter-case-blind compare.
#include "pc/runtime.h"

#include <cstdarg>

#include "console.h"

namespace {

// Gathers characters so that console_write() gets them in runs of up to 128. There is no
// destructor to flush, so whoever owns one must call flush() before it goes. total() counts the
// characters put, flushed or not.
class Output {
 public:
  void put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
    ++total_;
  }
  void flush() {
    if (n_) console_write(buf_, n_);
    n_ = 0;
  }
  int total() const { return total_; }

 private:
  char buf_[128];
  uint16_t n_ = 0;
  int total_ = 0;
};

// Text longer than `width` is written whole, never cut. Padding on the right is always spaces, so
// a left-aligned number ignores the '0' flag.
void put_padded(Output& out, const char* text, int len, int width, bool left, char fill) {
  if (!left && fill == '0' && len > 0 && text[0] == '-') {  // "-0042": the sign goes first
    out.put('-');
    ++text;
    --len;
    // The sign uses up one column: -42 at width 5 leaves len 2 and width 4, so two zeros follow
    // it.
    --width;
  }
  if (!left)
    for (int i = len; i < width; ++i) out.put(fill);
  for (int i = 0; i < len; ++i) out.put(text[i]);
  if (left)
    for (int i = len; i < width; ++i) out.put(' ');
}

// Writes the digits backwards from `end`, lowest first, with no terminator; the text starts at end
// - len. The loop tests at the bottom so that 0 still gives one digit.
int format_unsigned(char* end, uint32_t v, uint32_t base) {
  int len = 0;
  do {
    uint32_t d = v % base;
    *--end = char(d < 10 ? '0' + d : 'a' + d - 10);
    v /= base;
    ++len;
  } while (v);
  return len;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Output out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    bool left = false;
    char fill = ' ';
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        fill = '0';
      else
        break;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // Room for the ten digits of 4294967295 and a sign.
    char digits[12];
    char* end = digits + sizeof digits;
    switch (*p) {
      case 'd': {
        int v = va_arg(args, int);
        // Negated as unsigned, because -2147483648 has no positive counterpart in int.
        uint32_t mag = v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
        int len = format_unsigned(end, mag, 10);
        if (v < 0) {
          *(end - len - 1) = '-';
          ++len;
        }
        put_padded(out, end - len, len, width, left, fill);
        break;
      }
      case 'u':
      case 'x': {
        uint32_t v = uint32_t(va_arg(args, unsigned));
        int len = format_unsigned(end, v, *p == 'x' ? 16 : 10);
        put_padded(out, end - len, len, width, left, fill);
        break;
      }
      case 'c': {
        char c = char(va_arg(args, int));
        put_padded(out, &c, 1, width, left, ' ');
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        int len = 0;
        while (s[len]) ++len;
        put_padded(out, s, len, width, left, ' ');
        break;
      }
      case '%':
        out.put('%');
        break;
      case '\0':  // a lone '%' at the end
        // Steps back so that the loop's ++p lands on the terminator and ends there.
        --p;
        break;
      default:  // an unknown conversion is shown as it stands
        out.put('%');
        out.put(*p);
        break;
    }
  }
  va_end(args);
  out.flush();
  return out.total();
}

// Returns 1 after a conversion, 0 for another format or no digits, and -1 when the input ends
// before anything but white space. `*out` is written only when 1 is returned.
int16_t sscanf(const char* s, const char* format, int16_t* out) {
  uint32_t base;
  if (format[0] == '%' && format[1] == 'x' && format[2] == '\0')
    base = 16;
  else if (format[0] == '%' && format[1] == 'd' && format[2] == '\0')
    base = 10;
  else
    return 0;  // only one "%x" or one "%d" is offered

  const char* p = s;
  while (is_space(*p)) ++p;
  if (*p == '\0') return -1;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // The prefix counts only when a hex digit follows it; otherwise "0x" reads as the number 0 and
  // stops at the 'x'.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) >= 0) p += 2;
  uint32_t value = 0;
  int digits = 0;
  // An overlong number wraps instead of failing, and only its low 16 bits are kept: "70000" gives
  // 4464.
  for (int d; (d = digit_value(*p)) >= 0 && uint32_t(d) < base; ++p, ++digits) value = value * base + uint32_t(d);
  if (digits == 0) return 0;
  if (negative) value = uint32_t(0) - value;
  *out = int16_t(uint16_t(value & 0xFFFF));
  return 1;
}

int16_t stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = upper(*a), cb = upper(*b);
    // Compared as unsigned bytes, so characters from 80h up sort after ASCII.
    if (ca != cb) return int16_t(uint8_t(ca) - uint8_t(cb));
    if (ca == '\0') return 0;
  }
}
