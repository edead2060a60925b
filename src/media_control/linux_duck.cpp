/*
 * Lowers other programs' audio streams for a dictation and gives them their volumes back. Ducking
 * lists the streams, works out each one's normal volume, lowers it and records that volume in the
 * ledger and the snapshot. Restoring maps the records back to live streams, first by index and
 * then by process or name, because a player may reopen its stream. The volume tests share one
 * ladder of levels, reached by applying the duck factor once or more, which tells a lowered stream
 * from one changed since. The settle loop repeats the restore until the volumes hold.
 */
#include "media_control/linux_duck.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/text.hpp"
#include "log/log.hpp"
#include "media_control/duck_ledger.hpp"

namespace orvel::media_control {
namespace {

constexpr std::string_view kLinuxDuckLog = "orvel_voice::media_control::linux_duck";

constexpr float kUnchanged = 0.02f;
constexpr float kFirstStep = 0.08f;
constexpr float kDeeperStep = 0.01f;
constexpr float kZero = 0.001f;
constexpr int kMaxAncestrySteps = 8;
constexpr auto kPollSleep = std::chrono::milliseconds(80);
constexpr auto kSettleMinimum = std::chrono::milliseconds(1500);
constexpr auto kSettleLimit = std::chrono::seconds(4);
constexpr int kStablePolls = 3;

bool name_matches(std::string_view name, const PulseSinkInput& s) {
    // An empty name matches nothing; otherwise two nameless streams would pass for the same
    // program.
    return !name.empty() &&
           (text::eq_ignore_ascii_case(name, s.app) || text::eq_ignore_ascii_case(name, s.binary));
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

// The "PPid:" value of one /proc status file; none when unreadable.
std::optional<std::uint32_t> parent_pid(std::uint32_t pid) {
    auto status = read_text_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    for (auto line : text::split_lines(*status)) {
        if (line.size() >= 5 && line.starts_with("PPid:"))
            return parse_u32_decimal(text::trim(line.substr(5)));
    }
    return std::nullopt;
}

std::uint32_t own_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

void log_own_skip(const PulseSinkInput& s) {
    log::debug(kLinuxDuckLog, "Pulse duck skip own audio: index={} pid={} name={}", s.index, s.pid,
               s.app);
}

bool abort_requested(const std::function<bool()>& abort) {
    if (abort && abort()) {
        log::debug(kLinuxDuckLog, "Pulse unduck: aborting settle poll due to new dictation pause");
        return true;
    }
    return false;
}

}  // namespace

RestoreTarget restore_target(const DuckedVolume& e, bool pipewire) {
    return {ledger_stream_index(e.session_id, pipewire), e.pid, e.original_volume, e.app_name};
}

std::vector<RestoreTarget> restore_targets(const std::vector<DuckedVolume>& entries,
                                           bool pipewire) {
    std::vector<RestoreTarget> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back(restore_target(e, pipewire));
    return out;
}

// Applies the duck factor once per step to the base, which is first cut to full volume: a base of
// 1.4 has the same levels as 1.0.
float duck_ladder_level(float base, int step) {
    float level = std::min(base, 1.0f);
    for (int k = 0; k < step; ++k) level *= kDuckFactor;
    return std::clamp(level, 0.0f, 1.0f);
}

// Asks whether a volume looks like the result of ducking from this base. The first level accepts
// anything less than 0.08 away; levels two to six must be hit within 0.01, and a silent stream is
// not tested against them.
bool at_duck_level(float v, float base) {
    if (std::fabs(v - duck_ladder_level(base, 1)) < kFirstStep) return true;
    if (v <= 0.0f) return false;
    for (int k = 2; k <= 6; ++k)
        if (std::fabs(v - duck_ladder_level(base, k)) <= kDeeperStep) return true;
    return false;
}

std::optional<float> duck_base_volume(const PulseSinkInput& s,
                                      const std::vector<DuckedVolume>& earlier, bool pipewire) {
    const float v = s.volume;
    const float u = std::clamp(v, 0.0f, 1.5f);
    std::optional<float> best;
    for (const auto& e : earlier) {
        const bool matches = ledger_stream_index(e.session_id, pipewire) == s.index ||
                             e.pid == s.pid || name_matches(e.app_name, s);
        // Of several matching entries the loudest wins, so a value recorded while the stream was
        // already lowered does not replace its real one.
        if (matches && (!best || e.original_volume > *best)) best = e.original_volume;
    }
    if (!best) {
        // With no record, a volume that fits the ladder from 1.0 may be a leftover duck; lowering
        // it again would record the low value as normal.
        if (at_duck_level(v, 1.0f)) return std::nullopt;
        return u;
    }
    const float b = *best;
    if (b > u + kUnchanged) return std::clamp(b, 0.0f, 1.5f);
    if (b <= kZero || std::fabs(u - b) <= kUnchanged) return u;
    if (at_duck_level(u, b)) return std::clamp(b, 0.0f, 1.5f);
    return u;
}

float duck_target_volume(float base) {
    return std::clamp(std::min(base, 1.0f) * kDuckFactor, 0.0f, 1.0f);
}

// Walks up the parent chain for at most eight steps: with 300 started by 200 and 200 by own
// process 100, the second step gives true. A chain that cannot be read gives false.
bool descends_from(std::uint32_t pid, std::uint32_t own) {
    std::uint32_t p = pid;
    for (int step = 0; step < kMaxAncestrySteps; ++step) {
        auto parent = parent_pid(p);
        if (!parent) return false;
        // Tested before the stop at 0 and 1, so it also holds when this process itself has pid 1,
        // as in a container.
        if (*parent == own) return true;
        if (*parent == 0 || *parent == 1) return false;
        p = *parent;
    }
    return false;
}

// Compares the bare name first, without an extension, then looks for path fragments in the
// lower-cased text. "Orvel.exe" and "/opt/orvel/orvel" are ours, "orvel-player" is not.
bool is_us(std::string_view name) {
    const std::string_view trimmed = text::trim(name);
    std::string_view stem = trimmed;
    if (stem.ends_with(".exe") || stem.ends_with(".EXE")) stem.remove_suffix(4);
    if (text::eq_ignore_ascii_case(stem, "orvel") ||
        text::eq_ignore_ascii_case(stem, "orvel-voice"))
        return true;
    const std::string lower = text::to_ascii_lower(trimmed);
    for (std::string_view needle :
         {"\\orvel\\orvel", "/orvel/orvel", "\\orvel-voice\\", "/orvel-voice/"})
        if (lower.find(needle) != std::string::npos) return true;
    return false;
}

namespace decision {

bool is_orvel_owned_sink(std::string_view app, std::string_view binary) {
    return is_us(app) || is_us(binary);
}

// Adds to the fresh records the earlier ones that describe no stream already in the list, so a
// volume owed to a stream that is gone for now is not forgotten. Empty ids, pid 0 and empty names
// match nothing.
std::vector<DuckedVolume> merge_unmatched_ledger_entries(const std::vector<DuckedVolume>& fresh,
                                                         const std::vector<DuckedVolume>& earlier) {
    std::vector<DuckedVolume> out = fresh;
    for (const auto& e : earlier) {
        if (out.size() >= kMaxMergedEntries) break;
        const bool recorded = std::any_of(out.begin(), out.end(), [&](const DuckedVolume& r) {
            return (!r.session_id.empty() && r.session_id == e.session_id) ||
                   (r.pid != 0 && r.pid == e.pid) ||
                   (!r.app_name.empty() && !e.app_name.empty() &&
                    text::eq_ignore_ascii_case(r.app_name, e.app_name));
        });
        if (!recorded) out.push_back(e);
    }
    return out;
}

}  // namespace decision

// Pairs live streams with the volumes they should get, at most one per stream. All index matches
// are settled before any search by identity, so a match by name cannot take a stream that another
// target names directly.
std::vector<std::pair<std::uint32_t, float>> resolve_duck_restore(
    const std::vector<RestoreTarget>& targets, const std::vector<PulseSinkInput>& streams) {
    std::set<std::uint32_t> claimed;
    std::vector<std::pair<std::uint32_t, float>> out;
    for (const auto& t : targets) {
        auto it = std::find_if(streams.begin(), streams.end(),
                               [&](const PulseSinkInput& s) { return s.index == t.index; });
        if (it != streams.end() && claimed.insert(it->index).second)
            out.emplace_back(it->index, t.original_volume);
    }
    if (streams.empty()) return out;
    for (const auto& t : targets) {
        for (const auto& s : streams) {
            if (claimed.contains(s.index)) continue;
            const bool by_name = name_matches(t.app_name, s);
            const bool identity = t.pid == 0 ? by_name : (by_name || s.pid == t.pid);
            if (!identity) continue;
            const float b = t.original_volume;
            if (b <= kZero) continue;
            if (std::fabs(s.volume - b) <= kUnchanged) continue;
            // An identity match is weaker than an index, so the stream must also look ducked from
            // this base. The loop goes on after a match, since one program may own several lowered
            // streams.
            if (!at_duck_level(s.volume, b)) continue;
            claimed.insert(s.index);
            out.emplace_back(s.index, b);
        }
    }
    return out;
}

bool matching_still_quiet(const std::vector<RestoreTarget>& targets,
                          const std::vector<PulseSinkInput>& streams) {
    for (const auto& [index, v] : resolve_duck_restore(targets, streams)) {
        auto it = std::find_if(streams.begin(), streams.end(),
                               [&](const PulseSinkInput& s) { return s.index == index; });
        if (it == streams.end()) continue;
        // Index matches are resolved whatever their volume is, so each pair is compared again
        // here: a target of 0.80 with a live 0.79 is not quiet any more.
        if (v > kZero && std::fabs(it->volume - v) > kUnchanged && at_duck_level(it->volume, v))
            return true;
    }
    return false;
}

// Every target needs at least one matching stream that is not corked; a single target without one
// makes the answer false. An empty target list is refused first, as all_of would call it true.
bool has_uncorked_restore_target(const std::vector<RestoreTarget>& targets,
                                 const std::vector<PulseSinkInput>& streams) {
    if (targets.empty() || streams.empty()) return false;
    return std::all_of(targets.begin(), targets.end(), [&](const RestoreTarget& t) {
        return std::any_of(streams.begin(), streams.end(), [&](const PulseSinkInput& s) {
            return !s.corked && (s.index == t.index || (t.pid != 0 && s.pid == t.pid) ||
                                 name_matches(t.app_name, s));
        });
    });
}

std::vector<DuckedVolume> unsettled_ducked_entries(const std::vector<DuckedVolume>& entries,
                                                   const std::vector<PulseSinkInput>& streams,
                                                   bool pipewire) {
    std::vector<DuckedVolume> out;
    for (const auto& e : entries) {
        const std::vector<RestoreTarget> one{restore_target(e, pipewire)};
        if (matching_still_quiet(one, streams) || !has_uncorked_restore_target(one, streams))
            out.push_back(e);
    }
    return out;
}

// The order of the tests matters: a stream that is still lowered outweighs everything else, then
// comes the case where nothing resolves, and the good class needs an uncorked stream for each
// target.
SettlePoll classify_settle_poll(const std::vector<RestoreTarget>& targets,
                                const std::vector<PulseSinkInput>& streams) {
    SettlePoll poll;
    poll.rematch = resolve_duck_restore(targets, streams).size();
    poll.uncorked = has_uncorked_restore_target(targets, streams);
    if (matching_still_quiet(targets, streams))
        poll.settle_class = "still_quiet";
    else if (poll.rematch == 0)
        poll.settle_class = "empty_rematch";
    else if (poll.uncorked)
        poll.settle_class = "volumes_restored";
    else
        poll.settle_class = "corked_only";
    return poll;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    const auto ns = std::max<std::int64_t>(elapsed.count(), 0);
    std::string out = std::to_string(ns / 1'000'000'000);
    if (const auto frac = ns % 1'000'000'000; frac != 0) {
        char buf[16];
        // Padding to nine digits keeps the leading zeros: 1,080,000,000 ns has the fraction
        // "080000000", which is cut to "08" and gives "1.08s". A fraction of zero is skipped
        // above, as it would leave a bare point.
        std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(frac));
        std::string digits(buf);
        digits.erase(digits.find_last_not_of('0') + 1);
        out += "." + digits;
    }
    return out + "s";
}

void log_pulse_settle(std::string_view settle_class, bool settled, std::size_t entries,
                      std::size_t rematch, bool uncorked, std::chrono::nanoseconds elapsed,
                      bool timed_out) {
    const auto line = fmt::format(
        "Pulse unduck: class={} ducked={} rematch={} uncorked={} after {}{}; {}", settle_class,
        entries, rematch, uncorked, format_elapsed(elapsed), timed_out ? " timeout" : "",
        settled ? "clearing duck ledger" : "leaving duck ledger");
    if (settled && settle_class == "volumes_restored")
        log::info(kLinuxDuckLog, "{}", line);
    else
        log::warn(kLinuxDuckLog, "{}", line);
}

void duck_other_audio(PauseSnapshot& snapshot) {
    const std::vector<DuckedVolume> earlier = duck_ledger::load();
    // Volumes an earlier duck still owes are put back before the streams are listed, so the list
    // shows them at their normal level where that worked.
    if (!earlier.empty()) restore_volumes(earlier);

    auto streams = list_sink_inputs();
    if (!streams) {
        log::warn(kLinuxDuckLog, "Failed to quiet other apps: {}", streams.error().to_string());
        return;
    }
    const bool pipewire = backend_is_pipewire();
    const std::uint32_t own = own_pid();
    std::vector<DuckedVolume> fresh;
    for (const auto& s : *streams) {
        if (s.mute) continue;
        if (decision::is_orvel_owned_sink(s.app, s.binary)) {
            log_own_skip(s);
            continue;
        }
        if (s.pid == 0 || s.pid == own) {
            log::debug(kLinuxDuckLog, "Pulse duck skip: index={} pid={}", s.index, s.pid);
            continue;
        }
        if (descends_from(s.pid, own)) {
            log_own_skip(s);
            continue;
        }
        const auto base = duck_base_volume(s, earlier, pipewire);
        if (!base) {
            log::debug(kLinuxDuckLog,
                       "Pulse duck hold: index={} pid={} volume {:.2f} already at duck floor "
                       "without a baseline",
                       s.index, s.pid, s.volume);
            continue;
        }
        const float target = duck_target_volume(*base);
        if (std::fabs(target - *base) < kZero) continue;
        // A stream already at its target needs no call but is still recorded below, so it gets its
        // base back later.
        if (std::fabs(target - s.volume) >= kZero) {
            if (auto r = set_sink_input_volume(s.index, target); !r) {
                log::debug(kLinuxDuckLog, "Pulse duck: set volume failed for index={}: {}", s.index,
                           r.error().to_string());
                continue;
            }
        }
        log::debug(kLinuxDuckLog,
                   "Pulse duck: index={} pid={} volume {:.2f} (live {:.2f}) -> {:.2f}", s.index,
                   s.pid, *base, s.volume, target);
        // Recorded after the volume was set, so a failed stream leaves no record, and with the
        // base, not the live value, which may already be lowered.
        DuckedVolume d;
        d.session_id = ledger_session_id(s.index, pipewire);
        d.app_name = text::is_blank(s.app) ? s.binary : s.app;
        d.pid = s.pid;
        d.original_volume = *base;
        fresh.push_back(std::move(d));
    }

    // Earlier records that no fresh one covers are carried over; the write below replaces the file
    // and would lose them.
    auto merged = decision::merge_unmatched_ledger_entries(fresh, earlier);
    if (merged.empty()) {
        log::debug(kLinuxDuckLog, "Pulse duck: no eligible sink-inputs");
        return;
    }
    log::info(kLinuxDuckLog, "Quieted {} other audio stream(s) for dictation", merged.size());
    duck_ledger::write(merged);
    snapshot.ducked = std::move(merged);
    snapshot.duck_active = true;
}

void unduck_other_audio(PauseSnapshot& snapshot) {
    if (!snapshot.duck_active && snapshot.ducked.empty()) return;
    // Taken out of the snapshot first, so a second call does nothing. One restore pass is made and
    // the ledger file is left as it is.
    const std::vector<DuckedVolume> entries = std::exchange(snapshot.ducked, {});
    snapshot.duck_active = false;
    const std::size_t n = restore_volumes(entries);
    if (n > 0)
        log::info(kLinuxDuckLog, "Restored volume for {} quieted stream(s) after dictation", n);
}

// Gives the number of streams whose volume was set. A single failure does not stop the rest, and
// an empty list, a failed listing and no match all give 0.
std::size_t restore_volumes(const std::vector<DuckedVolume>& entries) {
    if (entries.empty()) return 0;
    auto streams = list_sink_inputs();
    if (!streams) {
        log::debug(kLinuxDuckLog, "Pulse unduck: list sink-inputs failed: {}",
                   streams.error().to_string());
        return 0;
    }
    std::size_t restored = 0;
    for (const auto& [index, volume] :
         resolve_duck_restore(restore_targets(entries, backend_is_pipewire()), *streams)) {
        if (auto r = set_sink_input_volume(index, volume); r)
            ++restored;
        else
            log::debug(kLinuxDuckLog, "Pulse unduck: index={} failed: {}", index,
                       r.error().to_string());
    }
    return restored;
}

// Repeats restore, wait, list and classify until the volumes hold or four seconds are up. True
// tells the caller that they hold; the ledger is not removed here. An abort gives false and leaves
// the file alone.
bool restore_until_settled(const std::vector<DuckedVolume>& entries,
                           const std::function<bool()>& abort) {
    if (entries.empty()) return true;
    const auto start = std::chrono::steady_clock::now();
    int stable = 0;
    if (abort_requested(abort)) return false;
    const bool pipewire = backend_is_pipewire();
    const auto targets = restore_targets(entries, pipewire);
    for (;;) {
        // Restored again on each round, since a player can open a new stream at the lowered volume
        // after the first pass.
        restore_volumes(entries);
        std::this_thread::sleep_for(kPollSleep);
        if (abort_requested(abort)) return false;
        auto streams = list_sink_inputs();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Whole seconds, as the limit is stated.
        const bool out_of_time =
            std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kSettleLimit;
        if (!streams) {
            log::debug(kLinuxDuckLog, "Pulse unduck: list sink-inputs failed during poll: {}",
                       streams.error().to_string());
            if (out_of_time) {
                log::warn(kLinuxDuckLog,
                          "Pulse unduck: could not list sink-inputs after {}; leaving duck ledger",
                          format_elapsed(elapsed));
                return false;
            }
            if (abort_requested(abort)) return false;
            // A failed listing says nothing about the volumes, so the count of good polls stays as
            // it is.
            continue;
        }
        const SettlePoll poll = classify_settle_poll(targets, *streams);
        const bool good = poll.settle_class == "volumes_restored";
        stable = good ? stable + 1 : 0;
        // Three polls can pass in about a quarter of a second, hence the minimum time as well.
        if (good && stable >= kStablePolls && elapsed >= kSettleMinimum) {
            log_pulse_settle(poll.settle_class, true, entries.size(), poll.rematch, poll.uncorked,
                             elapsed, false);
            return true;
        }
        if (out_of_time) {
            log_pulse_settle(poll.settle_class, good, entries.size(), poll.rematch, poll.uncorked,
                             elapsed, true);
            if (good) return true;
            auto unsettled = unsettled_ducked_entries(entries, *streams, pipewire);
            // Settled entries are dropped from the file when some but not all are left; if all or
            // none are unsettled, the file stays as it is.
            if (!unsettled.empty() && unsettled.size() < entries.size())
                duck_ledger::write(unsettled);
            return false;
        }
        if (abort_requested(abort)) return false;
    }
}

}  // namespace orvel::media_control
