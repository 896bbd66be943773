// `pty:LINK`: a new pseudo-terminal whose other end is linked at LINK, so that any program
// can be the device: what it writes there arrives on the UART at the line rate, and what
// the UART sends can be read there. A pty has no modem lines and no line errors.
//
// The line keeps the other end open itself, so that the device program may come and go
// without the pty hanging up. LINK is removed again on every way out (when it still points
// at this pty).
#pragma once
#include "lines/stream_line.h"

namespace vpc {

class PtyLine final : public StreamLine {
 public:
  // Throws SettingError (as `setting`) when no pty can be had or LINK cannot be made;
  // an existing LINK that is not a symlink is left alone.
  PtyLine(const std::string& link, const std::string& setting, NoteSink notes);
  ~PtyLine() override;

  std::string describe() const override { return "pty:" + link_; }
  LineState state() const override { return stream_open() ? LineState::open : LineState::failed; }
  const std::string& slave_name() const { return slave_name_; }

 protected:
  void on_closed(Nanos now) override;

 private:
  std::string link_;
  std::string slave_name_;
  FileDescriptor slave_;
};

// A pty for the tools as well: the master side, raw, and the name of the other end.
// Returns false with `error` set.
bool open_raw_pty(FileDescriptor& master, std::string& slave_name, std::string& error);

// Links `link` at `target`, replacing a symlink but no other file. False with `error`.
bool make_link(const std::string& link, const std::string& target, std::string& error);
// Removes `link` if it is a symlink that still points at `target`.
void remove_link(const std::string& link, const std::string& target);

}  // namespace vpc
