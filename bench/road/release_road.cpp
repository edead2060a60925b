// The road a user waits on after letting go of the hold hotkey, measured in
// the real program: orvel-voice under Xvfb and openbox with its own session
// bus, its own PipeWire whose virtual microphone plays a spoken phrase, the
// stand-in engine installed as the local SenseVoice engine (it notes when
// each request's first byte arrives, when the request is complete and when
// it answered), all in a network namespace of its own for the engine's fixed
// port. The hotkey is held with xdotool and let go with XTest (what xdotool
// does, without its own start-up in the figure); the text goes to an xterm.
//
// Every take of the given length is spoken, heard whole by the recording,
// then ended on each road: letting go of the hold hotkey, pressing the
// toggle hotkey again, or the panel's ToggleRecording call on D-Bus. Printed
// for each: from the end of the take to the audio's first byte at the engine
// (on a WebSocket, the audio frame, not the upgrade sent at the stop), to the
// complete request, to the history row and to the text in the xterm, the
// engine's own time, and every step the latency trace names, as median and
// range. With --speech the take is the phrase again and again, speech from
// end to end, instead of the phrase and then silence: every second of it is
// then sent to the engine.
//
//   orvel-release-road [take-seconds ...] [--runs N] [--roads hold,toggle,dbus] [--speech]
//   orvel-release-road --memory TAKES   (resident memory over many takes)
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "peers/bus_client.hpp"
#include "peers/engine_fixture.hpp"
#include "peers/isolated_env.hpp"
#include "peers/peer_process.hpp"
#include "peers/pipewire_stack.hpp"
#include "peers/private_network.hpp"
#include "peers/session_bus.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

// Xlib last: its macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "common/xlib_words_off.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

constexpr const char* kPhrase = "send an email to john";
constexpr const char* kHoldKeys = "ctrl+alt+space";
constexpr const char* kToggleKeys = "ctrl+alt+j";

enum class Road { hold, toggle, dbus };
const char* road_name(Road r) {
    switch (r) {
        case Road::hold: return "hold";
        case Road::toggle: return "toggle";
        case Road::dbus: return "D-Bus";
    }
    return "?";
}

std::int64_t wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double load_average() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// The trace markers of one dictation in the order they were written.
struct Marker {
    std::int64_t at = 0;
    std::string name;
};

std::vector<Marker> markers_since(const fs::path& trace, std::int64_t since) {
    std::vector<Marker> out;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::int64_t at = std::stoll(line.substr(0, tab));
        if (at >= since) out.push_back({at, line.substr(tab + 1)});
    }
    return out;
}

struct EngineTimes {
    std::int64_t first_byte = 0;
    std::int64_t request_complete = 0;
    std::int64_t answered = 0;
};

std::optional<EngineTimes> engine_times_since(const fs::path& file, std::int64_t since) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        EngineTimes t;
        fields >> t.first_byte >> t.request_complete >> t.answered;
        if (t.first_byte >= since) return t;
    }
    return std::nullopt;
}

// Lets go of Ctrl+Alt+Space as xdotool would, Space first (lifting Ctrl first
// can turn a repeat of Space into the window manager's Alt+Space).
class KeyLetGo {
public:
    KeyLetGo() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display for XTest");
    }
    ~KeyLetGo() { XCloseDisplay(display_); }
    KeyLetGo(const KeyLetGo&) = delete;
    KeyLetGo& operator=(const KeyLetGo&) = delete;

    // The wall-clock instant the first key went up.
    std::int64_t release() {
        const std::int64_t at = wall_us();
        for (KeySym k : {XK_space, XK_Alt_L, XK_Control_L}) {
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), False, CurrentTime);
            XFlush(display_);
        }
        XSync(display_, False);
        return at;
    }

    // Presses and lets go of Ctrl+Alt+J; the wall-clock instant of the press.
    std::int64_t toggle() {
        const std::int64_t at = wall_us();
        for (KeySym k : {XK_Control_L, XK_Alt_L, XK_j})
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), True, CurrentTime);
        for (KeySym k : {XK_j, XK_Alt_L, XK_Control_L})
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, k), False, CurrentTime);
        XSync(display_, False);
        return at;
    }

private:
    Display* display_;
};

// Waits until the xterm's output has grown by `expected`; the wall-clock
// instant its last byte landed.
std::optional<std::int64_t> wait_for_typed(const fs::path& output, std::size_t before,
                                           const std::string& expected,
                                           std::chrono::milliseconds timeout) {
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return std::nullopt;
    inotify_add_watch(fd, output.c_str(), IN_MODIFY);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::int64_t> at;
    while (!at && std::chrono::steady_clock::now() < deadline) {
        const std::string text = read_file(output);
        if (text.size() >= before + expected.size() &&
            text.find(expected, before) != std::string::npos) {
            at = wall_us();
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        }
    }
    ::close(fd);
    return at;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    std::map<std::string, std::vector<double>> markers;  // ms after the release
    std::vector<double> first_byte, complete, row, text, engine, ours;
    std::vector<double> cpu;  // the program's and its web processes' CPU for the whole take

    void add_marker(const std::string& name, double ms) { markers[name].push_back(ms); }
};

