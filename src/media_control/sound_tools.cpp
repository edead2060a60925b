/*
 * Drives the command-line sound tools: picks the one that answers, lists the playback streams with
 * it and sets their volumes. A listing runs pactl or pw-dump through cli_output, repairs the text
 * to valid UTF-8 and hands it to that tool's parser; both parsers yield PulseSinkInput with 1.0 as
 * 100 %, so callers need not know the source. Setting a volume goes the other way, from that scale
 * to a percent argument. The backend is probed once per process and shared by later calls. Stream
 * ids belong to one backend, which the ledger text form records.
 */
#include "media_control/sound_tools.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "log/log.hpp"
#include "net/body_text.hpp"
#include "runtime/process.hpp"

namespace orvel::media_control {
namespace {

constexpr std::string_view kSoundToolsLog = "orvel_voice::media_control::linux_duck";
constexpr const char* kNoBackend = "neither pactl nor wpctl is available";

std::string joined_args(const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    return joined;
}

using nlohmann::json;

std::string lossy(std::string_view bytes) {
    return net::lossy_utf8(bytes);
}

// Probes answer with their exit code only; what they print is of no use.
bool probe_succeeds(const char* program, const char* option) {
    runtime::ProcessSpec spec;
    spec.argv = {program, option};
    spec.stdout_mode = runtime::Output::Null;
    spec.stderr_mode = runtime::Output::Null;
    spec.timeout = kSoundToolTimeout;
    auto r = runtime::run_process(spec);
    // A program that could not be started counts the same as one that exits with an error.
    return r && r->success();
}

std::string backend_name(std::optional<DuckBackend> b) {
    if (!b) return "none (neither pactl nor wpctl answered)";
    return *b == DuckBackend::Pactl ? "Pactl" : "PipeWire";
}

// pactl's and pw-dump's property values: a string as it is, a number in its
// JSON form, anything else nothing.
std::string property_text(const json* props, const char* key) {
    if (!props || !props->is_object()) return {};
    auto it = props->find(key);
    if (it == props->end()) return {};
    if (it->is_string()) return it->get<std::string>();
    // A process id given as the number 1234 becomes "1234", which parse_u32_decimal reads; 12.5
    // becomes text it rejects, and the stream ends up with pid 0.
    if (it->is_number()) return it->dump();
    return {};
}

// Makes the later narrowing of a node id lossless: negative numbers, fractions (even 3.0) and
// values above 4294967295 are refused. Unsigned is tested first because the library's
// is_number_integer is true for unsigned values too.
bool is_u32_integer(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 4294967295ull;
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        return n >= 0 && n <= 4294967295ll;
    }
    return false;
}

// Only the index is required; an absent field keeps the default of PactlSinkInput. A field that is
// present must have the expected type, so this is stricter than the pw-dump parser, which skips
// what it can't use.
PactlSinkInput read_pactl_element(const json& j) {
    json_read::expect_object(j);
    PactlSinkInput in;
    in.index = static_cast<std::uint32_t>(json_read::req_unsigned(j, "index", 4294967295ull));
    if (const auto* v = json_read::member(j, "corked")) in.corked = json_read::as_bool(*v);
    if (const auto* v = json_read::member(j, "mute")) in.mute = json_read::as_bool(*v);
    if (const auto* v = json_read::member(j, "volume")) {
        json_read::expect_object(*v);
        for (const auto& [name, channel] : v->items()) {
            json_read::expect_object(channel);
            PactlChannelVolume cv;
            if (json_read::member(channel, "value"))
                cv.value = static_cast<std::uint32_t>(
                    json_read::req_unsigned(channel, "value", 4294967295ull));
            in.volume.emplace_back(name, cv);
        }
    }
    if (const auto* v = json_read::member(j, "properties")) {
        json_read::expect_object(*v);
        for (const auto& [name, value] : v->items())
            in.properties.emplace_back(name, json_read::as_string(value));
    }
    return in;
}

const std::string* find_property(const PactlSinkInput& in, std::string_view key) {
    for (const auto& [k, v] : in.properties)
        if (k == key) return &v;
    return nullptr;
}

// Turns a missing backend into an error result. Callers run it before they dereference the
// optional.
Result<void> require_backend(std::optional<DuckBackend> backend) {
    if (!backend) return fail(kNoBackend);
    return {};
}

}  // namespace

// The order sets the preference: pactl wins when both tools answer, and wpctl is tried only after
// it has failed.
std::optional<DuckBackend> probe_duck_backend() {
    if (probe_succeeds("pactl", "--version")) return DuckBackend::Pactl;
    // wpctl before WirePlumber 0.5 rejects "--version" although it works;
    // "--help" answers on every release.
    if (probe_succeeds("wpctl", "--version") || probe_succeeds("wpctl", "--help"))
        return DuckBackend::PipeWire;
    return std::nullopt;
}

