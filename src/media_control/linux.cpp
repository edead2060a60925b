/*
 * Pauses desktop media players over D-Bus and starts them again later. A pause lists the bus
 * names, keeps the player names, asks each for its status and pauses those that report playing;
 * their names go into the snapshot and a JSON ledger. A resume takes the names back out of the
 * snapshot, plays each one and removes the ledger. Pause, resume and the start-up check each open
 * a bus connection and close it on return, so the snapshot and the ledger are the only state
 * carried between them. Every bus call goes through one helper with a time-out.
 */
#include "media_control/linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "common/atomic_file.hpp"
#include "config/paths.hpp"
#include "log/log.hpp"

namespace orvel::media_control {
namespace {

constexpr std::string_view kMediaLinuxLog = "orvel_voice::media_control::linux";

constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kDaemonName = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Some players answer "Play" before their status follows; without this grace
// a lagging "Paused" would earn a "PlayPause" that pauses them again.
constexpr auto kPlaySettle = std::chrono::milliseconds(1000);
constexpr auto kPlaySettlePoll = std::chrono::milliseconds(50);

// Closing flushes first, so messages still queued go out before the connection ends.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Owns the name and message sd-bus may allocate for a failed call. Copying is off, since two
// holders would free the same strings.
struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&e); }
};

// sd-bus reports failures as negative errno values while strerror wants the positive one: -2 and 2
// both give the text for ENOENT.
std::string errno_text(int r) {
    return std::strerror(r < 0 ? -r : r);
}

// Takes the most telling text there is: the error's message, else its name, else the errno text.
// Both strings stay null when sd-bus fills in no error.
std::string bus_error_text(const sd_bus_error& e, int r) {
    if (e.message && *e.message) return e.message;
    if (e.name && *e.name) return e.name;
    return errno_text(r);
}

Result<BusPtr> open_session_bus() {
    sd_bus* raw = nullptr;
    int r = sd_bus_open_user(&raw);
    if (r < 0) return fail(errno_text(r));
    return BusPtr(raw);
}

// One method call, bounded by the time-out; gives the reply.
Result<MessagePtr> call(sd_bus* bus, const char* destination, const char* path,
                        const char* interface, const char* member,
                        const std::function<int(sd_bus_message*)>& append = {}) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
    if (r < 0) return fail(errno_text(r));
    MessagePtr msg(raw);
    if (append && (r = append(msg.get())) < 0) return fail(errno_text(r));
    BusError err;
    sd_bus_message* reply = nullptr;
    // The count is in microseconds, the unit sd_bus_call expects, so the constant's type must not
    // change without a conversion here.
    r = sd_bus_call(bus, msg.get(), kBusCallTimeout.count(), &err.e, &reply);
    if (r < 0) return fail(bus_error_text(err.e, r));
    return MessagePtr(reply);
}

Result<std::vector<std::string>> list_names(sd_bus* bus) {
    auto reply = call(bus, kDaemonName, kDaemonPath, kDaemonName, "ListNames");
    if (!reply) return fail(reply.error());
    char** strv = nullptr;
    // Reading as "as" also checks the reply's type.
    int r = sd_bus_message_read_strv(reply->get(), &strv);
    if (r < 0) return fail("unexpected ListNames reply: " + errno_text(r));
    std::vector<std::string> names;
    // The array ends with a null pointer, and both its strings and the array itself belong to the
    // caller, hence the two frees. The test on p also covers a null array.
    for (char** p = strv; p && *p; ++p) {
        names.emplace_back(*p);
        free(*p);
    }
    free(strv);
    return names;
}

Result<void> call_player(const PlayerProxy& player, const char* method) {
    auto reply =
        call(player.bus, player.destination.c_str(), kPlayerPath, kPlayerInterface, method);
    if (!reply) return fail(reply.error());
    return {};
}

bool is_name_char(char c, bool first_of_element, bool unique) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-') return true;
    // A digit may open an element in a unique name such as ":1.42" but not in a well-known one:
    // "org.7player" is refused.
    if (c >= '0' && c <= '9') return unique || !first_of_element;
    return false;
}

// The D-Bus rules for a bus name, so an odd name cannot reach the library.
bool valid_bus_name(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    const bool unique = name.front() == ':';
    if (unique) name.remove_prefix(1);
    std::size_t elements = 0;
    bool at_start = true;
    for (char c : name) {
        if (c == '.') {
            // A dot at the start of an element means an empty one, as in ".org" or "org..player".
            if (at_start) return false;
            at_start = true;
            continue;
        }
        if (!is_name_char(c, at_start, unique)) return false;
        if (at_start) ++elements;
        at_start = false;
    }
    // A name must not end in a dot and needs two elements: "org.player" passes, "player" and
    // "org." do not.
    return !at_start && elements >= 2;
}

