#pragma once
// What one media pause for a dictation did, so that its resume undoes
// exactly that and nothing else.
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::media_control {

// One lowered playback stream, as the duck ledger keeps it too.
struct DuckedVolume {
    // Sink-input index as decimal text, or "pw:" + node id when the PipeWire
    // tools did the lowering.
    std::string session_id;
    std::string app_name;
    std::uint32_t pid = 0;  // 0: the stream names no process
    float original_volume = 1.0f;

    bool operator==(const DuckedVolume&) const = default;
};

struct PauseSnapshot {
    std::vector<std::string> mpris_paused;  // bus names, in the order paused
    std::vector<DuckedVolume> ducked;
    bool duck_active = false;

    // Only a snapshot that changed something is worth keeping and undoing.
    bool in_effect() const { return !mpris_paused.empty() || duck_active; }
};

}  // namespace orvel::media_control
