/*
 * Builds the microphone list and holds the chosen capture route. A listing asks Pulse, runs
 * pw-dump when Pulse failed or had nothing, and turns to ALSA only when neither gave a list; an
 * empty session list is a valid answer and ends the search. The route is one process-wide node
 * name behind a mutex, written by apply_linux_capture_route and read by current_capture_node.
 * list_devices and audio_layer_has_input_device wrap their ALSA probes in the stderr guard, whose
 * own mutex admits one holder at a time.
 */
#include "audio/device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "audio/alsa_layer.hpp"
#include "audio/child_process.hpp"
#include "audio/pulse_sources.hpp"
#include "log/log.hpp"

namespace orvel::audio {

using nlohmann::json;
using nlohmann::ordered_json;

namespace detail {

// Copies well-formed sequences and puts U+FFFD in place of each malformed run, so the result is
// valid UTF-8 whatever came in. It can grow: one bad byte becomes three.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte. For E2 82 AC, len is 3 and the mask
        // 0x0F, which leaves 2; the two continuation bytes then bring cp to 0x20AC.
        std::uint32_t cp = c & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < len && i + j < s.size(); ++j) {
            const auto cc = static_cast<unsigned char>(s[i + j]);
            if ((cc & 0xC0) != 0x80) break;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses cut-off sequences, overlong forms (E0 80 80 gives 0, below 0x800), surrogates
        // and values past U+10FFFF. Only the j bytes consumed are skipped, so the byte that broke
        // a sequence is read again: E2 82 41 yields one U+FFFD and then "A".
        if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            i += std::max<std::size_t>(j, 1);
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// The result is a view into s, so the caller's string must outlive it. Text of nothing but
// whitespace gives an empty view.
std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    const auto b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// Changes A to Z only; bytes of multi-byte characters pass through, and the locale plays no part.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The size test matters because all_of is true for an empty range: without it a bare "device_"
// would count as positional.
bool is_positional_id(std::string_view t) {
    constexpr std::string_view prefix = "device_";
    if (!t.starts_with(prefix) || t.size() == prefix.size()) return false;
    return std::all_of(t.begin() + prefix.size(), t.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace detail

using detail::ascii_lower;
using detail::trim;

namespace {

constexpr auto kToolTimeout = std::chrono::milliseconds(2000);
// Tool error texts reach log lines only; keep them short.
constexpr std::size_t kMaxErrorText = 400;

// The cut is made by bytes and may split a character, so utf8_lossy repairs the tail. With that
// and the ellipsis the result can run slightly past kMaxErrorText.
std::string bounded(std::string s) {
    if (s.size() > kMaxErrorText) {
        s.resize(kMaxErrorText);
        s = detail::utf8_lossy(s) + "…";
    }
    return s;
}

const std::vector<std::pair<std::string, std::string>> kCLocale = {{"LANG", "C"}, {"LC_ALL", "C"}};

// One sign out of three is enough, for instance a name ending in ".monitor" with no device class
// set. Monitors replay what an output plays, so they are not microphones.
bool is_monitor(std::string_view device_class, std::string_view name,
                std::string_view description) {
    return ascii_lower(device_class) == "monitor" || name.ends_with(".monitor") ||
           ascii_lower(description).starts_with("monitor of ");
}

// The text at key, when the object has a text there.
std::optional<std::string> text_at(const json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Prefers info.props and falls back to a top-level props. The pointer leads into the parsed
// document and is valid only while that document lives; null means neither place holds an object.
const json* props_of(const json& element) {
    if (auto info = element.find("info"); info != element.end() && info->is_object()) {
        if (auto p = info->find("props"); p != info->end() && p->is_object()) return &*p;
    }
    if (auto p = element.find("props"); p != element.end() && p->is_object()) return &*p;
    return nullptr;
}

// Looks in the opposite order to props_of: the top level first, then info. An entry that is not an
// array is treated as absent.
const json* metadata_of(const json& element) {
    if (auto m = element.find("metadata"); m != element.end() && m->is_array()) return &*m;
    if (auto info = element.find("info"); info != element.end() && info->is_object()) {
        if (auto m = info->find("metadata"); m != info->end() && m->is_array()) return &*m;
    }
    return nullptr;
}

std::optional<std::string> name_in_object(const json& v) {
    if (auto n = text_at(v, "name")) {
        auto t = trim(*n);
        if (!t.empty()) return std::string(t);
    }
    return std::nullopt;
}

// Finds the default source name in the metadata object called "default". The value may be an
// object with a name, a string holding such an object as JSON, or a plain name; the first usable
// one wins, and entries of another shape are passed over.
std::optional<std::string> pw_default_source(const json& array) {
    for (const auto& el : array) {
        if (!el.is_object() || text_at(el, "type") != "PipeWire:Interface:Metadata") continue;
        const json* props = props_of(el);
        if (!props || text_at(*props, "metadata.name") != "default") continue;
        const json* items = metadata_of(el);
        if (!items || items->empty()) continue;
        for (const auto& item : *items) {
            if (!item.is_object() || text_at(item, "key") != "default.audio.source") continue;
            auto value = item.find("value");
            if (value == item.end()) continue;
            if (value->is_object()) {
                if (auto n = name_in_object(*value)) return n;
            }
            if (value->is_string()) {
                const std::string raw = value->get<std::string>();
                const auto t = trim(raw);
                if (t.empty()) continue;
                // Parsing without exceptions lets a plain name such as alsa_input.usb come back as
                // a discarded value, which then falls through to the plain-name case.
                json inner = json::parse(t, nullptr, false);
                if (!inner.is_discarded() && inner.is_object()) {
                    if (auto n = name_in_object(inner)) return n;
                }
                // Text that opens like an object but yielded no name must not be taken for a
                // source name, so the search goes on.
                if (!t.starts_with("{")) return std::string(t);
            }
        }
    }
    return std::nullopt;
}

// The default source is listed under the id "default" while source_name keeps its real name. A
// stored "mic_a" is therefore still found by device_list_contains after mic_a becomes the default.
AudioDevice make_device(std::string_view name, std::string display,
                        const std::optional<std::string>& default_name) {
    if (default_name && *default_name == name) {
        return {"default", std::move(display), true, std::string(name)};
    }
    return {std::string(name), std::move(display), false, std::string(name)};
}

std::string display_names(const std::vector<AudioDevice>& list) {
    std::string out;
    for (const auto& d : list) {
        if (!out.empty()) out += ", ";
        out += d.name;
    }
    return out;
}

// Turns the parser's exception into a failed Result, so bad tool output is reported to the caller
// instead of unwinding through it.
Result<json> parse_json(std::string_view text, std::string_view prefix) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        return fail(std::string(prefix) + e.what());
    }
}

}  // namespace

bool device_list_contains(const std::vector<AudioDevice>& devices, std::string_view id) {
    const auto t = trim(id);
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) {
        // Entries from the ALSA layer have an empty source_name; without the empty check a blank
        // id would match them.
        return d.id == id || d.id == t || (!d.source_name.empty() && d.source_name == t);
    });
}

ordered_json to_json(const AudioDevice& d) {
    ordered_json j;
    j["id"] = d.id;
    j["name"] = d.name;
    j["is_default"] = d.is_default;
    return j;
}

ordered_json to_json(const std::vector<AudioDevice>& devices) {
    ordered_json arr = ordered_json::array();
    for (const auto& d : devices) arr.push_back(to_json(d));
    return arr;
}

// Malformed JSON or a top level that is not an array fails the whole call, while a single element
// lacking the expected fields is just skipped. An array without microphones gives an empty list,
// which callers treat differently from a failure.
Result<std::vector<AudioDevice>> sources_from_pw_dump_json(std::string_view text) {
    auto doc = parse_json(text, "pw-dump JSON: ");
    if (!doc) return fail(std::move(doc.error()));
    const json& parsed = *doc;
    if (!parsed.is_array()) {
        return fail(
            fmt::format("pw-dump JSON: invalid type: {}, expected a sequence", parsed.type_name()));
    }
    // The default is looked up in a pass of its own, since the metadata element may stand after
    // the nodes it refers to.
    const auto default_name = pw_default_source(parsed);
    std::vector<AudioDevice> out;
    for (const auto& el : parsed) {
        if (!el.is_object() || text_at(el, "type") != "PipeWire:Interface:Node") continue;
        const json* props = props_of(el);
        if (!props) continue;
        const auto media_class = text_at(*props, "media.class");
        if (!media_class ||
            !(*media_class == "Audio/Source" || media_class->starts_with("Audio/Source/"))) {
            continue;
        }
        // The untrimmed texts are held in named strings because node, desc and nick are views into
        // them.
        const std::string node_raw = text_at(*props, "node.name").value_or("");
        const auto node = trim(node_raw);
        if (node.empty()) continue;
        const std::string dc = text_at(*props, "device.class").value_or("");
        const std::string desc_raw = text_at(*props, "node.description").value_or("");
        const std::string nick_raw = text_at(*props, "node.nick").value_or("");
        const auto desc = trim(desc_raw), nick = trim(nick_raw);
        if (is_monitor(dc, node, desc)) continue;
        // The label falls back from description to nick to node name. As node is not empty here,
        // neither is the label.
        const std::string_view display = !desc.empty() ? desc : (!nick.empty() ? nick : node);
        out.push_back(make_device(node, std::string(display), default_name));
    }
    return out;
}

// An absent list means that the source failed, an empty one that it answered with no microphones.
// Pulse empty and PipeWire absent therefore gives the empty list, and only two absent lists give
// none.
std::optional<std::vector<AudioDevice>> pick_linux_session_sources(
    const std::optional<std::vector<AudioDevice>>& pulse,
    const std::optional<std::vector<AudioDevice>>& pipewire) {
    if (pulse && !pulse->empty()) return pulse;
    if (pulse) {
        // Empty Pulse list: PipeWire's wins only when it has something.
        if (pipewire && !pipewire->empty()) return pipewire;
        return pulse;
    }
    if (pipewire) return pipewire;
    return std::nullopt;
}

Result<std::vector<AudioDevice>> list_linux_pw_dump_sources() {
    auto run = detail::run_tool({"pw-dump"}, kCLocale, kToolTimeout);
    using O = detail::ToolRun::Outcome;
    switch (run.outcome) {
        case O::NotStarted: return fail("pw-dump not available: " + run.start_error);
        case O::TimedOut:
            return fail(fmt::format("pw-dump timed out after {} ms", kToolTimeout.count()));
        case O::Signalled:
        case O::Exited:
            // A signalled child never counts as succeeded, so it leaves here along with non-zero
            // exits; only exit code 0 reaches the parsing below.
            if (!run.succeeded()) {
                return fail("pw-dump failed: " +
                            bounded(std::string(trim(detail::utf8_lossy(run.err)))));
            }
    }
    // The JSON parser rejects ill-formed UTF-8, so without this repair one bad byte in a device
    // description would cost the whole list.
    return sources_from_pw_dump_json(detail::utf8_lossy(run.out));
}

Result<std::vector<AudioDevice>> list_linux_session_sources() {
    std::optional<std::vector<AudioDevice>> pulse;
    std::string pulse_error;
    if (auto listed = query_pulse_sources()) {
        pulse = std::move(*listed);
    } else {
        pulse_error = listed.error().message();
    }
    // Returning here spares the pw-dump run, which can take up to kToolTimeout, whenever Pulse has
    // something to offer.
    if (pulse && !pulse->empty()) return std::move(*pulse);

    if (pulse) {
        log::debug(kDeviceLogTarget, "Pulse reported no microphones; asking PipeWire");
    } else {
        log::debug(kDeviceLogTarget, "Pulse microphone list unavailable ({}); asking PipeWire",
                   pulse_error);
    }
    std::optional<std::vector<AudioDevice>> pw;
    auto pw_list = list_linux_pw_dump_sources();
    if (pw_list) {
        pw = std::move(*pw_list);
    } else {
        log::debug(kDeviceLogTarget, "PipeWire microphone list unavailable ({})",
                   pw_list.error().message());
    }
    auto picked = pick_linux_session_sources(pulse, pw);
    if (!picked) return fail("no Pulse or PipeWire microphone list");
    return std::move(*picked);
}

// Ids count from 0 and made-up labels from 1, so an unnamed second device becomes "device_1",
// shown as "Input device 2". A default entry still uses up its index: with the default first, the
// next one is "device_1".
std::vector<AudioDevice> devices_from_audio_layer(const std::vector<LayerDevice>& devices,
                                                  bool has_default_device,
                                                  const std::optional<std::string>& default_name) {
    std::vector<AudioDevice> out;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& name = devices[i].name;
        std::string display = name ? *name : fmt::format("Input device {}", i + 1);
        if (name && default_name && trim(*name) == trim(*default_name)) {
            out.push_back({"default", std::move(display), true, {}});
        } else {
            out.push_back({fmt::format("device_{}", i), std::move(display), false, {}});
        }
    }
    // A default device that opens although nothing was enumerated still has to be selectable, so
    // it gets an entry of its own.
    if (has_default_device && out.empty())
        out.push_back({"default", "Default Input Device", true, {}});
    return out;
}

