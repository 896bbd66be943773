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
  RangeReader(RecordingFile& file, int batch_len, Nanos from, Nanos to) : file_(file), framer_(batch_len), to_(to) {
    // The range in times of the recording, as the records hold them.
    Nanos start = file.wall(0);
    if (from == kNoTime || __builtin_sub_overflow(from, start, &from_rec_)) from_rec_ = kNoTime;
    if (to == vpc::kNever || __builtin_sub_overflow(to, start, &to_rec_)) to_rec_ = vpc::kNever;
  }

  // The next batch in the range; false at the end of the recording or at the first
  // character at or after `to` (no later batch can fall in the range).
  bool next(Batch& b) {
    for (;;) {
      const Record* recs = recs_;
      for (size_t i = i_, n = n_; i < n;) {
        const Record& r = recs[i++];
        if (r.time >= to_rec_) {
          last_ = file_.wall(r.time);
          return stop();
        }
        if (framer_.add(r.c.data, r.c.errors) && r.time >= from_rec_) {
          i_ = i;
          b.wall = last_ = file_.wall(r.time);
          b.data = framer_.batch();
          return true;
        }
      }
      if (n_ > 0) last_ = file_.wall(recs_[n_ - 1].time);
      if (done_ || !file_.next_block(recs_, n_)) return stop();
      i_ = 0;
    }
  }
  // Reads to the end of the recording, or to `to`, without framing.
  void skip_rest() {
    if (i_ < n_) last_ = file_.wall(recs_[n_ - 1].time);
    while (!done_ && file_.next_block(recs_, n_)) {
      if (n_ == 0) continue;
      last_ = file_.wall(recs_[n_ - 1].time);
      if (recs_[n_ - 1].time < to_rec_) continue;
      size_t k = 0;
      while (recs_[k].time < to_rec_) ++k;
      last_ = file_.wall(recs_[k].time);
      done_ = true;
    }
    stop();
  }
  // The wall-clock time of the last character read: the end of the recording once next()
  // or skip_rest() has returned at its end, unless the range ended first; kNoTime when
  // the recording holds no character.
  Nanos last_wall() const { return last_; }
  // True when reading stopped at a character at or after `to`.
  bool reached_to() const { return last_ != kNoTime && last_ >= to_; }
  int batch_len() const { return framer_.batch_len(); }

 private:
  bool stop() {
    n_ = i_ = 0;
    done_ = true;
    return false;
  }
  RecordingFile& file_;
  vpc::BatchFramer framer_;
  Nanos to_, from_rec_ = kNoTime, to_rec_ = vpc::kNever;
  const Record* recs_ = nullptr;
  size_t n_ = 0, i_ = 0;
  bool done_ = false;
  Nanos last_ = kNoTime;
};

}  // namespace filterrec