std::optional<DuckBackend> duck_backend() {
    // A function-local static: initialised exactly once, also under
    // concurrent first use.
    static const std::optional<DuckBackend> chosen = [] {
        auto b = probe_duck_backend();
        log::info(kSoundToolsLog, "Quiet other apps backend: {}", backend_name(b));
        return b;
    }();
    // The absence of a backend is remembered as well, so a tool installed while the program runs
    // is not noticed until the next start.
    return chosen;
}

bool backend_is_pipewire() {
    return duck_backend() == DuckBackend::PipeWire;
}

// Runs one tool to its end and returns its standard output. Failure to start, a timeout and an
// unsuccessful exit each give their own message, so the log tells them apart. The arguments go out
// as a list, with no shell to quote for.
Result<std::string> cli_output(std::string_view program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
    runtime::ProcessSpec spec;
    spec.argv.reserve(args.size() + 1);
    spec.argv.emplace_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // The C locale keeps messages and number formats from following the user's language.
    spec.env = {{"LANG", std::string("C")}, {"LC_ALL", std::string("C")}};
    // A sound server that hangs must not hold the media worker, and with it
    // every later pause and resume: the tool's group is killed at the limit.
    spec.timeout = limit;
    auto r = runtime::run_process(spec);
    if (!r) return fail(fmt::format("{} not available: {}", program, r.error().to_string()));
    // Tested before the exit status, so that a tool killed at the limit is reported as a timeout
    // and not as an ordinary failure.
    if (r->timed_out)
        return fail(
            fmt::format("{} {} timed out after {} ms", program, joined_args(args), limit.count()));
    if (!r->status.success()) {
        return fail(fmt::format("{} {} failed: {}", program, joined_args(args),
                                text::trim(lossy(r->stderr_text))));
    }
    return std::move(r->stdout_text);
}

// Accepts digits with at most one leading plus: "+12" gives 12, while "", "+", "-1" and " 7" give
// nothing.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps n small enough that the next n * 10 + 9 can't overflow
        // 64 bits, however long the text is.
        if (n > 4294967295ull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

// Averages the channels into one level, where 65536 is pactl's 100 %: channels of 65536 and 32768
// give 0.75. The balance between channels is lost. A stream without channels yields nothing, which
// also keeps the division from having a zero count.
std::optional<PulseSinkInput> PulseSinkInput::from_pactl(const PactlSinkInput& in) {
    if (in.volume.empty()) return std::nullopt;
    float sum = 0.0f;
    for (const auto& [name, channel] : in.volume) sum += static_cast<float>(channel.value);
    PulseSinkInput out;
    out.index = in.index;
    out.volume = sum / static_cast<float>(in.volume.size()) / 65536.0f;
    if (const auto* pid = find_property(in, "application.process.id"))
        out.pid = parse_u32_decimal(*pid).value_or(0);
    if (const auto* app = find_property(in, "application.name")) out.app = *app;
    if (const auto* bin = find_property(in, "application.process.binary")) out.binary = *bin;
    out.mute = in.mute;
    out.corked = in.corked;
    return out;
}

// Text that doesn't decode fails the whole listing, whereas a well-formed stream without volume
// channels is merely left out.
Result<std::vector<PulseSinkInput>> parse_pactl_sink_inputs(std::string_view text) {
    auto elements = json_read::decode(text, [](const json& j) {
        if (!j.is_array()) json_read::invalid_type(j, "a sequence");
        std::vector<PactlSinkInput> list;
        for (const auto& e : j) list.push_back(read_pactl_element(e));
        return list;
    });
    if (!elements) return fail("pactl sink-input JSON: " + elements.error().to_string());
    std::vector<PulseSinkInput> out;
    for (const auto& e : *elements)
        if (auto s = PulseSinkInput::from_pactl(e)) out.push_back(std::move(*s));
    return out;
}

// Picks the audio output streams out of a dump of all PipeWire objects. Only text that is not a
// JSON array is an error; an object of another kind, or one lacking a usable id or volume, is
// skipped so that it can't hide the other streams.
Result<std::vector<PulseSinkInput>> parse_pw_dump_streams(std::string_view text) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        return fail(std::string("pw-dump JSON: ") + e.what());
    }
    if (!doc.is_array()) return fail("pw-dump JSON: expected an array");
    std::vector<PulseSinkInput> out;
    for (const auto& e : doc) {
        if (!e.is_object()) continue;
        auto type = e.find("type");
        if (type == e.end() || !type->is_string() || *type != "PipeWire:Interface:Node") continue;
        auto info_it = e.find("info");
        if (info_it == e.end() || !info_it->is_object()) continue;
        const json& info = *info_it;
        // Stays null when the node has no props; property_text then returns an empty text and the
        // media class test skips the node.
        const json* props = nullptr;
        if (auto p = info.find("props"); p != info.end()) props = &*p;
        if (property_text(props, "media.class") != "Stream/Output/Audio") continue;
        auto id = e.find("id");
        if (id == e.end() || !is_u32_integer(*id)) continue;
        auto params = info.find("params");
        if (params == info.end() || !params->is_object()) continue;
        auto prop_list = params->find("Props");
        if (prop_list == params->end() || !prop_list->is_array() || prop_list->empty()) continue;
        // The Props list can hold several entries, and the first one with channelVolumes supplies
        // both the volume and the mute flag.
        const json* entry = nullptr;
        for (const auto& p : *prop_list)
            if (p.is_object() && p.contains("channelVolumes")) {
                entry = &p;
                break;
            }
        if (!entry) continue;
        const json& volumes = entry->at("channelVolumes");
        if (!volumes.is_array()) continue;
        // Non-numeric entries count neither in the sum nor in the divisor. The mean is taken
        // before the cube root: channels of 0.25 and 0.0 average 0.125, which becomes a volume of
        // 0.5.
        double sum = 0.0;
        std::size_t count = 0;
        for (const auto& v : volumes)
            if (v.is_number()) {
                sum += v.get<double>();
                ++count;
            }
        if (count == 0) continue;

        PulseSinkInput s;
        s.index = static_cast<std::uint32_t>(id->get<std::uint64_t>());
        // pw-dump gives the cubic channel volume; the tools' percent is linear.
        s.volume = static_cast<float>(std::cbrt(std::max(0.0, sum / static_cast<double>(count))));
        s.pid = parse_u32_decimal(property_text(props, "application.process.id")).value_or(0);
        s.app = property_text(props, "application.name");
        s.binary = property_text(props, "application.process.binary");
        auto mute = entry->find("mute");
        s.mute = mute != entry->end() && mute->is_boolean() && mute->get<bool>();
        auto state = info.find("state");
        // Only the state "running" counts as playing; any other state, or none, marks the stream
        // as corked.
        s.corked = !(state != info.end() && state->is_string() && *state == "running");
        out.push_back(std::move(s));
    }
    return out;
}

