#pragma once
// The desktop's sound tools as the ducker uses them: which family of tools
// answers (pactl, else wpctl with pw-dump), the current playback streams in
// one shape, one stream's volume, and the session ids under which lowered
// streams are remembered.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace orvel::media_control {

enum class DuckBackend { Pactl, PipeWire };

inline constexpr std::uint32_t kNoStreamIndex = 4294967295u;

struct PactlChannelVolume {
    std::uint32_t value = 0;  // 65536 is 100 %
};

// One element of `pactl --format=json list sink-inputs`.
struct PactlSinkInput {
    std::uint32_t index = 0;
    bool corked = false;
    bool mute = false;
    std::vector<std::pair<std::string, PactlChannelVolume>> volume;
    std::vector<std::pair<std::string, std::string>> properties;
};

// One playback stream as the ducker sees it.
struct PulseSinkInput {
    std::uint32_t index = 0;  // pactl sink-input index or PipeWire node id
    std::string app;
    std::string binary;
    std::uint32_t pid = 0;  // 0: unknown
    float volume = 0.0f;    // linear, 1.0 = 100 %
    bool mute = false;
    bool corked = false;

    // Nothing when the stream has no channel volumes.
    static std::optional<PulseSinkInput> from_pactl(const PactlSinkInput& input);

    bool operator==(const PulseSinkInput&) const = default;
};

// Chosen once per process on first use; none when neither tool answers.
std::optional<DuckBackend> duck_backend();
bool backend_is_pipewire();
// Runs the probe itself, without caching: what duck_backend() settles on.
std::optional<DuckBackend> probe_duck_backend();

// How long one run of pactl, wpctl or pw-dump may take before it is killed.
inline constexpr std::chrono::milliseconds kSoundToolTimeout{2000};

// Runs `program` (looked up on PATH) with `args` as its argument vector,
// waits for it (at most `limit`, then kills it), and gives its standard output.
Result<std::string> cli_output(std::string_view program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit = kSoundToolTimeout);

Result<std::vector<PulseSinkInput>> list_sink_inputs();
Result<void> set_sink_input_volume(std::uint32_t index, float volume);
// The same with a given back end (none: the "not available" error).
Result<std::vector<PulseSinkInput>> list_sink_inputs(std::optional<DuckBackend> backend);
Result<void> set_sink_input_volume(std::optional<DuckBackend> backend, std::uint32_t index,
                                   float volume);

Result<std::vector<PulseSinkInput>> parse_pactl_sink_inputs(std::string_view text);
Result<std::vector<PulseSinkInput>> parse_pw_dump_streams(std::string_view text);

// "15%" for 0.15: clamped to 0..150 %, rounded half away from zero.
std::string volume_percent_text(float volume);
// An unsigned 32-bit decimal with an optional leading "+"; anything else none.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

std::string ledger_session_id(std::uint32_t index, bool pipewire);
// kNoStreamIndex when the id does not belong to that back end or is unreadable.
std::uint32_t ledger_stream_index(std::string_view session_id, bool pipewire);

}  // namespace orvel::media_control