Result<std::vector<AudioDevice>> list_devices_inner() {
    const bool has_default = alsa::default_input_device(std::nullopt).has_value();
    // The layer's default input device is the PCM called "default".
    const std::optional<std::string> default_name =
        has_default ? std::optional<std::string>("default") : std::nullopt;
    auto listed = alsa::list_input_devices();
    if (!listed) return fail(std::move(listed.error()));
    std::vector<LayerDevice> devices;
    for (auto& d : *listed) devices.push_back({std::move(d.name)});
    return devices_from_audio_layer(devices, has_default, default_name);
}

Result<std::vector<AudioDevice>> list_devices() {
    auto session = list_linux_session_sources();
    // Success with an empty list returns too; ALSA is asked only after a failure.
    if (session) {
        if (!session->empty()) {
            log::info(kDeviceLogTarget, "Enumerated {} input device(s): {}", session->size(),
                      display_names(*session));
        } else {
            log::info(kDeviceLogTarget, "No Pulse or PipeWire microphone");
        }
        return session;
    }
    log::info(kDeviceLogTarget, "Session microphone list unavailable ({}); falling back to ALSA",
              session.error().message());
    auto inner = with_quiet_audio_probe([] { return list_devices_inner(); });
    if (inner) log::info(kDeviceLogTarget, "Enumerated {} input device(s)", inner->size());
    return inner;
}

