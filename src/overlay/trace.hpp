#pragma once
// An optional JSON-lines trace of the overlay's decisions, for diagnosing an
// overlay that does not show, hides at the wrong time or sits in the wrong
// place: ~/.orvel/overlay-probe/trace.jsonl, written only when
// ORVEL_OVERLAY_TRACE is exactly "1" at the first trace call. Never fails
// towards its callers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::overlay_trace {

void trace(std::string_view event, std::string_view detail);
// Traces a change of overlay kind, and once per second the number of
// "Recording" events while they stream.
void note_kind(std::string_view kind);
// The text as a JSON string literal: quotes, backslashes, line feeds and
// carriage returns escaped, every other control character dropped.
std::string json_string(std::string_view text);

// The pieces above, with their inputs given (tests).
bool enabled_from(const char* value);
std::optional<std::string> home_from(const char* home, const char* userprofile);
std::string line(std::uint64_t t_ms, std::string_view event, std::string_view detail);

// note_kind's counting state, exposed for tests with a given second.
struct KindState {
    std::string last_kind;
    std::uint64_t last_second = 0;
    std::uint32_t recording_count = 0;
};
// Applies one note at `now_second`; calls `write(event, detail)` for each
// line the note produces.
template <class Write>
void note_kind_at(KindState& state, std::string_view kind, std::uint64_t now_second, Write&& write);

}  // namespace orvel::overlay_trace

#include "overlay/trace_impl.hpp"
