// The screen as a picture: an 8-bit indexed PNG of 320x200 with the palette's 6-bit levels
// widened to 8 bits as (v << 2) | (v >> 4) (libpng's simplified writer).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/output_file.h"

#include "screen/screen.h"

namespace vpc {

// `frame` as that PNG, into `png`. False (and `error` says why) on failure.
bool encode_png(const Frame& frame, std::vector<uint8_t>& png, std::string& error);

// Writes `frame` into `out` as that PNG and finishes `out` (see base/output_file.h: a
// reader never sees part of a regular file, and a failure leaves the old one). False on
// failure, told on standard error.
bool write_screenshot(const Frame& frame, OutputFile& out);

}  // namespace vpc
