/*
 * Counts streamed "Recording" notes per second and reports changes of kind, with time and output
 * supplied by the caller.
 */
#pragma once
// The template part of overlay/trace.hpp.
#include <limits>

namespace orvel::overlay_trace {

template <class Write>
void note_kind_at(KindState& state, std::string_view kind, std::uint64_t now_second,
                  Write&& write) {
    for (;;) {
        if (state.last_kind == "Recording" && now_second != state.last_second &&
            state.recording_count != 0) {
            // Three notes in second 10 and one in 11 write recording_hz 3, then count 1. Zeroing
            // the count first is what ends the loop.
            const auto count = state.recording_count;
            state.recording_count = 0;
            state.last_second = now_second;
            write("recording_hz", std::to_string(count));
            continue;  // the note is then handled afresh
        }
        break;
    }
    state.last_second = now_second;
    if (kind == "Recording" && state.recording_count != std::numeric_limits<std::uint32_t>::max())
        ++state.recording_count;
    if (kind != state.last_kind) {
        state.last_kind = std::string(kind);
        write("kind", std::string(kind));
    }
}

}  // namespace orvel::overlay_trace
