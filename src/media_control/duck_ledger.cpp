/*
 * Keeps the list of lowered streams on disk as JSON and reads it back. Writing builds the text by
 * hand and replaces the file; loading reads, parses and checks the version, and gives an empty
 * list whenever a step fails. The field readers throw a shape error on bad input, so one bad entry
 * rejects the whole ledger and not just itself. Nothing is cached between calls, so a load sees
 * the file as it is then.
 */
#include "media_control/duck_ledger.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/json_strict.hpp"
#include "config/paths.hpp"
#include "log/log.hpp"

namespace orvel::media_control::duck_ledger {
namespace {

constexpr std::string_view kTarget = "orvel_voice::media_control::duck_ledger";

using nlohmann::json;

// Only load passes quiet, so a data directory that cannot be resolved is reported by write and
// clear but not by a load.
std::optional<std::filesystem::path> ledger_path(bool quiet) {
    auto dir = config::get_orvel_dir();
    if (!dir) {
        if (!quiet)
            log::warn(kTarget, "Failed to resolve media duck ledger path: {}",
                      dir.error().message());
        return std::nullopt;
    }
    return *dir / kFileName;
}

// The shortest text that reads back to the same 32-bit value; whole numbers
// keep ".0" so the value stays a float to every reader.
std::string float_text(float v) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
    // 0.5 stays "0.5", while 1 comes out of to_chars as "1" and becomes "1.0".
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// A ledger whose content does not parse is not trusted again: it is kept under
// another name for a look and the next start no longer sees it.
void set_aside(const std::filesystem::path& path) {
    if (int err = atomic_file::set_aside(path, kUnreadableSuffix); err != 0)
        log::warn(kTarget, "Failed to move the unreadable media duck ledger aside: {}",
                  std::strerror(err));
    else
        log::warn(kTarget, "Moved the unreadable media duck ledger aside to {}{}", kFileName,
                  kUnreadableSuffix);
}

// The JSON library does the quoting and escaping, so a quote or backslash in an app name cannot
// break the hand-built layout.
std::string string_text(const std::string& s) {
    return json(s).dump();
}

float read_volume(const json& entry) {
    const json* v = json_read::member(entry, "original_volume");
    if (!v) throw json_read::ShapeError("missing field `original_volume`");
    const double d = json_read::as_number(*v);
    // Checked before the cast, because converting a double beyond the float range is undefined
    // behaviour; 1e39 is refused here.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        throw json_read::ShapeError("invalid value: original_volume out of range for f32");
    return static_cast<float>(d);
}

DuckedVolume read_entry(const json& e) {
    json_read::expect_object(e);
    DuckedVolume d;
    d.session_id = json_read::req_string(e, "session_id");
    // The bound is the largest 32-bit value, so the cast loses nothing.
    d.pid = static_cast<std::uint32_t>(json_read::req_unsigned(e, "pid", 4294967295ull));
    d.original_volume = read_volume(e);
    // Unlike the other three fields this one may be absent; the name then keeps its default.
    if (const json* app = json_read::member(e, "app_name")) d.app_name = json_read::as_string(*app);
    return d;
}

}  // namespace

std::string serialize(const std::vector<DuckedVolume>& entries) {
    std::string out = "{\n  \"version\": 1,\n  \"entries\": [";
    if (entries.empty()) {
        out += "]\n}";
        return out;
    }
    out += '\n';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        out += "    {\n";
        out += "      \"session_id\": " + string_text(e.session_id) + ",\n";
        out += "      \"pid\": " + std::to_string(e.pid) + ",\n";
        out += "      \"original_volume\": " + float_text(e.original_volume) + ",\n";
        out += "      \"app_name\": " + string_text(e.app_name) + "\n";
        // Every entry but the last takes a comma, as JSON allows no trailing one.
        out += i + 1 < entries.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n}";
    return out;
}

Result<Parsed> parse(std::string_view text) {
    return json_read::decode(text, [](const json& j) {
        json_read::expect_object(j);
        Parsed p;
        p.version =
            static_cast<std::uint32_t>(json_read::req_unsigned(j, "version", 4294967295ull));
        const json* list = json_read::member(j, "entries");
        if (!list) throw json_read::ShapeError("missing field `entries`");
        if (!list->is_array()) json_read::invalid_type(*list, "a sequence");
        for (const auto& e : *list) p.entries.push_back(read_entry(e));
        return p;
    });
}

void write(const std::vector<DuckedVolume>& entries) {
    if (entries.empty()) {
        clear();
        return;
    }
    auto path = ledger_path(false);
    if (!path) return;
    // Replaced whole: a crash mid-write must not leave a ledger that loses
    // volumes to restore.
    if (int err = atomic_file::replace(*path, serialize(entries)); err != 0)
        log::warn(kTarget, "Failed to write media duck ledger: {}", std::strerror(err));
}

std::vector<DuckedVolume> load() {
    auto path = ledger_path(true);
    if (!path) return {};
    std::error_code ec;
    // An error while looking counts as no file, so nothing is logged for it.
    if (!std::filesystem::exists(*path, ec)) return {};
    auto text = atomic_file::read_all(*path);
    if (!text) {
        log::warn(kTarget, "Failed to read media duck ledger: {}", std::strerror(text.error()));
        return {};
    }
    auto parsed = parse(*text);
    if (!parsed) {
        log::warn(kTarget, "Failed to parse media duck ledger: {}", parsed.error().to_string());
        set_aside(*path);
        return {};
    }
    // Checked after the parse, so a file of another version gets here only if it still has the
    // shape read above; otherwise it has been moved aside.
    if (parsed->version != 1) {
        log::warn(kTarget, "Ignoring media duck ledger with unknown version {}", parsed->version);
        return {};
    }
    return std::move(parsed->entries);
}

void clear() {
    auto path = ledger_path(false);
    if (!path) return;
    std::error_code ec;
    // Removing a file that is not there is no error, and a real failure is dropped with the error
    // code.
    std::filesystem::remove(*path, ec);
}

}  // namespace orvel::media_control::duck_ledger