std::string summary(std::vector<double> v) {
    if (v.empty()) return "   (none)";
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%8.1f ms  %7.1f-%.1f", v[v.size() / 2], v.front(), v.back());
    return buf;
}

class World {
public:
    World()
        : env_("orvel-release-road"),
          display_(env_, XvfbOptions{.window_manager = true}),
          bus_(env_),
          pipewire_(bus_) {
        data_ = env_.make_dir("data");
        env_.set("ORVEL_CONFIG_DIR", data_.string());
        env_.set("ORVEL_LATENCY_DEBUG", "1");
        engine_times_ = env_.root() / "engine-times.txt";
        env_.set("ORVEL_STAND_IN_TIMES", engine_times_.string());
        auto bin = env_.make_dir("bin");
        for (const char* name : {"xdg-mime", "update-desktop-database"}) {
            write_file(bin / name, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        env_.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        log_ = env_.logs_dir() / "orvel-voice.log";

        install_stand_in_sensevoice();
        auto settings = config::AppConfig::default_config();
        settings.hotkey = "Ctrl+Alt+Space";
        settings.toggle_dictation_hotkey = "Ctrl+Alt+J";
        settings.stt_config.provider = "local";
        settings.stt_config.mode = config::STTMode::Local;
        settings.stt_config.local_model = "sensevoice";
        settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
        settings.notifications.sound_enabled = false;
        settings.auto_start = false;
        settings.start_in_focus = false;
        settings.onboarding_complete = true;
        settings.privacy.sensitive_app_detection = false;
        write_file(data_ / "config.json", settings.serialize(config::JsonForm::File));

        target_ = display_.open_target("release-road", TargetMode::Raw);
        SpawnOptions options;
        options.log = log_;
        // ORVEL_ROAD_PROGRAM measures another build of the program (a before
        // and after) in the same world.
        const char* program = std::getenv("ORVEL_ROAD_PROGRAM");
        program_ = PeerProcess({program && *program ? program : ORVEL_VOICE_BIN}, options);
        if (!wait_until([&] { return log_has("Orvel initialized successfully"); }, 120s, 100ms))
            throw std::runtime_error("the program did not start:\n" + log_tail(log_));
        if (!wait_until([&] { return log_has("Hold dictation hotkey registered"); }, 60s, 100ms))
            throw std::runtime_error("no hold hotkey:\n" + log_tail(log_));
    }

    ~World() {
        run_command({"xdotool", "keyup", "space", "alt", "ctrl"}, 10s);
        program_.stop();
    }

    // One dictation of `audio` on `road`; false when it did not go through.
    bool dictate(const std::string& audio, Figures& f, bool counted, Road road = Road::hold) {
        pipewire_.drain_microphone();
        target_->focus();
        const std::size_t typed_before = read_file(target_->output()).size();
        const std::int64_t pressed = wall_us();
        const double cpu_before = tree_cpu_ms();
        if (!start_until_recording(road, pressed)) return miss("the recording did not start");
        if (!pipewire_.feed_bytes(audio, 180s)) return miss("the microphone took no audio");
        if (!pipewire_.wait_microphone_took_all(60s)) return miss("audio left in the microphone");

        const std::int64_t released = end_take(road);
        const auto typed = wait_for_typed(target_->output(), typed_before, kPhrase, 120s);
        std::vector<Marker> m;
        wait_until(
            [&] {
                m = markers_since(data_ / "latency-trace.log", released);
                return std::any_of(m.begin(), m.end(), [](const Marker& x) {
                    return x.name == "text_inserted" || x.name == "text_not_inserted";
                });
            },
            60s, 20ms);
        const auto engine = engine_times_since(engine_times_, released);
        const double cpu_after = tree_cpu_ms();
        if (!typed || !engine) {
            std::fprintf(stderr, "dictation incomplete (text %s, engine %s)\n",
                         typed ? "seen" : "missing", engine ? "answered" : "silent");
            std::fprintf(stderr, "%s\n", log_tail(log_).c_str());
            return false;
        }
        if (!counted) return true;

        auto ms = [&](std::int64_t at) { return static_cast<double>(at - released) / 1000.0; };
        std::map<std::string, std::int64_t> first;
        for (const auto& x : m)
            if (!first.contains(x.name)) first[x.name] = x.at;
        for (const auto& [name, at] : first) f.add_marker(name, ms(at));
        f.first_byte.push_back(ms(engine->first_byte));
        f.complete.push_back(ms(engine->request_complete));
        f.engine.push_back(static_cast<double>(engine->answered - engine->request_complete) /
                           1000.0);
        if (auto row = first.find("history_row_saved"); row != first.end()) {
            f.row.push_back(ms(row->second));
            f.ours.push_back(ms(row->second) - f.engine.back());
        }
        f.text.push_back(ms(*typed));
        f.cpu.push_back(cpu_after - cpu_before);
        return true;
    }

    // Resident memory (KiB) of the program alone and of the web processes it
    // started (the page of each window).
    struct Memory {
        long program = 0;
        long web = 0;
        std::vector<long> each;  // every web process, in the order they started
    };
    Memory memory() const {
        Memory m;
        m.program = rss_kib(program_.pid());
        auto tree = program_.tree();
        std::sort(tree.begin(), tree.end());
        for (const pid_t p : tree) {
            if (p == program_.pid()) continue;
            const std::string comm = read_file(fs::path("/proc") / std::to_string(p) / "comm");
            if (!comm.starts_with("WebKitWebProces")) continue;
            m.each.push_back(rss_kib(p));
            m.web += m.each.back();
        }
        return m;
    }

private:
    // CPU time (ms) of the program and every process it started, with their
    // children that ended; the engine it started is left out by name.
    double tree_cpu_ms() const {
        static const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
        double total = 0;
        for (const pid_t p : program_.tree()) {
            const std::string stat = read_file(fs::path("/proc") / std::to_string(p) / "stat");
            const auto open = stat.find('(');
            const auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            const std::string comm = stat.substr(open + 1, close - open - 1);
            if (comm.starts_with("sherpa") || comm.starts_with("orvel-stand")) continue;
            // Fields 14 to 17: its own user and system time, then its ended
            // children's.
            std::istringstream fields(stat.substr(close + 2));
            std::string field;
            double ticks = 0;
            for (int i = 3; i <= 17 && fields >> field; ++i)
                if (i >= 14) ticks += std::atof(field.c_str());
            total += ticks * tick_ms;
        }
        return total;
    }
    static long rss_kib(pid_t pid) {
        std::ifstream in(fs::path("/proc") / std::to_string(pid) / "status");
        std::string key;
        long value = 0;
        while (in >> key) {
            if (key == "VmRSS:") {
                in >> value;
                return value;
            }
            in.ignore(1 << 12, '\n');
        }
        return 0;
    }
    bool miss(const char* why) const {
        std::fprintf(stderr, "dictation skipped: %s\n%s\n", why, log_tail(log_).c_str());
        return false;
    }
    bool log_has(const std::string& text) const {
        return read_file(log_).find(text) != std::string::npos;
    }
    bool recording_since(std::int64_t since) {
        return wait_until(
            [&] {
                for (const auto& x : markers_since(data_ / "latency-trace.log", since))
                    if (x.name == "after_start_recording") return true;
                return false;
            },
            5s, 5ms);
    }
    // Starts a take on `road` until the recording runs; a start the program
    // missed is undone and made again.
    bool start_until_recording(Road road, std::int64_t since) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            switch (road) {
                case Road::hold:
                    if (!run_command({"xdotool", "keydown", kHoldKeys}, 10s).ok()) return false;
                    break;
                case Road::toggle: keys_.toggle(); break;
                case Road::dbus:
                    if (!bus().method("ToggleRecording").ok) return false;
                    break;
            }
            if (recording_since(since)) return true;
            if (road == Road::hold) keys_.release();
            wait_idle();
            since = wall_us();
        }
        return false;
    }
    // The user's end of the take; the wall-clock instant it was made.
    std::int64_t end_take(Road road) {
        switch (road) {
            case Road::hold: return keys_.release();
            case Road::toggle: return keys_.toggle();
            case Road::dbus: {
                const std::int64_t at = wall_us();
                bus().call("org.orvel.Voice1", "ToggleRecording", {}, true);
                return at;
            }
        }
        return wall_us();
    }
    // Until the panel service shows no take running or finishing (a start
    // that came late is then over).
    void wait_idle() {
        wait_until(
            [&] {
                const std::string state = bus().get("State");
                for (const char* busy : {"Starting", "Listening", "Recording", "Processing"})
                    if (state.find(busy) != std::string::npos) return false;
                return true;
            },
            20s, 50ms);
    }
    BusClient& bus() {
        if (!panel_client_) panel_client_ = std::make_unique<BusClient>();
        return *panel_client_;
    }

