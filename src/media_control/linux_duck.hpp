#pragma once
// Lowering other applications' playback while the user dictates, and bringing
// it back afterwards. Runs on the media-control worker thread; every failure
// ends as a log line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_control/pause_snapshot.hpp"
#include "media_control/sound_tools.hpp"

namespace orvel::media_control {

inline constexpr float kDuckFactor = 0.15f;
// More than this many carried-over entries are not kept by a merge.
inline constexpr std::size_t kMaxMergedEntries = 32;

// Lowers every other application's stream to 15 % of its level and records
// what it lowered in the snapshot and the duck ledger.
void duck_other_audio(PauseSnapshot& snapshot);
// Restores what the snapshot lowered once; the ledger is left to the caller.
void unduck_other_audio(PauseSnapshot& snapshot);
// One restore pass; the number of streams whose volume command succeeded.
std::size_t restore_volumes(const std::vector<DuckedVolume>& entries);
// Re-applies the volumes until they hold (up to about 4 s); false when they
// did not settle or `abort` turned true.
bool restore_until_settled(const std::vector<DuckedVolume>& entries,
                           const std::function<bool()>& abort);

// A recorded entry prepared for matching against the current streams.
struct RestoreTarget {
    std::uint32_t index = kNoStreamIndex;
    std::uint32_t pid = 0;
    float original_volume = 1.0f;
    std::string app_name;
};

RestoreTarget restore_target(const DuckedVolume& entry, bool pipewire);
std::vector<RestoreTarget> restore_targets(const std::vector<DuckedVolume>& entries, bool pipewire);

// clamp(min(base, 1) * 0.15^step, 0, 1), step from 1 to 6.
float duck_ladder_level(float base, int step);
// Whether `volume` sits on one of the ladder steps below `base`.
bool at_duck_level(float volume, float base);

// The volume a stream's lowering starts from, given the earlier ledger
// entries; none when the stream already sits at a duck level without any
// record (held: never lowered, recorded or raised).
std::optional<float> duck_base_volume(const PulseSinkInput& stream,
                                      const std::vector<DuckedVolume>& earlier, bool pipewire);
// min(base, 1) * 0.15, clamped to 0..1.
float duck_target_volume(float base);

// Whether `pid` descends from `own` within eight parent steps, read from
// /proc/<pid>/status.
bool descends_from(std::uint32_t pid, std::uint32_t own);

bool is_us(std::string_view name);

// (stream index, volume to set) for each stream to restore.
std::vector<std::pair<std::uint32_t, float>> resolve_duck_restore(
    const std::vector<RestoreTarget>& targets, const std::vector<PulseSinkInput>& streams);
bool matching_still_quiet(const std::vector<RestoreTarget>& targets,
                          const std::vector<PulseSinkInput>& streams);
bool has_uncorked_restore_target(const std::vector<RestoreTarget>& targets,
                                 const std::vector<PulseSinkInput>& streams);
std::vector<DuckedVolume> unsettled_ducked_entries(const std::vector<DuckedVolume>& entries,
                                                   const std::vector<PulseSinkInput>& streams,
                                                   bool pipewire);

// What one settle poll saw.
struct SettlePoll {
    std::string_view settle_class;  // "volumes_restored", "corked_only", ...
    std::size_t rematch = 0;
    bool uncorked = false;
};
SettlePoll classify_settle_poll(const std::vector<RestoreTarget>& targets,
                                const std::vector<PulseSinkInput>& streams);

// Seconds with up to nine decimals, trailing zeros dropped: "1.625s", "4s".
std::string format_elapsed(std::chrono::nanoseconds elapsed);
void log_pulse_settle(std::string_view settle_class, bool settled, std::size_t entries,
                      std::size_t rematch, bool uncorked, std::chrono::nanoseconds elapsed,
                      bool timed_out);

namespace decision {

// The stream belongs to this program, judged by its application name or
// executable.
bool is_orvel_owned_sink(std::string_view app, std::string_view binary);
// The fresh entries, then the earlier ones no fresh entry re-recorded, while
// fewer than 32 entries are held.
std::vector<DuckedVolume> merge_unmatched_ledger_entries(const std::vector<DuckedVolume>& fresh,
                                                         const std::vector<DuckedVolume>& earlier);

}  // namespace decision
}  // namespace orvel::media_control
