/*
 * Serves the voice panel as one object on the user bus and keeps the object's clients told of its
 * state. Incoming calls are decoded on the loop thread with the bus mutex held, parked in a list,
 * and run after dispatch under the object's lock: shared for reads and commands, exclusive for
 * presence changes. The other way, published updates pass through a queue to a publisher thread,
 * which merges them into the snapshot and sends signals. Two more threads end presence when a
 * client leaves the bus or a heartbeat lease runs out. The object's lock is taken before the bus
 * mutex, so bus handlers only queue work and leave the object alone.
 */
#include "panel_bus/service.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "app_state/app_state.hpp"
#include "db/database.hpp"
#include "history/daily_stats.hpp"
#include "identity/linux.hpp"
#include "log/log.hpp"
#include "panel_bus/connection.hpp"
#include "panel_bus/flags.hpp"
#include "panel_bus/interface.hpp"

namespace orvel::panel_bus {
namespace {

constexpr std::string_view kBusServiceLog = "orvel_voice::panel_bus";
constexpr const char* kPropertiesIface = "org.freedesktop.DBus.Properties";
// Upper bound for one Heartbeat. A call that asks for 300 gets 30, and the reply carries the
// granted value so that the client knows when to renew.
constexpr std::uint32_t kMaxLeaseSecs = 30;
// Any process of the session may call: what it sends is held, compared and
// logged, so texts and lists longer than any real id, title or set of
// windows are refused as undecodable.
constexpr std::size_t kMaxBusIdBytes = 1024;
// Per entry of a string array, without the terminator: 4096 bytes still pass, 4097 do not.
constexpr std::size_t kMaxBusListTextBytes = 4096;
// Per array: entry 1025 makes the whole call fail, nothing is cut short.
constexpr std::size_t kMaxBusListLength = 1024;

// ---- property values ---------------------------------------------------

int append_pairs(sd_bus_message* m, const std::vector<TextPair>& pairs) {
    // The first error sticks in r and skips every later append. The container then stays open,
    // which does no harm because the callers drop a message that failed to build.
    int r = sd_bus_message_open_container(m, 'a', "(ss)");
    for (const auto& [a, b] : pairs)
        if (r >= 0) r = sd_bus_message_append(m, "(ss)", a.c_str(), b.c_str());
    return r < 0 ? r : sd_bus_message_close_container(m);
}

int append_strings(sd_bus_message* m, const std::vector<std::string>& list) {
    int r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& s : list)
        if (r >= 0) r = sd_bus_message_append(m, "s", s.c_str());
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// Writes the bare value of one property. The type written must equal the signature in the property
// table, since append_variant has opened the variant with it and sd-bus refuses anything else. The
// snapshot is read in place, so the caller holds served.access, at least shared.
int append_value(sd_bus_message* m, const Voice1& o, std::string_view name) {
    const auto& s = o.snapshot;
    auto str = [&](const std::string& v) { return sd_bus_message_append(m, "s", v.c_str()); };
    auto u32 = [&](std::uint32_t v) { return sd_bus_message_append(m, "u", v); };
    auto dbl = [&](double v) { return sd_bus_message_append(m, "d", v); };
    // sd-bus takes a boolean as an int through its variable arguments.
    auto bol = [&](bool v) { return sd_bus_message_append(m, "b", static_cast<int>(v)); };
    if (name == "AccentColor") return str(s.accent_color);
    // This one and AppletMenuReady are worked out at the moment of reading, not taken from the
    // snapshot, so a lease that has run out reads as false even before lease_thread has noticed
    // it.
    if (name == "AppletConnected") return bol(o.applet_connected());
    if (name == "AppletMenuReady") return bol(o.applet_menu_ready());
    if (name == "Attempt") return u32(s.attempt);
    if (name == "CanRetranscribe") return bol(s.can_retranscribe);
    if (name == "CommandInstruction") return str(s.command_instruction);
    if (name == "CommandName") return str(s.command_name);
    if (name == "CommandResultText") return str(s.command_result_text);
    if (name == "CommandStage") return str(s.command_stage);
    if (name == "CommandTargetApp") return str(s.command_target_app);
    if (name == "ContextSources") return append_strings(m, s.context_sources);
    if (name == "Copied") return bol(s.copied);
    if (name == "DictationEnabled") return bol(s.dictation_enabled);
    if (name == "ElapsedSecs") return u32(s.elapsed_secs);
    if (name == "ErrorMessage") return str(s.error_message);
    if (name == "ExpectedSecs") return u32(s.expected_secs);
    if (name == "LastPreview") return str(s.last_preview);
    if (name == "Level") return dbl(s.level);
    if (name == "ModeId") return str(s.mode_id);
    if (name == "ModeName") return str(s.mode_name);
    if (name == "ModifierChords") return append_pairs(m, s.modifier_chords);
    if (name == "NeedsFixCode") return str(s.needs_fix_code);
    if (name == "Options") {
        int r = sd_bus_message_open_container(m, 'a', "(sb)");
        for (const auto& [id, on] : s.options)
            if (r >= 0) r = sd_bus_message_append(m, "(sb)", id.c_str(), static_cast<int>(on));
        return r < 0 ? r : sd_bus_message_close_container(m);
    }
    if (name == "PillScale") return dbl(s.pill_scale);
    if (name == "SensitiveApp") return bol(s.sensitive_app);
    if (name == "SessionKind") return str(s.session_kind);
    if (name == "Shortcuts") return append_pairs(m, s.shortcuts);
    if (name == "State") return str(s.state);
    if (name == "StatusMessage") return str(s.status_message);
    if (name == "WaveformStyle") return str(s.waveform_style);
    if (name == "WordCount") return u32(s.word_count);
    // A property listed in the table but without a branch above ends here, and that fails a whole
    // GetAll reply, not just its own entry.
    return -EINVAL;
}

// The property as a variant.
int append_variant(sd_bus_message* m, const Voice1& o, const PropertyInfo& p) {
    // sd-bus needs a terminated string, which a string_view does not promise.
    std::string sig(p.signature);
    int r = sd_bus_message_open_container(m, 'v', sig.c_str());
    if (r >= 0) r = append_value(m, o, p.name);
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// ---- methods -------------------------------------------------------------

enum class Access { shared, exclusive };

// One row of the dispatch table. decode looks the call up by name and checks its arguments against
// the signature; run picks the lock and the handler from access.
struct MethodSpec {
    std::string_view name;
    std::string_view signature;  // of the in arguments
    // Exclusive methods go to run_exclusive, the only one of the two handlers that gets a mutable
    // object. A method that changes the object must be marked so.
    Access access;
    // Methods without arguments that take the body as it comes; the
    // presence methods insist on an empty one.
    bool ignores_extra = false;
};

// A name added here also needs a branch in run_shared or run_exclusive, whichever its access
// selects; without one the caller gets an empty, successful return. A signature not used so far
// also needs its own read in decode.
constexpr MethodSpec kMethods[] = {
    {"ToggleRecording", "", Access::shared, true},
    {"StopRecording", "", Access::shared, true},
    {"Cancel", "", Access::shared, true},
    {"ToggleDictation", "", Access::shared, true},
    {"SetDictationEnabled", "b", Access::shared},
    {"SetActiveMode", "s", Access::shared},
    {"OpenMainWindow", "", Access::shared, true},
    {"CopyLastTranscription", "", Access::shared, true},
    {"AcceptCommandReview", "", Access::shared, true},
    {"CopyCommandReview", "", Access::shared, true},
    {"DismissCommandReview", "", Access::shared, true},
    {"RetryPendingInjection", "", Access::shared, true},
    {"RetranscribeLast", "", Access::shared, true},
    {"OpenHealthFix", "", Access::shared, true},
    {"Quit", "", Access::shared, true},
    {"AskOrvel", "", Access::shared, true},
    {"OpenPage", "s", Access::shared},
    {"SetOption", "sb", Access::shared},
    {"RefineCommandReview", "", Access::shared, true},
    {"TodayStats", "", Access::shared, true},
    {"WatchModifiers", "", Access::exclusive},
    {"ModifierChordEdge", "sb", Access::shared},
    {"ListModes", "", Access::shared, true},
    {"Attach", "", Access::exclusive},
    {"MenuReady", "", Access::exclusive},
    {"ReportExtensionCode", "b", Access::exclusive},
    {"Detach", "", Access::exclusive},
    {"SetReviewVisible", "b", Access::shared},
    {"ReportToplevels", "asas", Access::exclusive},
    {"Heartbeat", "u", Access::exclusive},
};

// The pointer leads into a constant table that lives as long as the program, so a queued Call can
// keep it.
const MethodSpec* find_method(std::string_view name) {
    for (const auto& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

// One incoming call, decoded on the loop thread and run after dispatch.
struct Call {
    sd_bus_message* msg = nullptr;  // one reference, dropped under the bus mutex
    enum class Kind { method, get, get_all } kind = Kind::method;
    // Null for property reads, which is how run knows to send them down the shared path.
    const MethodSpec* method = nullptr;
    const PropertyInfo* property = nullptr;
    std::string sender;  // empty when the header has none
    // Such a call still takes effect; finish just leaves out the answer.
    bool no_reply = false;
    // Decoded arguments, filled according to the method's signature: b from "b" and "sb", s from
    // "s" and "sb", u from "u", the lists from "asas". The others keep their defaults.
    bool b = false;
    std::uint32_t u = 0;
    std::string s;
    std::vector<std::string> list1, list2;
};

// A method return built from a call; `append` adds the out values.
using Appender = std::function<int(sd_bus_message*)>;

// Builds the full XML answer to Introspect. It does not depend on the object's state, so each
// Service makes it once and decode can answer from it without taking the object's lock.
std::string introspection_document() {
    std::string doc =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
        "<node>\n"
        " <interface name=\"org.freedesktop.DBus.Peer\">\n"
        "  <method name=\"Ping\"/>\n"
        "  <method name=\"GetMachineId\">\n"
        "   <arg type=\"s\" name=\"machine_uuid\" direction=\"out\"/>\n"
        "  </method>\n"
        " </interface>\n"
        " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
        "  <method name=\"Introspect\">\n"
        "   <arg name=\"data\" type=\"s\" direction=\"out\"/>\n"
        "  </method>\n"
        " </interface>\n"
        " <interface name=\"org.freedesktop.DBus.Properties\">\n"
        "  <method name=\"Get\">\n"
        "   <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "   <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
        "   <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
        "  </method>\n"
        "  <method name=\"GetAll\">\n"
        "   <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "   <arg name=\"props\" type=\"a{sv}\" direction=\"out\"/>\n"
        "  </method>\n"
        "  <method name=\"Set\">\n"
        "   <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
        "   <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
        "   <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
        "  </method>\n"
        "  <signal name=\"PropertiesChanged\">\n"
        "   <arg name=\"interface_name\" type=\"s\"/>\n"
        "   <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
        "   <arg name=\"invalidated_properties\" type=\"as\"/>\n"
        "  </signal>\n"
        " </interface>\n";
    doc += introspect_interface(1);
    doc += "</node>\n";
    return doc;
}

// Answers a call with an error while it is still being dispatched. The result 1 tells sd-bus that
// the call is dealt with, so it looks for no other handler; a negative one is a failure to build
// or send the reply. The error struct only borrows name and text, which both outlive its use here.
int reply_error(sd_bus_message* call, const char* name, const std::string& text) {
    sd_bus_message* reply = nullptr;
    const sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name, text.c_str());
    int r = sd_bus_message_new_method_error(call, &reply, &error);
    if (r >= 0) r = sd_bus_send(sd_bus_message_get_bus(call), reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

// Names what came and what was wanted, for example "Invalid arguments 'i' to call Heartbeat(),
// expecting 'u'." Methods without arguments show an empty pair of quotes as the expected part.
int reply_invalid_args(sd_bus_message* call, std::string_view expected) {
    const char* got = sd_bus_message_get_signature(call, 1);
    return reply_error(call, SD_BUS_ERROR_INVALID_ARGS,
                       fmt::format("Invalid arguments '{}' to call {}(), expecting '{}'.",
                                   got ? got : "", sd_bus_message_get_member(call), expected));
}

// Appends the next array of the message to out. On an error out may hold the entries read so far,
// so the caller has to throw the whole call away, as decode does.
int read_string_array(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* s = nullptr;
    // The read gives a positive result per entry, 0 at the end of the array and a negative one on
    // bad data, so leaving the loop does not yet mean success.
    while ((r = sd_bus_message_read(m, "s", &s)) > 0) {
        // Checked before the copy, so an oversized entry is never stored. -E2BIG is kept apart
        // from other errors because decode gives it a message of its own.
        if (out.size() >= kMaxBusListLength || std::strlen(s) > kMaxBusListTextBytes) return -E2BIG;
        out.emplace_back(s);
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// The id argument of a call, unless it is longer than any real one.
int read_id(const char* text, std::string& out) {
    // 1024 bytes still pass. Longer text is refused, not shortened, since a shortened id could
    // match a different one.
    if (!text || std::strlen(text) > kMaxBusIdBytes) return -E2BIG;
    out = text;
    return 0;
}

}  // namespace

// ---- the service -----------------------------------------------------------

struct Service : std::enable_shared_from_this<Service> {
    // Set by start before any handler or thread exists. Other threads reach the bus through its
    // with_bus, which serialises them with the loop.
    std::shared_ptr<Connection> conn;
    // The object together with the lock that guards it, served.access. Whoever needs both takes
    // this lock first and the bus mutex second; the reverse order could deadlock with the
    // publisher, which sends signals while it holds the lock.
    ServedObject served;
    // Same queue as the object's lease_tx: Heartbeat pushes deadlines, lease_thread takes them
    // out.
    std::shared_ptr<Queue<MonoTime>> lease_rx;
    Queue<std::string> gone;    // unique names that left the bus
    std::vector<Call> pending;  // loop thread only
    std::string introspection = introspection_document();
    // Set while another process owns the name and this one waits in its
    // queue (loop thread, and start before the loop runs).
    bool waiting_for_name = false;

    SignalEmitter emitter() { return SignalEmitter(conn); }

    static int on_message(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int on_name_lost(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int on_name_acquired(sd_bus_message* m, void* userdata, sd_bus_error*);
    int decode(sd_bus_message* m);
    void run_pending();
    void run(Call& call);
    void run_shared(Call& call, const Voice1& obj);
    void run_exclusive(Call& call, Voice1& obj);
    void finish(Call& call, const Appender& append);
};

// Runs on the loop thread with the bus mutex held: answers what needs no
// object state and queues the rest.
int Service::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Signals and replies are not for this object; 0 passes them on to other handlers.
    if (sd_bus_message_is_method_call(m, nullptr, nullptr) <= 0) return 0;
    return static_cast<Service*>(userdata)->decode(m);
}

// Brings a method call to one of three ends: left to the library with 0, answered on the spot, or
// queued as a Call with 1. All arguments are read and copied here, under the bus mutex, because
// run works later without it and uses the message only to build the reply.
int Service::decode(sd_bus_message* m) {
    const char* iface_c = sd_bus_message_get_interface(m);
    // The interface header is optional in a method call. An empty one matches none of the standard
    // interfaces and is looked up among this object's own methods.
    const std::string_view iface = iface_c ? iface_c : "";
    const std::string_view member = sd_bus_message_get_member(m);

    Call call;
    if (const char* sender = sd_bus_message_get_sender(m)) call.sender = sender;
    call.no_reply = !sd_bus_message_get_expect_reply(m);

    if (iface == "org.freedesktop.DBus.Peer") return 0;  // the library answers
    if (iface == "org.freedesktop.DBus.Introspectable") {
        if (member != "Introspect")
            return reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                               fmt::format("Unknown method '{}'", member));
        // Nothing to do without a reader for the answer, but the call still counts as handled.
        if (call.no_reply) return 1;
        return sd_bus_reply_method_return(m, "s", introspection.c_str()) < 0 ? -EIO : 1;
    }
    if (iface == kPropertiesIface) {
        const char* sig = sd_bus_message_get_signature(m, 1);
        // Doubles as the check of the member name: all three known members take arguments, so an
        // empty string can only mean an unknown one.
        std::string_view expected = member == "Get"      ? "ss"
                                    : member == "GetAll" ? "s"
                                    : member == "Set"    ? "ssv"
                                                         : "";
        if (expected.empty())
            return reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                               fmt::format("Unknown method '{}'", member));
        // Comparing the whole signature first means that the reads below cannot meet a value of
        // another type.
        if (!sig || expected != sig) return reply_invalid_args(m, expected);
        const char* asked_iface = nullptr;
        // The strings read here point into the message. They are used only before decode returns,
        // so no copy is needed.
        if (sd_bus_message_read(m, "s", &asked_iface) < 0) return reply_invalid_args(m, expected);
        const char* name = nullptr;
        if (member != "GetAll" && sd_bus_message_read(m, "s", &name) < 0)
            return reply_invalid_args(m, expected);
        // Comes before the property is looked at, so a wrong interface is reported as such even
        // when the property name is wrong too.
        if (asked_iface != kInterface)
            return reply_error(m, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                               fmt::format("Unknown interface '{}'", asked_iface));
        // Every property is read-only, and a write is answered as unknown.
        if (member == "Set")
            return reply_error(m, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                               fmt::format("Unknown property '{}'", name));
        if (member == "Get") {
            // Looked up now, so that an unknown name gets its error at once and run_shared can use
            // the pointer without a check.
            call.property = find_property(name);
            if (!call.property)
                return reply_error(m, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                                   fmt::format("Unknown property '{}'", name));
            call.kind = Call::Kind::get;
        } else {
            call.kind = Call::Kind::get_all;
        }
        // Keeps the message alive beyond dispatch, as the reply is built from it. A Call does not
        // release it by itself, so the reference is taken only after the last early return; finish
        // drops it.
        call.msg = sd_bus_message_ref(m);
        pending.push_back(std::move(call));
        return 1;
    }
    if (!iface.empty() && iface != kInterface)
        return reply_error(m, SD_BUS_ERROR_UNKNOWN_INTERFACE,
                           fmt::format("Unknown interface '{}'", iface));

    call.method = find_method(member);
    if (!call.method)
        return reply_error(m, SD_BUS_ERROR_UNKNOWN_METHOD,
                           fmt::format("Unknown method '{}'", member));
    const char* sig_c = sd_bus_message_get_signature(m, 1);
    const std::string_view sig = sig_c ? sig_c : "";
    const auto& spec = *call.method;
    // With ignores_extra any body is accepted and left unread: ToggleRecording sent with a string
    // still runs, while Attach sent with a string is refused.
    if (!(spec.ignores_extra || sig == spec.signature))
        return reply_invalid_args(m, spec.signature);

    // Collects the outcome of the reads: -E2BIG becomes the "longer than accepted" error below,
    // any other negative value the error about the signature.
    int r = 0;
    // sd-bus stores a boolean through a pointer to int, so it cannot be read straight into the
    // one-byte call.b.
    int flag = 0;
    const char* text = nullptr;
    if (spec.signature == "b") {
        r = sd_bus_message_read(m, "b", &flag);
        call.b = flag != 0;
    } else if (spec.signature == "s") {
        r = sd_bus_message_read(m, "s", &text);
        if (r >= 0) r = read_id(text, call.s);
    } else if (spec.signature == "sb") {
        r = sd_bus_message_read(m, "sb", &text, &flag);
        if (r >= 0) r = read_id(text, call.s);
        call.b = flag != 0;
    } else if (spec.signature == "u") {
        r = sd_bus_message_read(m, "u", &call.u);
    } else if (spec.signature == "asas") {
        r = read_string_array(m, call.list1);
        if (r >= 0) r = read_string_array(m, call.list2);
        // The two arrays are read as pairs: uneven ones are no report of ours.
        if (r >= 0 && call.list1.size() != call.list2.size())
            return reply_error(m, SD_BUS_ERROR_INVALID_ARGS,
                               fmt::format("The two arrays of {}() differ in length ({} and {}).",
                                           member, call.list1.size(), call.list2.size()));
    }
    if (r == -E2BIG)
        return reply_error(m, SD_BUS_ERROR_INVALID_ARGS,
                           fmt::format("Arguments to call {}() are longer than accepted.", member));
    if (r < 0) return reply_invalid_args(m, spec.signature);
    call.msg = sd_bus_message_ref(m);
    pending.push_back(std::move(call));
    return 1;
}

// Runs on the loop thread, and needs the bus mutex to be free: run takes the object's lock first,
// and the publisher may hold that lock while it waits for the bus.
void Service::run_pending() {
    while (!pending.empty()) {
        // Taking the batch out first means that a call queued in the meantime goes into the member
        // vector, not into the one being walked; the outer loop then picks it up.
        auto calls = std::move(pending);
        // A moved-from vector has no promised content, so it is emptied explicitly.
        pending.clear();
        for (auto& call : calls) run(call);
    }
}

void Service::run(Call& call) {
    // The lock is held until the handler has sent its reply, so the values in one answer belong
    // together and no update from the publisher falls between them.
    if (call.method && call.method->access == Access::exclusive) {
        std::unique_lock lock(served.access);
        run_exclusive(call, served.object);
    } else {
        std::shared_lock lock(served.access);
        run_shared(call, served.object);
    }
}

// Sends the method return (unless none is expected) and drops the call.
void Service::finish(Call& call, const Appender& append) {
    // Each path through the handlers has to end here once, because this is where the message
    // reference taken in decode is dropped. The caller already holds the object's lock, so this
    // keeps the order of lock first, bus mutex second.
    conn->with_bus([&](sd_bus*) {
        if (!call.no_reply) {
            sd_bus_message* reply = nullptr;
            int r = sd_bus_message_new_method_return(call.msg, &reply);
            // A null append stands for a method without out values; the reply then goes out empty.
            if (r >= 0 && append) r = append(reply);
            // With a null bus, sd-bus sends on the connection the message belongs to.
            if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
            if (r < 0) log::debug(kBusServiceLog, "panel_bus: reply failed: {}", bus_error_text(r));
            sd_bus_message_unref(reply);
        }
        sd_bus_message_unref(call.msg);
        call.msg = nullptr;
        return 0;
    });
}

// Answers property reads and passes commands on. A command is handed to the callback before the
// reply is sent, so a return tells the client that it was passed on, not that it was carried out.
// The callback runs under the object's lock and must not wait for an update to be applied, since
// the publisher needs that lock exclusively.
void Service::run_shared(Call& call, const Voice1& obj) {
    if (call.kind == Call::Kind::get) {
        finish(call, [&](sd_bus_message* r) { return append_variant(r, obj, *call.property); });
        return;
    }
    if (call.kind == Call::Kind::get_all) {
        finish(call, [&](sd_bus_message* r) {
            // Builds one a{sv} with an entry per row of the property table. The first failure
            // sticks in e, and finish then sends no partial reply.
            int e = sd_bus_message_open_container(r, 'a', "{sv}");
            for (const auto& p : properties()) {
                std::string name(p.name);
                if (e >= 0) e = sd_bus_message_open_container(r, 'e', "sv");
                if (e >= 0) e = sd_bus_message_append(r, "s", name.c_str());
                if (e >= 0) e = append_variant(r, obj, p);
                if (e >= 0) e = sd_bus_message_close_container(r);
            }
            return e < 0 ? e : sd_bus_message_close_container(r);
        });
        return;
    }

    const auto name = call.method->name;
    // Dereferenced without a check, which holds because start sets it before the loop runs.
    const auto& send = *obj.on_command;
    if (name == "ToggleRecording")
        send(cmd::ToggleRecording{});
    else if (name == "StopRecording")
        send(cmd::StopRecording{});
    else if (name == "Cancel")
        send(cmd::Cancel{});
    else if (name == "ToggleDictation")
        send(cmd::ToggleDictation{});
    else if (name == "SetDictationEnabled")
        send(cmd::SetDictationEnabled{call.b});
    else if (name == "SetActiveMode")
        send(cmd::SetActiveMode{call.s});
    else if (name == "OpenMainWindow")
        send(cmd::OpenMainWindow{});
    else if (name == "CopyLastTranscription")
        send(cmd::CopyLastTranscription{});
    else if (name == "AcceptCommandReview")
        send(cmd::AcceptCommandReview{});
    else if (name == "CopyCommandReview")
        send(cmd::CopyCommandReview{});
    else if (name == "DismissCommandReview")
        send(cmd::DismissCommandReview{});
    else if (name == "RetryPendingInjection")
        send(cmd::RetryPendingInjection{});
    else if (name == "RetranscribeLast")
        send(cmd::RetranscribeLast{});
    else if (name == "OpenHealthFix")
        send(cmd::OpenHealthFix{});
    else if (name == "Quit")
        send(cmd::Quit{});
    else if (name == "AskOrvel")
        send(cmd::AskOrvel{});
    else if (name == "RefineCommandReview")
        send(cmd::RefineCommandReview{});
    else if (name == "OpenPage") {
        // Other page names send no command but are still answered as a success: OpenPage with
        // "about" returns normally and does nothing.
        if (call.s == "settings" || call.s == "history") send(cmd::OpenPage{call.s});
    } else if (name == "SetOption") {
        // The same silent rule as for pages: an option outside these three is answered but not
        // passed on.
        if (call.s == "polish" || call.s == "quiet-apps" || call.s == "sounds")
            send(cmd::SetOption{call.s, call.b});
    } else if (name == "ModifierChordEdge") {
        // An edge counts only if the sender has registered through WatchModifiers and the id is
        // among the chords now in the snapshot. Otherwise it is dropped and the caller still gets
        // a normal return.
        const bool watcher = !call.sender.empty() && obj.modifier_watchers.contains(call.sender);
        if (watcher) {
            for (const auto& [id, chord] : obj.snapshot.modifier_chords) {
                if (id == call.s) {
                    send(cmd::ModifierChordEdge{call.s, call.b});
                    // Ends the search, so an id listed twice still gives one edge.
                    break;
                }
            }
        }
    } else if (name == "SetReviewVisible") {
        // Goes true whatever the argument, so that "reported as hidden" can be told from "not
        // reported". Both flags fall back to false on Detach and when the last presence ends.
        applet_reports_review_flag().store(true);
        applet_review_visible_flag().store(call.b);
    } else if (name == "ListModes") {
        finish(call, [&](sd_bus_message* r) {
            int e = sd_bus_message_open_container(r, 'a', "(sss)");
            for (const auto& [id, mode_name, accent] : obj.snapshot.modes)
                if (e >= 0)
                    e = sd_bus_message_append(r, "(sss)", id.c_str(), mode_name.c_str(),
                                              accent.c_str());
            return e < 0 ? e : sd_bus_message_close_container(r);
        });
        return;
    } else if (name == "TodayStats") {
        // These zeros are also the answer when the database cannot be opened, the query fails or
        // the day has no row yet; the caller sees no error in any of these cases.
        std::uint32_t words = 0, takes = 0;
        if (auto conn_db = db::open_db()) {
            // Today is the UTC day, like the rows and the dashboard: a local
            // date would name a row that is either not written yet or the
            // day before.
            auto row =
                history::get_daily_stats(*conn_db, history::stats_compute::utc_date_offset(0));
            // Two layers: the query has to have worked, and it has to have found a row.
            if (row && *row) {
                // The bus type is 32 bits wide and unsigned. A count of -5 becomes 0, and
                // 5000000000 becomes 4294967295, where a plain cast would wrap to 705032704.
                auto clamp = [](std::int64_t v) {
                    return static_cast<std::uint32_t>(
                        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
                };
                words = clamp((*row)->words_count);
                takes = clamp((*row)->transcriptions_count);
            }
        }
        finish(call,
               [&](sd_bus_message* r) { return sd_bus_message_append(r, "uu", words, takes); });
        return;
    }
    // Shared end of the branches without out values, those that ignored their argument included.
    finish(call, nullptr);
}

// Handles the methods that change who is present. A client is known by its unique bus name. From a
// sender that is not attached, WatchModifiers, MenuReady, ReportExtensionCode and ReportToplevels
// are answered but change nothing; Attach, Detach and Heartbeat do not ask for it.
void Service::run_exclusive(Call& call, Voice1& obj) {
    const auto name = call.method->name;
    const auto& sender = call.sender;
    // Taken before any change, so within Attach it would still show the earlier state.
    const bool attached = !sender.empty() && obj.attached_clients.contains(sender);
    if (name == "WatchModifiers") {
        if (attached) {
            // Only attached names get into this set, and forget_client removes them from all sets
            // together, so watchers, menu-ready and stale-code clients are always a subset of the
            // attached ones.
            obj.modifier_watchers.insert(sender);
            shell_modifier_watch_flag().store(true);
        }
        finish(call,
               [&](sd_bus_message* r) { return sd_bus_message_append(r, "b", int(attached)); });
    } else if (name == "Attach") {
        bool fresh = false;
        if (!sender.empty()) {
            // True only for a name not yet in the set. A second Attach from the same client
            // returns false although it stays attached.
            fresh = obj.attached_clients.insert(sender).second;
            // Comes before the reply on the same connection, so a first client sees the
            // AppletConnected signal before Attach returns.
            obj.sync_presence(emitter());
        }
        finish(call, [&](sd_bus_message* r) { return sd_bus_message_append(r, "b", int(fresh)); });
    } else if (name == "MenuReady") {
        if (attached) {
            obj.menu_ready_clients.insert(sender);
            obj.sync_presence(emitter());
        }
        finish(call, nullptr);
    } else if (name == "ReportExtensionCode") {
        if (attached) {
            if (call.b)
                obj.stale_code_clients.insert(sender);
            else
                obj.stale_code_clients.erase(sender);
            // The flag stays up while at least one client is in the set: if two have reported true
            // and one then reports false, it remains true.
            applet_update_pending_flag().store(!obj.stale_code_clients.empty());
        }
        finish(call, nullptr);
    } else if (name == "Detach") {
        if (!sender.empty()) {
            // Has to come before sync_presence, which compares the sets as they are after the
            // removal with what was last announced.
            obj.forget_client(sender);
            // sync_presence clears these two only once no presence is left. Clearing them here
            // covers a Detach while another client stays, which then has to report again.
            applet_review_visible_flag().store(false);
            applet_reports_review_flag().store(false);
            obj.sync_presence(emitter());
        }
        finish(call, nullptr);
    } else if (name == "ReportToplevels") {
        // decode has made sure that both lists are equally long, so they can be read as pairs.
        if (attached) identity::linux::store_applet_toplevels(call.list1, call.list2);
        finish(call, nullptr);
    } else if (name == "Heartbeat") {
        // 0 gives the lease up at once, 10 is taken as it is, and 45 becomes 30.
        std::uint32_t applied = std::min(call.u, kMaxLeaseSecs);
        if (applied == 0) {
            // lease_thread is not woken for this. It sleeps until the deadline it knows, finds no
            // lease then, and goes back to waiting.
            obj.lease_deadline.reset();
        } else {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(applied);
            // The object holds the deadline that counts; the queue entry only tells lease_thread
            // when to look.
            obj.lease_deadline = deadline;
            if (obj.lease_tx) obj.lease_tx->push(deadline);
        }
        // A running lease makes both presence values true without any attached client, so the
        // first heartbeat can already send signals. A renewal changes neither value and stays
        // silent.
        obj.sync_presence(emitter());
        finish(call, [&](sd_bus_message* r) { return sd_bus_message_append(r, "u", applied); });
    } else {
        finish(call, nullptr);
    }
}

// Asks for the well-known name: never handed over to another process (no
// replacement allowed), taken from an owner that allows it, and otherwise
// waited for in the bus's queue, so that it comes back whenever the owner
// leaves.
constexpr std::uint64_t kNameFlags = SD_BUS_NAME_REPLACE_EXISTING | SD_BUS_NAME_QUEUE;

int Service::on_name_lost(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Names other than the service's own are ignored, as the signal comes for whatever name the
    // connection loses.
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0 || !name || std::string_view(name) != kBusName)
        return 0;
    auto* svc = static_cast<Service*>(userdata);
    svc->waiting_for_name = true;
    log::warn(kBusServiceLog, "panel_bus: lost the name {}; asking for it again", name);
    // Inside the loop's dispatch: the request must not wait for its answer.
    const int r = sd_bus_request_name_async(sd_bus_message_get_bus(m), nullptr, name, kNameFlags,
                                            nullptr, nullptr);
    if (r < 0)
        log::warn(kBusServiceLog, "panel_bus: asking for {} again failed: {}", name,
                  bus_error_text(r));
    return 0;
}

int Service::on_name_acquired(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    // The bus also announces the connection's unique name this way, so the name has to be
    // compared.
    if (sd_bus_message_read(m, "s", &name) < 0 || !name || std::string_view(name) != kBusName)
        return 0;
    auto* svc = static_cast<Service*>(userdata);
    // Reads and clears in one step. If the name was obtained at once in start the flag is still
    // false, so only a name that had to be waited for is logged.
    if (std::exchange(svc->waiting_for_name, false))
        log::info(kBusServiceLog, "panel_bus: owns the name {} again", name);
    return 0;
}

int Service::on_name_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // An empty new owner means the name has gone, and a leading colon marks a unique name: ":1.42"
    // with owners ":1.42" and "" is queued, a well-known name changing hands is not. The bus mutex
    // is held here, so the object is left to watch_thread, which can take the locks in the right
    // order.
    if (name[0] == ':' && new_owner[0] == '\0') static_cast<Service*>(userdata)->gone.push(name);
    return 0;
}

// ---- Voice1 ---------------------------------------------------------------

bool Voice1::applet_connected() const {
    // Attached clients count for as long as they stay, a lease only until its deadline; a deadline
    // equal to now has already run out. Needs the object's lock, at least shared.
    return !attached_clients.empty() ||
           (lease_deadline && *lease_deadline > std::chrono::steady_clock::now());
}

bool Voice1::applet_menu_ready() const {
    // A running lease counts here too, so a client that only sends heartbeats need not call
    // MenuReady.
    return !menu_ready_clients.empty() ||
           (lease_deadline && *lease_deadline > std::chrono::steady_clock::now());
}

bool Voice1::forget_client(const std::string& name) {
    // Removes one client from all sets, and needs the object's lock exclusively. It announces no
    // presence change: the caller follows up with sync_presence.
    menu_ready_clients.erase(name);
    if (stale_code_clients.erase(name) > 0)
        applet_update_pending_flag().store(!stale_code_clients.empty());
    // Only when the last watcher goes: while another one is left, it can still report the release
    // of a chord.
    if (modifier_watchers.erase(name) > 0 && modifier_watchers.empty()) {
        shell_modifier_watch_flag().store(false);
        // No chord may stay held once its watcher is gone.
        for (const auto& [id, chord] : snapshot.modifier_chords)
            (*on_command)(cmd::ModifierChordEdge{id, false});
    }
    // Tells whether the client was attached at all. watch_thread hears of each unique name that
    // leaves the bus and uses this to skip the unrelated ones.
    return attached_clients.erase(name) > 0;
}

// Compares the present state with what was last announced and tells everyone if it differs.
// Callers hold the object's lock exclusively and call this after any change to the client sets or
// the lease; calling it without a change costs nothing.
void Voice1::sync_presence(const SignalEmitter& emitter) {
    const bool connected = applet_connected();
    const bool menu_ready = applet_menu_ready();
    if (connected == last_connected && menu_ready == last_menu_ready) return;
    const bool was_connected = last_connected;
    // Stored before the signals go out, and their results are dropped, so a failed signal is not
    // tried again; a client can still read the value with Get.
    last_connected = connected;
    last_menu_ready = menu_ready;
    applet_connected_flag().store(connected);
    applet_menu_ready_flag().store(menu_ready);
    // AppletConnected is sent only when it changed itself. AppletMenuReady and the AppletPresence
    // command go out when either value changed, so their receivers may get the same value twice in
    // a row.
    if (connected != was_connected) (void)emitter.property_changed(*this, "AppletConnected");
    (void)emitter.property_changed(*this, "AppletMenuReady");
    (*on_command)(cmd::AppletPresence{connected});
    // What an applet reported is worthless once none is left, so the window list and the review
    // flags go with the last presence.
    if (!connected) {
        identity::linux::clear_applet_toplevels();
        applet_review_visible_flag().store(false);
        applet_reports_review_flag().store(false);
    }
}

Result<void> Voice1::emit_state_changed(const SignalEmitter& emitter, std::string_view state) {
    return emitter.state_changed(state);
}

// ---- signals ----------------------------------------------------------------

Result<void> SignalEmitter::property_changed(const Voice1& obj, std::string_view property) const {
    // Announces one property with its value, so clients need not ask for it. obj is read while the
    // message is built, so the caller must already hold the object's lock; the bus mutex taken
    // here does not guard it.
    const auto* info = find_property(property);
    if (!info) return fail(fmt::format("no property {}", property));
    return conn_->with_bus([&](sd_bus* bus) -> Result<void> {
        sd_bus_message* m = nullptr;
        // Terminated copies for sd-bus, as the constants and the argument are string views.
        std::string path(kObjectPath), iface(kInterface), name(property);
        int r =
            sd_bus_message_new_signal(bus, &m, path.c_str(), kPropertiesIface, "PropertiesChanged");
        if (r >= 0) r = sd_bus_message_append(m, "s", iface.c_str());
        // The body is the interface name, a dictionary with a single entry, and the list of
        // invalidated names.
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
        if (r >= 0) r = append_variant(m, obj, *info);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        // For an array the argument is the number of entries: 0 writes an empty list, since the
        // new value is always sent along.
        if (r >= 0) r = sd_bus_message_append(m, "as", 0);
        if (r >= 0) r = sd_bus_send(bus, m, nullptr);
        // Accepts null, so a message that could not be created needs no case of its own.
        sd_bus_message_unref(m);
        if (r < 0) return fail(bus_error_text(r));
        return {};
    });
}

Result<void> SignalEmitter::state_changed(std::string_view state) const {
    return conn_->with_bus([&](sd_bus* bus) -> Result<void> {
        std::string path(kObjectPath), iface(kInterface), text(state);
        int r =
            sd_bus_emit_signal(bus, path.c_str(), iface.c_str(), "StateChanged", "s", text.c_str());
        if (r < 0) return fail(bus_error_text(r));
        return {};
    });
}

// Sends one PropertiesChanged per set flag, in the order of the table. A new field of PanelChanged
// needs a row here, or its change lands in the snapshot without a signal. AppletConnected and
// AppletMenuReady are missing because sync_presence announces them.
Result<void> emit_changes(const Voice1& obj, const SignalEmitter& emitter, const PanelChanged& c) {
    const std::pair<bool, std::string_view> order[] = {
        {c.state, "State"},
        {c.mode_id, "ModeId"},
        {c.mode_name, "ModeName"},
        {c.accent_color, "AccentColor"},
        {c.level, "Level"},
        {c.elapsed_secs, "ElapsedSecs"},
        {c.attempt, "Attempt"},
        {c.expected_secs, "ExpectedSecs"},
        {c.dictation_enabled, "DictationEnabled"},
        {c.last_preview, "LastPreview"},
        {c.word_count, "WordCount"},
        {c.sensitive_app, "SensitiveApp"},
        {c.error_message, "ErrorMessage"},
        {c.status_message, "StatusMessage"},
        {c.waveform_style, "WaveformStyle"},
        {c.pill_scale, "PillScale"},
        {c.modifier_chords, "ModifierChords"},
        {c.shortcuts, "Shortcuts"},
        {c.options, "Options"},
        {c.session_kind, "SessionKind"},
        {c.command_name, "CommandName"},
        {c.command_instruction, "CommandInstruction"},
        {c.command_stage, "CommandStage"},
        {c.command_result_text, "CommandResultText"},
        {c.command_target_app, "CommandTargetApp"},
        {c.context_sources, "ContextSources"},
        {c.can_retranscribe, "CanRetranscribe"},
        {c.needs_fix_code, "NeedsFixCode"},
        {c.copied, "Copied"},
    };
    for (const auto& [changed, property] : order) {
        if (!changed) continue;
        // The first failure ends the round. The remaining changes are already in the snapshot, so
        // they stay readable but are not signalled later.
        if (auto r = emitter.property_changed(obj, property); !r) return r;
        if (property == "State")
            if (auto r = Voice1::emit_state_changed(emitter, obj.snapshot.state); !r) return r;
    }
    return {};
}

// ---- handle and start -------------------------------------------------------

struct PanelBus::Sender {
    // Shared by the copies of a PanelBus. When the last copy goes, the destructor closes the
    // queue, which ends the publisher's wait; the publisher holds only the queue and so does not
    // keep this alive.
    std::shared_ptr<Queue<PanelUpdate>> queue;
    ~Sender() {
        if (queue) queue->close();
    }
};

void PanelBus::publish(PanelUpdate update) const {
    // An update without content, or a handle that did not come from start, is quietly ignored.
    // Otherwise this only queues, so the caller does not wait for the bus.
    if (update.empty() || !sender_) return;
    sender_->queue->push(std::move(update));
}

namespace {

// Raised at the end of a successful start and not lowered afterwards.
std::atomic<bool> g_serving{false};

// Threads are detached, so body has to own what it uses; the callers capture shared pointers by
// value. os_name is kept as a bare pointer and must be a literal. Linux allows 15 characters for a
// thread name, and the three used here have exactly 15, so a longer one would not be set.
bool spawn_named(const char* os_name, std::string_view what, std::function<void()> body) {
    try {
        std::thread([os_name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), os_name);
            body();
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        log::warn(kBusServiceLog, "panel_bus: {} thread spawn failed: {}", what, e.what());
        return false;
    }
}

// Takes updates until the queue is closed. Those that piled up while the last one was being sent
// are merged first, so a burst is applied and signalled in one go.
void publisher(const std::shared_ptr<Service>& svc, Queue<PanelUpdate>& queue) {
    auto emitter = svc->emitter();
    for (;;) {
        auto pending = queue.pop();
        if (!pending) break;
        while (auto more = queue.try_pop()) merge_update(*pending, std::move(*more));
        // Taken only after the wait, so an idle publisher blocks no calls, and held until the
        // signals are out, so each one carries the value the snapshot has at that moment.
        std::unique_lock lock(svc->served.access);
        auto& obj = svc->served.object;
        auto changed = obj.snapshot.apply(std::move(*pending));
        // An update that repeats known values sends nothing.
        if (!changed.any()) continue;
        if (auto r = emit_changes(obj, emitter, changed); !r)
            log::debug(kBusServiceLog, "panel_bus: signal emit failed: {}", r.error().message());
    }
    queue.close_and_clear();
}

// Ends a heartbeat's presence when its time is up. The outer loop sleeps until there is a lease,
// the inner one follows that lease through its renewals until it is over.
void lease_thread(const std::shared_ptr<Service>& svc) {
    auto& rx = *svc->lease_rx;
    auto emitter = svc->emitter();
    for (;;) {
        auto first = rx.pop();
        if (!first) return;
        MonoTime deadline = *first;
        for (;;) {
            // Each renewal replaces the deadline. With a beat at second 0 for 10 seconds and
            // another at second 6 for 10, the thread goes on at 16, not at 10.
            while (std::chrono::steady_clock::now() < deadline) {
                MonoTime next;
                auto w = rx.pop_until(deadline, next);
                if (w == Queue<MonoTime>::Wait::closed) return;
                if (w == Queue<MonoTime>::Wait::value) deadline = next;
                if (w == Queue<MonoTime>::Wait::timeout) break;
            }
            // The deadline is checked again under the lock, because a Heartbeat may have renewed
            // or ended the lease between the timeout and this point. The lock is released at the
            // end of each round, before the next wait.
            std::unique_lock lock(svc->served.access);
            auto& obj = svc->served.object;
            // Given up with a Heartbeat of 0, which has already synced presence itself.
            if (!obj.lease_deadline) break;
            if (*obj.lease_deadline > std::chrono::steady_clock::now()) {
                deadline = *obj.lease_deadline;
                continue;
            }
            obj.lease_deadline.reset();
            // Clients that are attached keep presence up, in which case this announces nothing.
            obj.sync_presence(emitter);
            break;
        }
    }
}

void watch_thread(const std::shared_ptr<Service>& svc) {
    auto emitter = svc->emitter();
    // Ends when the loop closes the queue. This covers clients that crash or quit without calling
    // Detach.
    while (auto name = svc->gone.pop()) {
        std::unique_lock lock(svc->served.access);
        auto& obj = svc->served.object;
        if (obj.forget_client(*name)) obj.sync_presence(emitter);
    }
}

}  // namespace

bool serving() {
    // Pairs with the release store in start: a thread that reads true also sees everything start
    // wrote before it.
    return g_serving.load(std::memory_order_acquire);
}

void publish(const app_state::AppState& state, PanelUpdate update) {
    // Without a bus in the state the update is dropped, not kept for later.
    if (auto bus = state.panel.get()) bus->publish(std::move(update));
}

// Fills the object, connects, takes the name and starts the threads, in that order. The object is
// written without its lock, which is fine only because nothing else can reach it until the loop
// runs. Failing to serve the object, get or queue for the name, or start the loop is an error; a
// helper thread that does not start is only logged.
Result<PanelBus> start(PanelSnapshot initial, CommandCallback on_command) {
    const std::string bus_name(kBusName);
    const std::string path(kObjectPath);
    if (sd_bus_service_name_is_valid(bus_name.c_str()) <= 0)
        return fail(fmt::format("invalid bus name {}", bus_name));

    auto svc = std::make_shared<Service>();
    svc->lease_rx = std::make_shared<Queue<MonoTime>>();
    auto& obj = svc->served.object;
    obj.lease_tx = svc->lease_rx;
    obj.snapshot = std::move(initial);
    obj.on_command = std::make_shared<const CommandCallback>(std::move(on_command));

    auto conn = Connection::open_user();
    if (!conn) return fail(conn.error());
    svc->conn = *conn;

    // The object is registered before the name is asked for, so a client
    // that sees the name appear can call it at once.
    auto served = svc->conn->with_bus([&](sd_bus* bus) -> Result<void> {
        // sd-bus keeps the bare pointer and does not own the service. The shared pointer held by
        // the loop's callbacks keeps it valid while messages are dispatched.
        int r = sd_bus_add_object(bus, nullptr, path.c_str(), &Service::on_message, svc.get());
        if (r < 0) return fail(fmt::format("cannot serve {}: {}", path, bus_error_text(r)));
        // Watched before the request, so that no change of owner is missed.
        for (auto [member, handler] : {std::pair{"NameLost", &Service::on_name_lost},
                                       std::pair{"NameAcquired", &Service::on_name_acquired}}) {
            r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", member, handler, svc.get());
            // Not fatal: calls are still answered, but without NameLost the service would not ask
            // for a lost name again.
            if (r < 0)
                log::warn(kBusServiceLog, "panel_bus: {} subscribe failed: {}", member,
                          bus_error_text(r));
        }
        // Positive when the name is ours now, 0 when the request waits in the bus's queue,
        // negative on failure.
        r = sd_bus_request_name(bus, bus_name.c_str(), kNameFlags);
        if (r < 0)
            return fail(fmt::format("cannot own the name {}: {}", bus_name, bus_error_text(r)));
        if (r == 0) {
            // start still succeeds in this case; on_name_acquired clears the flag once the bus
            // hands the name over.
            svc->waiting_for_name = true;
            log::warn(kBusServiceLog,
                      "panel_bus: the name {} is owned by another process; the service takes it "
                      "when that process leaves",
                      bus_name);
        }
        return {};
    });
    if (!served) return fail(served.error());

    auto updates = std::make_shared<Queue<PanelUpdate>>();
    // The connection keeps the service alive until it closes; then the
    // presence threads are told to end.
    auto loop = svc->conn->start_loop([svc] { svc->run_pending(); },
                                      [svc] {
                                          svc->gone.close();
                                          svc->lease_rx->close();
                                      });
    if (!loop) return fail(fmt::format("cannot start the bus loop: {}", loop.error().message()));

    // Without a reader the queue would only grow, so it is closed. Calls and presence go on
    // working, but published updates no longer reach the snapshot.
    if (!spawn_named("orvel-panel-bus", "publisher", [svc, updates] { publisher(svc, *updates); }))
        updates->close_and_clear();

    // The loop is already running, so this has to go through with_bus like a call from any other
    // thread.
    auto subscribed = svc->conn->with_bus([&](sd_bus* bus) {
        return sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameOwnerChanged",
                                   &Service::on_name_owner_changed, svc.get());
    });
    // Without the signal nothing would ever enter the gone queue, so the watch thread is not
    // started, and clients then leave only through Detach.
    if (subscribed < 0)
        log::debug(kBusServiceLog, "panel_bus: NameOwnerChanged subscribe failed: {}",
                   bus_error_text(subscribed));
    else
        spawn_named("panel-bus-watch", "watch", [svc] { watch_thread(svc); });
    // Readers check the lease against the clock themselves; this thread is needed so that its end
    // is also signalled without anyone asking.
    spawn_named("panel-bus-lease", "lease", [svc] { lease_thread(svc); });

    PanelBus handle;
    handle.sender_ = std::shared_ptr<PanelBus::Sender>(new PanelBus::Sender{updates});
    handle.bus_name_ = bus_name;
    // Last step, so that serving() turns true only after everything above has succeeded.
    g_serving.store(true, std::memory_order_release);
    return handle;
}

}  // namespace orvel::panel_bus
