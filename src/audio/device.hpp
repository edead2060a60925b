#pragma once
// Which microphones exist and how capture is steered to the chosen one. The
// sound server is asked first (in process through its client library, then
// pw-dump); only when both fail are the audio layer's own input devices
// enumerated.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace orvel::audio {

inline constexpr std::string_view kDeviceLogTarget = "orvel_voice::audio::device";

struct AudioDevice {
    std::string id;
    std::string name;
    bool is_default = false;
    // The sound server's source name behind the entry (also for the one listed
    // as "default"); empty for the audio layer's own devices. Not part of the
    // JSON form.
    std::string source_name;
    bool operator==(const AudioDevice&) const = default;
};
// True when the list holds the device the id names: by id, or by the source
// name of the entry that is currently listed as "default".
bool device_list_contains(const std::vector<AudioDevice>& devices, std::string_view id);
// {"id", "name", "is_default"} in that order.
nlohmann::ordered_json to_json(const AudioDevice& device);
nlohmann::ordered_json to_json(const std::vector<AudioDevice>& devices);

// Whether any microphone is there, as the last look found it: the fact the
// idle overlay, the tray and a take's start read, so that none of them waits
// for the sound server. Unknown before the first look.
enum class InputDevicesSeen : std::uint8_t { unknown, none, some };

// The full device list for the user: sound server first, then ALSA.
Result<std::vector<AudioDevice>> list_devices();
// A fresh look; it may wait for the sound server and run pw-dump, so only on
// a thread that may wait (the blocking pool).
bool has_any_input_device();
// The same from a sound-server listing already taken; the audio layer's own
// devices decide only when that listing failed.
bool has_any_input_device(const Result<std::vector<AudioDevice>>& session_listing);
// Whether the audio layer itself lists an input device, probed with the error
// stream silenced; logs nothing.
bool audio_layer_has_input_device();

// The sound server's sources: its client library's list, else pw-dump's.
Result<std::vector<AudioDevice>> list_linux_session_sources();
Result<std::vector<AudioDevice>> list_linux_pw_dump_sources();
// The audio layer's own input devices ("default" and "device_<i>" ids).
Result<std::vector<AudioDevice>> list_devices_inner();

// The audio-layer list from the layer's devices: the entry named like the
// default input device gets the id "default", the others "device_<i>".
struct LayerDevice {
    std::optional<std::string> name;
};
std::vector<AudioDevice> devices_from_audio_layer(const std::vector<LayerDevice>& devices,
                                                  bool has_default_device,
                                                  const std::optional<std::string>& default_name);

Result<std::vector<AudioDevice>> sources_from_pw_dump_json(std::string_view json);
// Which sound-server list wins; none when both failed.
std::optional<std::vector<AudioDevice>> pick_linux_session_sources(
    const std::optional<std::vector<AudioDevice>>& pulse,
    const std::optional<std::vector<AudioDevice>>& pipewire);

// Device ids for the settings commands.
std::optional<std::string> canonicalize_audio_device_id(const std::optional<std::string>& id);
bool skip_audio_device_reapply(const std::optional<std::string>& old_id,
                               const std::optional<std::string>& new_id);

// The sound-server node an id routes to; none for "default", "null", an empty
// id and the positional "device_<digits>" ids.
std::optional<std::string> linux_capture_node_for_device_id(std::string_view id);
// Records where the next capture stream connects. The route is handed to the
// sound server's ALSA plug-in as a device argument when the stream is opened,
// so the process environment is not rewritten while other threads run.
void apply_linux_capture_route(std::string_view id);
// The node of the last applied route.
std::optional<std::string> current_capture_node();

// While a guard lives, descriptor 2 points at /dev/null. One probe at a time
// process-wide; not re-entrant.
class StderrSilence {
public:
    static std::optional<StderrSilence> enter();
    StderrSilence(StderrSilence&& other) noexcept;
    StderrSilence& operator=(StderrSilence&&) = delete;
    ~StderrSilence();

private:
    StderrSilence(std::unique_lock<std::mutex> lock, int saved);
    std::unique_lock<std::mutex> lock_;
    int saved_ = -1;
};

template <class F>
auto with_quiet_audio_probe(F&& step) -> decltype(step()) {
    auto guard = StderrSilence::enter();
    return step();
}

// Helpers shared by the device code.
namespace detail {
std::string utf8_lossy(std::string_view bytes);
std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);
bool is_positional_id(std::string_view trimmed);  // "device_" and one or more digits
}  // namespace detail

}  // namespace orvel::audio