bool has_any_input_device() {
    return has_any_input_device(list_linux_session_sources());
}

bool has_any_input_device(const Result<std::vector<AudioDevice>>& session) {
    if (session) return !session->empty();
    log::info(kDeviceLogTarget, "Session microphone list unavailable ({}); checking ALSA",
              session.error().message());
    return audio_layer_has_input_device();
}

// A failed ALSA listing counts as no device, and its error is dropped.
bool audio_layer_has_input_device() {
    auto inner = with_quiet_audio_probe([] { return list_devices_inner(); });
    return inner && !inner->empty();
}

// None stands for "no particular device". Positional ids are dropped because the number is just a
// place in one enumeration and may mean another device in the next; "default" is kept as it is.
std::optional<std::string> canonicalize_audio_device_id(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    const auto t = trim(*id);
    if (t.empty() || t == "null" || detail::is_positional_id(t)) return std::nullopt;
    return std::string(t);
}

// Compares the trimmed ids, with empty and "null" equal to none. Unlike
// canonicalize_audio_device_id it keeps positional ids, so going from "device_1" to "device_2" is
// a change.
bool skip_audio_device_reapply(const std::optional<std::string>& old_id,
                               const std::optional<std::string>& new_id) {
    auto norm = [](const std::optional<std::string>& v) -> std::optional<std::string> {
        if (!v) return std::nullopt;
        const auto t = trim(*v);
        if (t.empty() || t == "null") return std::nullopt;
        return std::string(t);
    };
    return norm(old_id) == norm(new_id);
}