    NetworkOfItsOwn network_;
    IsolatedEnv env_;
    XvfbDisplay display_;
    SessionBus bus_;
    PipeWireStack pipewire_;
    fs::path data_, log_, engine_times_;
    std::unique_ptr<TargetWindow> target_;
    PeerProcess program_;
    KeyLetGo keys_;
    std::unique_ptr<BusClient> panel_client_;
};

}  // namespace

// Many short dictations in a row: the resident memory of the program and of
// its web processes after the first take and at the counts asked for, so
// what a take leaves behind shows as growth between them.
int memory_over_takes(World& world, const std::string& phrase, int takes) {
    Figures ignored;
    const auto start = world.memory();
    auto line = [](const char* label, const World::Memory& m) {
        std::printf("  %5s  %8.1f  %8.1f ", label, m.program / 1024.0, m.web / 1024.0);
        for (const long kib : m.each) std::printf(" %7.1f", kib / 1024.0);
        std::printf("\n");
        std::fflush(stdout);
    };
    std::printf(
        "memory over %d takes (RSS in MiB: program, web processes, then each web process)\n",
        takes);
    line("start", start);
    int done = 0;
    for (int t = 1; t <= takes; ++t) {
        if (world.dictate(phrase, ignored, false)) ++done;
        if (t == 1 || t == 20 || t % 50 == 0 || t == takes)
            line(std::to_string(t).c_str(), world.memory());
    }
    std::printf("  %d of %d dictations went through\n", done, takes);
    return done == takes ? 0 : 1;
}

