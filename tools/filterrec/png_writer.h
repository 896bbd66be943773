// An 8-bit indexed PNG written row by row into an output, top row first, so that a picture
// of any width needs no more memory than a row.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

namespace filterrec {

using Rgb = std::array<uint8_t, 3>;

class PngWriter {
 public:
  // Throws ToolError. `palette`: 1 to 256 colours.
  PngWriter(OutputTarget& out, uint32_t width, uint32_t height, const std::vector<Rgb>& palette);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // `width` palette indices. Throws ToolError (also what the output throws).
  void row(const uint8_t* pixels);
  // After the last row: the image's end, then the output's finish().
  void finish();

 private:
  static void on_write(void* self, const uint8_t* data, size_t n);
  [[noreturn]] void failed();
  void destroy();

  OutputTarget& out_;
  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  std::string error_;     // why libpng gave up, or the output's own error
  int error_status_ = 2;
  bool output_failed_ = false;
};

}  // namespace filterrec
