// KDE Plasma: KWin tells no other program which window is active, but it
// runs scripts handed to it over D-Bus (org.kde.KWin /Scripting), and a
// script can call back over D-Bus. Each question is a small script that
// reports the active window (or activates one) to an object of our own on
// the session bus; only a call from KWin's own bus name carrying the
// question's token counts.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "focus/focus_answer.hpp"
#include "log/log.hpp"

namespace orvel::focus {
namespace {

constexpr const char* kKwinAnswerLog = "orvel_voice::focus_linux";
constexpr const char* kKwinName = "org.kde.KWin";
constexpr const char* kAnswerPath = "/org/orvel/FocusAnswer";
constexpr const char* kAnswerInterface = "org.orvel.FocusAnswer1";
// Microseconds, so 2 seconds, and passed just to the "run" call; the other D-Bus calls here keep
// the library's default timeout.
constexpr std::uint64_t kKwinCallTimeoutUs = 2'000'000;
// Counted from the moment KWin accepted "run", so it comes on top of the time the load and run
// calls took.
constexpr auto kReportWait = std::chrono::seconds(2);

// Owns one sd-bus error for the length of a call. text() prefers the message the peer sent and
// falls back to the errno name of the negative return code.
struct KwinBusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~KwinBusError() { sd_bus_error_free(&e); }
    std::string text(int r) const {
        if (e.message && *e.message) return e.message;
        return std::strerror(r < 0 ? -r : r);
    }
};

struct KwinReply {
    sd_bus_message* m = nullptr;
    ~KwinReply() { sd_bus_message_unref(m); }
};

// What one script run waits for.
struct PendingReport {
    // The unique bus name (of the form ":1.23"), not "org.kde.KWin": the bus stamps messages with
    // the sender's unique name, so the well-known one would never compare equal.
    std::string kwin_owner;
    std::string token;
    // Empty until on_report accepts a report; filling it is what ends the wait in run_script.
    std::optional<std::string> json;
};

// Keeps one session-bus connection with the answer object exported on it and reuses both from
// question to question. No thread of its own runs: reports are dispatched inside run_script's wait
// loop, on the thread that asked and under mutex_.
class KwinFocusAnswer final : public FocusAnswer {
public:
    ~KwinFocusAnswer() override {
        sd_bus_slot_unref(slot_);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    std::string_view name() const override { return "kwin-scripting"; }

    std::optional<FrontWindow> front_window() override {
        // With no active window the script reports {}, which has no "handle" and so ends as
        // nullopt below. The test against undefined picks the property this KWin has; a null
        // activeWindow still counts as present. The bare return works because run_script wraps the
        // body in a function.
        static constexpr const char* kBody = R"js(
const w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
if (!w) { report({}); return; }
report({handle: String(w.internalId), app: String(w.desktopFileName || w.resourceClass || ""),
        title: String(w.caption || ""), pid: Number(w.pid) || 0, x11: Number(w.windowId) || 0});
)js";
        auto json = run_script(kBody);
        if (!json) return std::nullopt;
        // Exceptions are off, so malformed text gives a discarded value that fails is_object()
        // instead of throwing.
        auto j = nlohmann::json::parse(*json, nullptr, false);
        if (!j.is_object() || !j.contains("handle")) return std::nullopt;
        FrontWindow w;
        w.handle = j.value("handle", "");
        w.app_id = j.value("app", "");
        w.title = j.value("title", "");
        const double pid = j.value("pid", 0.0);
        const double x11 = j.value("x11", 0.0);
        // Script numbers arrive as doubles. The range is checked before the cast because
        // converting a double that does not fit is undefined; -1 or 4294967296 becomes 0, meaning
        // unknown.
        w.pid = pid > 0 && pid < 4294967296.0 ? static_cast<std::uint32_t>(pid) : 0;
        w.x11_window = x11 > 0 && x11 < 4294967296.0 ? static_cast<std::uint64_t>(x11) : 0;
        return w;
    }

