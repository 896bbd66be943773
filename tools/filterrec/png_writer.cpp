#include "png_writer.h"

#include <png.h>

#include <csetjmp>

#include "base/setting_error.h"

namespace filterrec {

namespace {

png_structp as_png(void* p) { return static_cast<png_structp>(p); }
png_infop as_info(void* p) { return static_cast<png_infop>(p); }

void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error->empty()) *error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

// libpng calls back into C++ here; what the output throws is kept and told once libpng has
// returned through its own error path (an exception must not cross libpng's frames).
void PngWriter::on_write(void* self, const uint8_t* data, size_t n) {
  auto* w = static_cast<PngWriter*>(self);
  try {
    w->out_.write(data, n);
  } catch (const ToolError& e) {
    w->error_ = e.message;
    w->error_status_ = e.status;
    w->output_failed_ = true;
    png_error(as_png(w->png_), "output failed");
  }
}

void PngWriter::failed() {
  if (output_failed_) throw ToolError{error_, error_status_};
  throw ToolError{"cannot make the PNG of " + vpc::quoted(out_.path()) + ": " + error_};
}

void PngWriter::destroy() {
  png_structp png = as_png(png_);
  png_infop info = as_info(info_);
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  png_ = info_ = nullptr;
}

PngWriter::PngWriter(OutputTarget& out, uint32_t width, uint32_t height, const std::vector<Rgb>& palette) : out_(out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, on_error, on_warning);
  png_ = png;
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  info_ = info;
  if (!info) {
    destroy();
    throw ToolError{"out of memory for the PNG encoder"};
  }
  png_color colours[256];
  int n = int(palette.size());
  for (int i = 0; i < n; ++i)
    colours[i] = png_color{palette[size_t(i)][0], palette[size_t(i)][1], palette[size_t(i)][2]};
  if (setjmp(png_jmpbuf(png))) {
    destroy();
    failed();
  }
  png_set_write_fn(
      png, this, [](png_structp p, png_bytep d, size_t k) { on_write(png_get_io_ptr(p), d, k); }, [](png_structp) {});
  // A one-column-a-batch picture of a long recording is wider than libpng's default limit.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, n);
  // No filter: none is kept from row to row, and palette pictures gain little from one.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  // Wide pictures of many rows are big: the faster end of zlib's range.
  png_set_compression_level(png, uint64_t(width) * height > (uint64_t(1) << 26) ? 1 : 6);
  png_write_info(png, info);
}

PngWriter::~PngWriter() { destroy(); }

void PngWriter::row(const uint8_t* pixels) {
  if (setjmp(png_jmpbuf(as_png(png_)))) failed();
  png_write_row(as_png(png_), pixels);
}

void PngWriter::finish() {
  if (setjmp(png_jmpbuf(as_png(png_)))) failed();
  png_write_end(as_png(png_), as_info(info_));
  out_.finish();
}

}  // namespace filterrec
