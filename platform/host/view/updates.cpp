/*
 * Builds the JSON text that a browser is sent: one function turns the difference between two
 * frames into rectangles of colour indices, the other turns the port status into one flat object.
 * Binary data goes through base64 and free text through json_string, so no raw control character
 * or broken UTF-8 reaches the output. Nothing is remembered between calls; the caller keeps track
 * of the frame the browser has.
 */
#include "view/updates.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vpc {

std::string base64(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Three bytes fill 24 bits, which are cut into four 6-bit digits; absent bytes count as zero
    // and their digits become '='. The single byte 0x4D gives v = 0x4D0000, digits 19 and 16, and
    // so "TQ==".
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < size ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < size ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string frame_update_json(const Frame* from, const Frame& to, const FrameChanges* changes) {
  std::vector<Rect> rects = !from   ? std::vector<Rect>{{0, 0, Frame::kWidth, Frame::kHeight}}
                            : changes ? changed_rects(*from, to, *changes)
                                      : changed_rects(*from, to);
  bool palette = !from || from->palette != to.palette;
  // A change of palette or mode alone still makes an update, with an empty rects list; the empty
  // string means there is nothing to send.
  if (from && rects.empty() && !palette && from->graphics == to.graphics) return {};

  std::string json = std::string("{\"graphics\":") + (to.graphics ? "true" : "false");
  if (palette) {
    uint8_t levels[256 * 3];
    for (size_t i = 0; i < 256; ++i)
      for (size_t c = 0; c < 3; ++c) levels[i * 3 + c] = widen_level(to.palette[i][c]);
    json += ",\"palette\":\"" + base64(levels, sizeof levels) + "\"";
  }
  json += ",\"rects\":[";
  std::vector<uint8_t> indices;
  for (size_t r = 0; r < rects.size(); ++r) {
    const Rect& k = rects[r];
    indices.clear();
    for (int y = k.y; y < k.y + k.h; ++y) {
      const uint8_t* row = &to.pixels[size_t(y) * Frame::kWidth + size_t(k.x)];
      indices.insert(indices.end(), row, row + k.w);
    }
    if (r) json += ',';
    json += "[" + std::to_string(k.x) + "," + std::to_string(k.y) + "," + std::to_string(k.w) + "," +
            std::to_string(k.h) + ",\"" + base64(indices.data(), indices.size()) + "\"]";
  }
  return json + "]}";
}

namespace {

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0.
size_t utf8_length(const std::string& s, size_t i) {
  // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the end
  // of the string counts as malformed.
  auto byte = [&](size_t k) { return k < s.size() ? uint8_t(s[k]) : uint8_t(0); };
  uint8_t b = byte(i);
  auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    uint8_t b1 = byte(i + 1);
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return 0;  // overlong, surrogate
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    uint8_t b1 = byte(i + 1);
    if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return 0;  // overlong, beyond U+10FFFF
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = uint8_t(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c >= 0x80) {
      size_t n = utf8_length(s, i);
      if (n == 0) {
        // Only one byte is given up, so a good character after it survives: the bytes E2 82 41
        // come out as two replacements and then A.
        out += "\\ufffd";
        ++i;
        continue;
      }
      out.append(s, i, n);
      i += n;
      continue;
    } else {
      out += char(c);
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace

// Room for the fullest status line; the page wraps what does not fit its width.
constexpr size_t kStatusTextWidth = 200;

std::string status_json(const PortStatus& s) {
  // Each number brings its own leading comma, so it can only follow another member.
  auto number = [](const char* name, uint64_t v) { return std::string(",\"") + name + "\":" + std::to_string(v); };
  char gives[32];
  std::snprintf(gives, sizeof gives, "%.2f", columns_the_line_gives(s));
  // A negative batch_len is sent as 0; cast straight to uint64_t it would wrap to a huge number.
  return "{\"program\":" + json_string(s.program) + ",\"port\":" + json_string(s.port) +
         ",\"line\":" + json_string(s.line) + ",\"state\":" + json_string(state_text(s.state)) +
         ",\"note\":" + json_string(s.note) + number("bytes", s.bytes) +
         number("bytes_per_second", s.bytes_per_second) + number("overrun", s.overrun) +
         number("parity", s.parity) + number("framing", s.framing) + number("breaks", s.breaks) +
         number("batch_len", uint64_t(s.batch_len > 0 ? s.batch_len : 0)) + number("columns", s.columns) +
         number("columns_per_second", s.columns_per_second) + ",\"columns_the_line_gives\":" + gives +
         ",\"text\":" + json_string(status_line(s, kStatusTextWidth)) + "}";
}

}  // namespace vpc
