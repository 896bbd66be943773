/*
 * Turns a frame into PNG bytes in memory through libpng's simplified API, and writes them out only
 * once the whole picture is made. An encoding error therefore reaches standard error before
 * anything is written to the output file.
 */
#include "screen/png_encoder.h"

#include <png.h>

#include <array>

#include "base/fd.h"

namespace vpc {

bool encode_png(const Frame& frame, std::vector<uint8_t>& png, std::string& error) {
  png.clear();
  std::array<png_color, 256> colormap{};
  for (size_t i = 0; i < 256; ++i) {
    const auto& e = frame.palette[i];
    colormap[i] = {widen_level(e[0]), widen_level(e[1]), widen_level(e[2])};
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = Frame::kWidth;
  image.height = Frame::kHeight;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 256;
  png_alloc_size_t size = 0;
  // A dry run that only sets `size`; it is a macro that takes the address of `image` itself.
  bool ok = png_image_write_get_memory_size(image, size, 0, frame.pixels.data(), Frame::kWidth, colormap.data()) != 0;
  if (ok) {
    png.resize(size);
    ok = png_image_write_to_memory(&image, png.data(), &size, 0, frame.pixels.data(), Frame::kWidth,
                                   colormap.data()) != 0;
    // `size` now holds the count libpng reported for the real write, so the buffer is cut to it.
    png.resize(size);
  }
  if (!ok) error = image.message;
  png_image_free(&image);
  return ok;
}

bool write_screenshot(const Frame& frame, OutputFile& out) {
  std::vector<uint8_t> png;
  std::string error;
  if (!encode_png(frame, png, error)) {
    std::string text = "virtual PC: PC_SCREENSHOT: cannot make the picture: " + error + "\n";
    write_all(2, text.data(), text.size());
    return false;
  }
  out.write(png.data(), png.size());
  return out.finish();
}

}  // namespace vpc
