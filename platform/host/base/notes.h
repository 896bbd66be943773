// Notes the virtual PC leaves for the user on standard error, one line each. Written to a
// file or a pipe (an unattended run, its log) each carries the wall-clock time (UTC) in
// front; to a terminal, or to the systemd journal (JOURNAL_STREAM names standard error),
// which keep their own times, it does not.
#pragma once
#include <string>

namespace vpc {

// One note, made one line of text. Any thread.
void write_note(const std::string& text);
// The prefix a note gets here ("2026-12-25T01:02:03Z " or empty).
std::string note_prefix();

}  // namespace vpc
