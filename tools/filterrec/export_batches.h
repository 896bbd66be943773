// The batches of a recording whose times fall in [from, to), framed as a program frames
// them (history/batch_framer.h: the framing starts at the start of the recording, whatever
// `from` is), and the time of the last character read.
#pragma once
#include <limits>

#include "recording_file.h"

namespace filterrec {

constexpr Nanos kNoTime = std::numeric_limits<Nanos>::min();

class RangeReader {
 public:
  RangeReader(RecordingFile& file, int batch_len, Nanos from, Nanos to)
      : file_(file), framer_(batch_len), from_(from), to_(to) {}

  // The next batch in the range; false at the end of the recording or at the first
  // character at or after `to` (no later batch can fall in the range).
  bool next(Batch& b) {
    for (;;) {
      while (i_ < n_) {
        const Record& r = recs_[i_++];
        Nanos wall = file_.wall(r.time);
        last_ = wall;
        if (wall >= to_) {
          n_ = i_ = 0;
          done_ = true;
          return false;
        }
        if (framer_.add(r.c.data, r.c.errors) && wall >= from_) {
          b.wall = wall;
          b.data = framer_.batch();
          return true;
        }
      }
      if (done_ || !file_.next_block(recs_, n_)) {
        done_ = true;
        return false;
      }
      i_ = 0;
    }
  }
  // Reads to the end of the recording, or to `to`, without framing.
  void skip_rest() {
    while (!done_ && file_.next_block(recs_, n_)) {
      if (n_ == 0) continue;
      last_ = file_.wall(recs_[n_ - 1].time);
      if (last_ < to_) continue;
      size_t k = 0;
      while (file_.wall(recs_[k].time) < to_) ++k;
      last_ = file_.wall(recs_[k].time);
      done_ = true;
    }
    n_ = i_ = 0;
    done_ = true;
  }
  // The wall-clock time of the last character read: the end of the recording once next()
  // or skip_rest() has returned at its end, unless the range ended first; kNoTime when
  // the recording holds no character.
  Nanos last_wall() const { return last_; }
  // True when reading stopped at a character at or after `to`.
  bool reached_to() const { return done_ && last_ != kNoTime && last_ >= to_; }
  int batch_len() const { return framer_.batch_len(); }

 private:
  RecordingFile& file_;
  vpc::BatchFramer framer_;
  Nanos from_, to_;
  const Record* recs_ = nullptr;
  size_t n_ = 0, i_ = 0;
  bool done_ = false;
  Nanos last_ = kNoTime;
};

}  // namespace filterrec