Result<std::filesystem::path> mpris_ledger_path() {
    auto dir = config::get_orvel_dir();
    if (!dir) return fail(dir.error());
    return *dir / kMprisLedgerFileName;
}

// A ledger whose content does not parse is not trusted again: it is kept under
// another name for a look and the next start no longer sees it.
void set_mpris_ledger_aside(const std::filesystem::path& path) {
    if (int err = atomic_file::set_aside(path, kUnreadableLedgerSuffix); err != 0)
        log::warn(kMediaLinuxLog, "Failed to move the unreadable MPRIS pause ledger aside: {}",
                  std::strerror(err));
    else
        log::warn(kMediaLinuxLog, "Moved the unreadable MPRIS pause ledger aside to {}{}",
                  kMprisLedgerFileName, kUnreadableLedgerSuffix);
}

// Plain reads, so a failure keeps the system's own error text.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int saved = errno;
            ::close(fd);
            return fail(std::strerror(saved));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(ws);
    // Both positions are inclusive, hence the plus one: " Playing\n" has b = 1 and e = 7, which
    // gives seven characters.
    return s.substr(b, e - b + 1);
}

// Plays the player; true when it counts as resumed.
bool resume_player(const PlayerProxy& player) {
    const bool played = call_player(player, "Play").has_value();
    // Read even when Play failed, since the status decides below whether the toggle is sent.
    PlaybackState state = playback_status(player);
    if (played) {
        const auto deadline = std::chrono::steady_clock::now() + kPlaySettle;
        // Polling ends on Playing, on Unknown or at the deadline. The deadline is tested between
        // reads, so one slow status call can carry the loop past it.
        while (state != PlaybackState::Playing && state != PlaybackState::Unknown &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPlaySettlePoll);
            state = playback_status(player);
        }
    }
    // A playing player must not get the toggle below, which would pause it. It counts as resumed
    // if Play was accepted; one that plays although Play failed does not count.
    if (state == PlaybackState::Playing) return played;
    const bool toggled = call_player(player, "PlayPause").has_value();
    return played || toggled;
}

}  // namespace

Result<PlayerProxy> make_player_proxy(sd_bus* bus, std::string_view bus_name) {
    if (!bus) return fail("no bus connection");
    if (!valid_bus_name(bus_name)) return fail("invalid bus name");
    return PlayerProxy{bus, std::string(bus_name)};
}

bool is_controllable_mpris_well_known_name(std::string_view bus_name) {
    if (!bus_name.starts_with(kMprisPrefix)) return false;
    const std::string_view rest = bus_name.substr(kMprisPrefix.size());
    if (rest.empty()) return false;
    // Compares the first element after the prefix, so an instance suffix does not hide the proxy:
    // "playerctld.instance1" is left out like "playerctld", while "playerctld2" is kept.
    return rest.substr(0, rest.find('.')) != "playerctld";
}

// Letter case counts: " Paused " is recognised, "paused" gives Unknown.
PlaybackState parse_playback_status(std::string_view text) {
    const auto t = trim(text);
    if (t == "Playing") return PlaybackState::Playing;
    if (t == "Paused") return PlaybackState::Paused;
    if (t == "Stopped") return PlaybackState::Stopped;
    return PlaybackState::Unknown;
}

PlaybackState playback_status(const PlayerProxy& player) {
    auto reply = call(player.bus, player.destination.c_str(), kPlayerPath, kPropertiesInterface,
                      "Get", [](sd_bus_message* m) {
                          return sd_bus_message_append(m, "ss", kPlayerInterface, "PlaybackStatus");
                      });
    if (!reply) return PlaybackState::Unknown;
    // The player's answer is outside input: anything but a text variant is Unknown.
    const char* text = nullptr;
    // The text points into the reply and is parsed before the reply is released at the end of this
    // function.
    if (sd_bus_message_read(reply->get(), "v", "s", &text) < 0 || !text)
        return PlaybackState::Unknown;
    return parse_playback_status(text);
}

void init_runtime() {
    auto bus = open_session_bus();
    if (!bus) {
        log::warn(kMediaLinuxLog, "Linux MPRIS: session bus unavailable: {}",
                  bus.error().message());
        return;
    }
    log::debug(kMediaLinuxLog, "Linux MPRIS: session bus ready");
}