// Rounds to whole percent within 0 to 150: 0.126 gives "13%", 2.0 gives "150%", and a negative
// value or NaN gives "0%". NaN needs its own test because clamp would pass it through, and
// converting it to an integer is undefined.
std::string volume_percent_text(float volume) {
    double percent = 0.0;
    if (!std::isnan(volume))
        percent = std::round(std::clamp(static_cast<double>(volume), 0.0, 1.5) * 100.0);
    return fmt::format("{}%", static_cast<long>(percent));
}

Result<std::vector<PulseSinkInput>> list_sink_inputs(std::optional<DuckBackend> backend) {
    if (auto ok = require_backend(backend); !ok) return fail(ok.error());
    if (*backend == DuckBackend::Pactl) {
        auto out = cli_output("pactl", {"--format=json", "list", "sink-inputs"});
        if (!out) return fail(out.error());
        // Application names may hold bytes that aren't valid UTF-8, and one such name could make
        // the parser reject the whole listing.
        return parse_pactl_sink_inputs(lossy(*out));
    }
    auto out = cli_output("pw-dump", {});
    if (!out) return fail(out.error());
    return parse_pw_dump_streams(lossy(*out));
}

Result<std::vector<PulseSinkInput>> list_sink_inputs() {
    return list_sink_inputs(duck_backend());
}

// Success means that the tool exited without an error; the volume is not read back. The index must
// come from a listing of the same backend, since it goes to wpctl as a node id and to pactl as a
// sink-input index.
Result<void> set_sink_input_volume(std::optional<DuckBackend> backend, std::uint32_t index,
                                   float volume) {
    const std::string percent = volume_percent_text(volume);
    if (auto ok = require_backend(backend); !ok) return ok;
    Result<std::string> r =
        *backend == DuckBackend::PipeWire
            ? cli_output("wpctl", {"set-volume", std::to_string(index), percent})
            : cli_output("pactl", {"set-sink-input-volume", std::to_string(index), percent});
    if (!r) return fail(r.error());
    return {};
}

Result<void> set_sink_input_volume(std::uint32_t index, float volume) {
    return set_sink_input_volume(duck_backend(), index, volume);
}

std::string ledger_session_id(std::uint32_t index, bool pipewire) {
    return pipewire ? "pw:" + std::to_string(index) : std::to_string(index);
}

// Reverses ledger_session_id, but only for the backend in use: "pw:42" gives 42 with PipeWire and
// kNoStreamIndex with pactl, and a plain "42" the other way round. Without this check an entry
// recorded under one backend could match an unrelated stream that has the same number under the
// other.
std::uint32_t ledger_stream_index(std::string_view id, bool pipewire) {
    if (id.size() >= 3 && id.starts_with("pw:")) {
        if (!pipewire || id.size() == 3) return kNoStreamIndex;
        return parse_u32_decimal(id.substr(3)).value_or(kNoStreamIndex);
    }
    if (pipewire) return kNoStreamIndex;
    return parse_u32_decimal(id).value_or(kNoStreamIndex);
}

}  // namespace orvel::media_control