std::optional<std::string> linux_capture_node_for_device_id(std::string_view id) {
    const auto t = trim(id);
    if (t.empty() || t == "null" || t == "default" || detail::is_positional_id(t))
        return std::nullopt;
    return std::string(t);
}

namespace {
std::mutex g_route_mutex;
std::optional<std::string> g_route_node;
}  // namespace

// An id without a node clears the earlier route, so choosing "default" undoes a previous choice.
// The node is worked out before the lock is taken, which then covers just the store.
void apply_linux_capture_route(std::string_view id) {
    auto node = linux_capture_node_for_device_id(id);
    // A NUL cannot reach the sound server intact; such an id routes nowhere.
    if (node && node->find('\0') != std::string::npos) {
        log::warn(kDeviceLogTarget, "Ignoring a microphone id with a NUL character");
        node.reset();
    }
    std::lock_guard lock(g_route_mutex);
    g_route_node = std::move(node);
}

// Returns a copy made under the lock, so a later route change cannot alter what the caller holds.
std::optional<std::string> current_capture_node() {
    std::lock_guard lock(g_route_mutex);
    return g_route_node;
}

namespace {
std::mutex g_silence_mutex;
}

StderrSilence::StderrSilence(std::unique_lock<std::mutex> lock, int saved)
    : lock_(std::move(lock)), saved_(saved) {}

// The source gives up its descriptor here; otherwise both destructors would restore and close the
// same one.
StderrSilence::StderrSilence(StderrSilence&& other) noexcept
    : lock_(std::move(other.lock_)), saved_(other.saved_) {
    other.saved_ = -1;
}

// Takes the mutex before touching descriptor 2, so no second guard can save /dev/null as the
// stream to restore. Each failure path closes what it opened, and the lock is released on return.
std::optional<StderrSilence> StderrSilence::enter() {
    std::unique_lock lock(g_silence_mutex);
    // Asking for 3 or higher keeps the copy clear of the standard streams, and close-on-exec keeps
    // it out of programs started meanwhile.
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return std::nullopt;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        ::close(saved);
        return std::nullopt;
    }
    if (::dup2(null_fd, 2) < 0) {
        ::close(null_fd);
        ::close(saved);
        return std::nullopt;
    }
    ::close(null_fd);
    return StderrSilence(std::move(lock), saved);
}

// The body runs before lock_ is destroyed, so the error stream is back in place before another
// guard can enter. A moved-from guard holds -1 and does nothing.
StderrSilence::~StderrSilence() {
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
}

}  // namespace orvel::audio