PauseSnapshot pause_media() {
    PauseSnapshot snapshot;
    auto bus = open_session_bus();
    if (!bus) {
        log::warn(kMediaLinuxLog, "Failed to pause MPRIS players: {}", bus.error().message());
        return snapshot;
    }
    auto names = list_names(bus->get());
    if (!names) {
        log::warn(kMediaLinuxLog, "Failed to pause MPRIS players: {}", names.error().message());
        return snapshot;
    }
    std::vector<std::string> paused;
    for (const auto& name : *names) {
        // Unique names such as ":1.42" fail the prefix test, so a player is reached by its
        // well-known name and not a second time by its connection.
        if (!is_controllable_mpris_well_known_name(name)) continue;
        auto player = make_player_proxy(bus->get(), name);
        if (!player) {
            log::debug(kMediaLinuxLog, "Linux MPRIS: proxy for {} failed: {}", name,
                       player.error().message());
            continue;
        }
        // A player that is already paused or stopped stays out of the list, so the resume does not
        // start something the user had silenced.
        if (playback_status(*player) != PlaybackState::Playing) continue;
        if (!call_player(*player, "Pause")) {
            log::debug(kMediaLinuxLog, "Linux MPRIS: Pause() failed for {}", name);
            continue;
        }
        // Recorded after the Pause was answered, so a player that refused it is not sent Play
        // later.
        paused.push_back(name);
    }
    // With nothing paused the ledger file is left as it was.
    if (!paused.empty()) {
        log::info(kMediaLinuxLog, "Paused {} MPRIS player(s) for dictation", paused.size());
        write_mpris_ledger(paused);
    }
    snapshot.mpris_paused = std::move(paused);
    return snapshot;
}

void resume_media(PauseSnapshot& snapshot) {
    if (snapshot.mpris_paused.empty()) {
        clear_mpris_ledger();
        return;
    }
    auto bus = open_session_bus();
    if (!bus) {
        log::warn(kMediaLinuxLog, "Linux MPRIS resume: session bus unavailable: {}",
                  bus.error().message());
        return;
    }
    // Emptied only once the bus is open: the return above keeps the names, so a later call can try
    // again. A second call after this point finds nothing to resume.
    const auto names = std::exchange(snapshot.mpris_paused, {});
    std::size_t resumed = 0;
    for (const auto& name : names) {
        // The names may come from a file on disk: only a player's name is
        // ever sent a command.
        auto player = is_controllable_mpris_well_known_name(name)
                          ? make_player_proxy(bus->get(), name)
                          : Result<PlayerProxy>(fail("not a media player name"));
        if (!player) {
            log::debug(kMediaLinuxLog, "Linux MPRIS: resume proxy for {} failed: {}", name,
                       player.error().message());
            continue;
        }
        if (resume_player(*player)) ++resumed;
    }
    // Removed whatever the outcome, so a player that could not be resumed is not tried again from
    // the ledger.
    clear_mpris_ledger();
    if (resumed > 0)
        log::info(kMediaLinuxLog, "Resumed {} MPRIS player(s) after dictation", resumed);
}

Result<std::string> serialize_mpris_ledger(const MprisLedger& ledger) {
    try {
        nlohmann::json j = nlohmann::json::object();
        j["names"] = ledger.names;
        // dump throws on text that is not valid UTF-8, which the handler turns into an error
        // result.
        return j.dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<MprisLedger> parse_mpris_ledger(std::string_view text) {
    try {
        const auto j = nlohmann::json::parse(text);
        if (!j.is_object()) return fail("the ledger is not a JSON object");
        const auto it = j.find("names");
        if (it == j.end()) return fail("missing field `names`");
        // The conversion throws when the value is no array or holds a non-string, and the handler
        // below reports it like a syntax error. An empty array is accepted.
        return MprisLedger{it->get<std::vector<std::string>>()};
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

void write_mpris_ledger(const std::vector<std::string>& names) {
    auto path = mpris_ledger_path();
    if (!path) {
        log::warn(kMediaLinuxLog, "Failed to resolve MPRIS pause ledger path: {}",
                  path.error().message());
        return;
    }
    auto text = serialize_mpris_ledger(MprisLedger{names});
    if (!text) {
        log::warn(kMediaLinuxLog, "Failed to serialize MPRIS pause ledger: {}",
                  text.error().message());
        return;
    }
    // Replaced whole: a crash mid-write must not leave players unresumed.
    if (int err = atomic_file::replace(*path, *text); err != 0)
        log::warn(kMediaLinuxLog, "Failed to write MPRIS pause ledger: {}", std::strerror(err));
}

std::vector<std::string> load_mpris_ledger() {
    auto path = mpris_ledger_path();
    if (!path) return {};
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return {};
    auto text = read_whole_file(*path);
    if (!text) {
        log::warn(kMediaLinuxLog, "Failed to read MPRIS pause ledger: {}", text.error().message());
        return {};
    }
    auto ledger = parse_mpris_ledger(*text);
    if (!ledger) {
        log::warn(kMediaLinuxLog, "Failed to parse MPRIS pause ledger: {}",
                  ledger.error().message());
        // Done for a parse failure alone; a file that could not be read stays where it is.
        set_mpris_ledger_aside(*path);
        return {};
    }
    return std::move(ledger->names);
}

void clear_mpris_ledger() {
    auto path = mpris_ledger_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
}

}  // namespace orvel::media_control