int main(int argc, char** argv) {
    std::vector<double> takes;
    int runs = 5;
    int memory_takes = 0;
    bool speech_throughout = false;
    std::vector<Road> roads = {Road::hold, Road::toggle, Road::dbus};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--roads" && i + 1 < argc) {
            roads.clear();
            std::istringstream names(argv[++i]);
            for (std::string n; std::getline(names, n, ',');) {
                if (n == "hold") roads.push_back(Road::hold);
                if (n == "toggle") roads.push_back(Road::toggle);
                if (n == "dbus") roads.push_back(Road::dbus);
            }
        } else if (a == "--speech") {
            speech_throughout = true;
        } else if (a == "--memory" && i + 1 < argc) {
            memory_takes = std::atoi(argv[++i]);
        } else {
            takes.push_back(std::atof(a.c_str()));
        }
    }
    if (takes.empty()) takes = {3.0, 30.0, 120.0};
    try {
        World world;
        SpeechFixture speech;
        SpeechOptions o;
        o.lead_seconds = 0.3;
        o.trail_seconds = 0.5;
        const std::string phrase = read_file(speech.speech(kPhrase, AudioFormat::RawS16, o));
        // The first dictation starts the engine; it is not counted.
        Figures none;
        if (!world.dictate(phrase, none, false)) return 1;
        if (memory_takes > 0) return memory_over_takes(world, phrase, memory_takes);
        for (const Road road : roads)
            for (const double take : takes) {
                std::string audio = phrase;
                const auto want = static_cast<std::size_t>(take * 16000) * 2;
                while (speech_throughout && audio.size() + phrase.size() <= want) audio += phrase;
                if (audio.size() < want) audio.append(want - audio.size(), '\0');
                Figures f;
                const double load_before = load_average();
                int done = 0;
                for (int r = 0; r < runs; ++r)
                    if (world.dictate(audio, f, true, road)) ++done;
                std::printf("%s road, %.0f s takes%s: %d of %d dictations (load %.1f to %.1f)\n",
                            road_name(road), take, speech_throughout ? " of speech" : "", done,
                            runs, load_before, load_average());
                std::printf("  %-58s %s\n", "end of take -> audio's first byte at the engine",
                            summary(f.first_byte).c_str());
                std::printf("  %-58s %s\n", "end of take -> request complete at the engine",
                            summary(f.complete).c_str());
                std::printf("  %-58s %s\n", "end of take -> history row", summary(f.row).c_str());
                std::printf("  %-58s %s\n", "end of take -> text in the xterm",
                            summary(f.text).c_str());
                std::printf("  %-58s %s\n", "the engine's own time (request complete -> answer)",
                            summary(f.engine).c_str());
                std::printf("  %-58s %s\n", "history row minus the engine's time",
                            summary(f.ours).c_str());
                std::printf("  %-58s %s\n", "CPU of the program and its web processes per take",
                            summary(f.cpu).c_str());
                // Every marker the trace wrote after the release, by its median
                // time; the step is the distance from the one before.
                std::vector<std::pair<double, std::string>> order;
                for (const auto& [name, v] : f.markers)
                    if (v.size() * 2 >= static_cast<std::size_t>(done))
                        order.push_back({median(v), name});
                std::sort(order.begin(), order.end());
                std::printf(
                    "  latency trace after the end of the take (median step, then median and "
                    "range):\n");
                double before = 0;
                for (const auto& [at, name] : order) {
                    std::printf("    %+8.1f  %-44s %s\n", at - before, name.c_str(),
                                summary(f.markers[name]).c_str());
                    before = at;
                }
                std::fflush(stdout);
            }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "release road: %s\n", e.what());
        return 1;
    }
    return 0;
}
