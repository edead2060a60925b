#pragma once
// Pausing and resuming the desktop's media players over their standard
// remote-control interface on the session bus, with the ledger file that lets
// a later start resume what a crashed run left paused. Only the media-control
// worker thread calls these; none reports a failure, each logs and goes on.
#include <systemd/sd-bus.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "media_control/pause_snapshot.hpp"

namespace orvel::media_control {

inline constexpr std::string_view kMprisLedgerFileName = "media_pause_mpris.json";
// What an unreadable ledger is renamed to, after its own name.
inline constexpr std::string_view kUnreadableLedgerSuffix = ".unreadable";

// Every bus call waits at most this long, so a hung player cannot hold the
// worker (and with it every later pause and resume) for good.
inline constexpr std::chrono::microseconds kBusCallTimeout = std::chrono::seconds(5);

enum class PlaybackState { Playing, Paused, Stopped, Unknown };

// A player's remote-control object on an open connection; the connection
// belongs to the caller and must outlive the proxy.
struct PlayerProxy {
    sd_bus* bus = nullptr;
    std::string destination;
};

// Fails when `bus_name` cannot address a peer at all.
Result<PlayerProxy> make_player_proxy(sd_bus* bus, std::string_view bus_name);

// Whether the player owning this well-known name may be paused and resumed
// (the playerctld proxy is left out: it forwards to the real players).
bool is_controllable_mpris_well_known_name(std::string_view bus_name);

// The "PlaybackStatus" text, trimmed, compared exactly; a failed read or any
// other text (or type) gives Unknown.
PlaybackState parse_playback_status(std::string_view text);
PlaybackState playback_status(const PlayerProxy& player);

// Checks once that the session bus can be reached, and logs the outcome.
void init_runtime();

// Pauses every controllable player that is playing and records their names
// in the snapshot and the ledger.
PauseSnapshot pause_media();

// Resumes the players the snapshot names, empties that list and removes the
// ledger. Without a session bus the names and the ledger stay.
void resume_media(PauseSnapshot& snapshot);

// The ledger's content: the names the pause in effect paused, in order.
struct MprisLedger {
    std::vector<std::string> names;
};

// Compact JSON {"names":[...]}; fails only on text JSON cannot carry.
Result<std::string> serialize_mpris_ledger(const MprisLedger& ledger);
// Needs a JSON object with a "names" array of strings; other keys are ignored.
Result<MprisLedger> parse_mpris_ledger(std::string_view text);

// Writes the ledger file whole (logs a failure).
void write_mpris_ledger(const std::vector<std::string>& names);
// The names of a ledger left on disk; empty when there is none or it cannot
// be read or parsed (both logged as warnings). The file is left in place.
std::vector<std::string> load_mpris_ledger();
void clear_mpris_ledger();

// At start-up, repairs what the ledgers of an earlier run describe: volumes
// it left lowered and players it left paused.
void startup_restore_best_effort();

}  // namespace orvel::media_control
