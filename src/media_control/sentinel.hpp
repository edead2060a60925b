#pragma once
// The file `media_pause_active` in the data directory marks that a media
// pause is in effect, so a start after a crash can tell that the last run
// ended in the middle of a dictation.
namespace orvel::media_control::sentinel {

void mark_active();
// A missing file or a failed removal is not worth a word.
void clear();
bool was_active();

}  // namespace orvel::media_control::sentinel
