#pragma once
// `media_duck_ledger.json` in the data directory: every stream lowered for a
// dictation with the volume it must get back, kept on disk so a crashed run's
// lowering is undone at the next start. No operation reports a failure. The
// file is always replaced whole. One that does not parse reads as empty and
// is moved aside (`kUnreadableSuffix`); one that cannot be read or is of
// another version reads as empty and stays.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "media_control/pause_snapshot.hpp"

namespace orvel::media_control::duck_ledger {

inline constexpr const char* kFileName = "media_duck_ledger.json";
inline constexpr const char* kUnreadableSuffix = ".unreadable";

// An empty list removes the file instead.
void write(const std::vector<DuckedVolume>& entries);
std::vector<DuckedVolume> load();
void clear();

// The file's text for these entries (version 1, two-space indentation).
std::string serialize(const std::vector<DuckedVolume>& entries);
struct Parsed {
    std::uint32_t version = 0;
    std::vector<DuckedVolume> entries;
};
// Reads a ledger's text; the version is left to the caller.
Result<Parsed> parse(std::string_view text);

}  // namespace orvel::media_control::duck_ledger