    // True means the script found the window and assigned it as active, not that the focus has
    // already moved; prepare_linux_origin looks again afterwards for that reason.
    bool activate(const FrontWindow& window) override {
        // The handle goes into a script: only KWin's own uuid form is taken.
        static const std::regex kUuid(R"(^\{?[0-9A-Fa-f-]{1,64}\}?$)");
        // A handle of another form is dropped rather than refused, so a window with an X11 id can
        // still be found by that id. The accepted characters include no quote or backslash, which
        // could end the script's string literal.
        const std::string handle =
            std::regex_match(window.handle, kUuid) ? window.handle : std::string();
        if (handle.empty() && window.x11_window == 0) return false;
        std::string body = "const handle = '" + handle +
                           "';\nconst x11 = " + std::to_string(window.x11_window) + ";\n";
        // An empty handle and an id of 0 mean "not given", and the guards keep them from matching
        // a window that has no value there. The first window that fits is activated and ends the
        // script.
        body += R"js(
const list = workspace.windowList ? workspace.windowList() : workspace.clientList();
for (const w of list) {
  if ((handle !== '' && String(w.internalId) === handle) ||
      (x11 !== 0 && Number(w.windowId) === x11)) {
    if (workspace.activeWindow !== undefined) workspace.activeWindow = w;
    else workspace.activeClient = w;
    report({found: true});
    return;
  }
}
report({found: false});
)js";
        auto json = run_script(body);
        if (!json) return false;
        auto j = nlohmann::json::parse(*json, nullptr, false);
        return j.is_object() && j.value("found", false);
    }

private:
    // Runs from sd_bus_process. A call that fails the checks gets the same empty reply but changes
    // nothing. The token and json pointers belong to the message, so the text is copied before
    // returning.
    static int on_report(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<KwinFocusAnswer*>(userdata);
        const char* token = nullptr;
        const char* json = nullptr;
        if (sd_bus_message_read(m, "ss", &token, &json) < 0)
            return sd_bus_reply_method_return(m, "");
        const char* sender = sd_bus_message_get_sender(m);
        // pending_ is null between runs, which drops a report that comes after its question gave
        // up; during a later run the old token no longer fits.
        if (self->pending_ && sender && self->pending_->kwin_owner == sender &&
            self->pending_->token == token)
            self->pending_->json = json;
        return sd_bus_reply_method_return(m, "");
    }

    // Call with mutex_ held. A connection that is no longer open is torn down and built again, so
    // a lost bus costs one reconnect at the next question.
    bool connect_locked() {
        if (bus_ && sd_bus_is_open(bus_) > 0) return true;
        if (bus_) {
            sd_bus_slot_unref(slot_);
            slot_ = nullptr;
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
        if (sd_bus_open_user(&bus_) < 0) {
            bus_ = nullptr;
            return false;
        }
        // Static because sd-bus keeps a pointer to the table for as long as the object is
        // registered. "ss" has to agree with the two strings the script passes to callDBus.
        static const sd_bus_vtable kVtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Report", "ss", "", on_report, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, &slot_, kAnswerPath, kAnswerInterface, kVtable, this) <
            0) {
            // Closing here keeps the rule that a non-null bus_ also has the answer object
            // exported; the early return at the top relies on it.
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
            return false;
        }
        return true;
    }

    // Asked anew for each run, since a restarted KWin gets another unique name. The bus answers
    // with an error when nobody owns the name, which is how an absent KWin shows.
    std::optional<std::string> kwin_owner_locked() {
        KwinBusError err;
        KwinReply reply;
        int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetNameOwner", &err.e, &reply.m, "s",
                                   kKwinName);
        const char* owner = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "s", &owner);
        if (r < 0 || !owner) return std::nullopt;
        return std::string(owner);
    }

    // Runs the script `body` (which calls report(value) once) and gives the
    // JSON it reported; none when KWin is absent or did not report in time.
    std::optional<std::string> run_script(const std::string& body) {
        // Held until the answer or the timeout, because there is a single pending_ slot; a second
        // caller waits for the whole run of the first.
        std::lock_guard lock(mutex_);
        if (!connect_locked()) return std::nullopt;
        auto owner = kwin_owner_locked();
        if (!owner) return std::nullopt;
        const char* unique = nullptr;
        if (sd_bus_get_unique_name(bus_, &unique) < 0 || !unique) return std::nullopt;

        // The number sets runs of this process apart and the process id sets processes apart: run
        // 3 of process 4242 is named "orvel-focus-4242-3".
        const auto n = ++counter_;
        std::random_device rd;
        PendingReport pending{*owner, "t" + std::to_string(n) + "x" + std::to_string(rd()), {}};
        const std::string plugin =
            "orvel-focus-" + std::to_string(::getpid()) + "-" + std::to_string(n);
        std::string script = "(function () {\nconst report = function (v) { callDBus('";
        script += unique;
        script += "', '" + std::string(kAnswerPath) + "', '" + kAnswerInterface + "', 'Report', '" +
                  pending.token + "', JSON.stringify(v)); };\n";
        script += body;
        script += "\n})();\n";

        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        const std::filesystem::path dir =
            runtime_dir && *runtime_dir ? runtime_dir : std::filesystem::temp_directory_path();
        const auto path = dir / (plugin + ".js");
        {
            // loadScript takes a path, so the script has to be a file. The inner scope closes the
            // stream, and so writes out its buffer, before KWin is told to read it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (!out) return std::nullopt;
            std::filesystem::permissions(
                path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            out << script;
            if (!out) return std::nullopt;
        }
        // Declared before Unload and so destroyed after it: the script is unloaded first, then its
        // file goes, on the early returns as well.
        struct Removal {
            std::filesystem::path p;
            ~Removal() {
                std::error_code ec;
                std::filesystem::remove(p, ec);
            }
        } removal{path};

        pending_ = &pending;
        // pending lives on this stack frame, so the member must be null again before the frame
        // ends.
        struct Clear {
            PendingReport*& p;
            ~Clear() { p = nullptr; }
        } clear{pending_};

        KwinBusError err;
        KwinReply reply;
        int r =
            sd_bus_call_method(bus_, kKwinName, "/Scripting", "org.kde.kwin.Scripting",
                               "loadScript", &err.e, &reply.m, "ss", path.c_str(), plugin.c_str());
        std::int32_t id = -1;
        if (r >= 0) r = sd_bus_message_read(reply.m, "i", &id);
        if (r < 0 || id < 0) {
            log::debug(kKwinAnswerLog, "KWin script not loaded: {}",
                       r < 0 ? err.text(r) : std::string("refused"));
            return std::nullopt;
        }
        // Created once KWin gave an id, so a refused script is not unloaded. The result is
        // ignored, and the lock is still held while this runs.
        struct Unload {
            sd_bus* bus;
            std::string plugin;
            ~Unload() {
                KwinBusError e;
                sd_bus_call_method(bus, kKwinName, "/Scripting", "org.kde.kwin.Scripting",
                                   "unloadScript", &e.e, nullptr, "s", plugin.c_str());
            }
        } unload{bus_, plugin};

        // KWin 6 names a script's object under /Scripting, KWin 5 at the top.
        bool ran = false;
        // For id 5 this tries "/Scripting/Script5", then "/5"; the first object that accepts "run"
        // ends the loop.
        for (const std::string& object :
             {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
            KwinBusError run_err;
            KwinReply run_reply;
            sd_bus_message* call = nullptr;
            if (sd_bus_message_new_method_call(bus_, &call, kKwinName, object.c_str(),
                                               "org.kde.kwin.Script", "run") < 0)
                continue;
            r = sd_bus_call(bus_, call, kKwinCallTimeoutUs, &run_err.e, &run_reply.m);
            sd_bus_message_unref(call);
            if (r >= 0) {
                ran = true;
                break;
            }
        }
        if (!ran) return std::nullopt;

        const auto deadline = std::chrono::steady_clock::now() + kReportWait;
        // A report that arrives while "run" is still waiting for its reply is queued by sd-bus and
        // handled here. A positive result means a message was processed, so the loop looks again
        // at once; 0 means the queue is empty, and it sleeps for no longer than the time left.
        while (!pending.json) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            r = sd_bus_process(bus_, nullptr);
            if (r < 0) break;
            if (r > 0) continue;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
            if (sd_bus_wait(bus_, static_cast<std::uint64_t>(us)) < 0) break;
        }
        if (!pending.json) log::debug(kKwinAnswerLog, "KWin script did not report in time");
        return pending.json;
    }

    std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    PendingReport* pending_ = nullptr;
    std::uint64_t counter_ = 0;
};

}  // namespace

// Opens nothing yet: the bus connection is made by the first question.
std::shared_ptr<FocusAnswer> make_kwin_focus_answer() {
    return std::make_shared<KwinFocusAnswer>();
}

}  // namespace orvel::focus
