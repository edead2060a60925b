/*
 * Converts the portal's session token and last bound shortcuts to JSON text and back, and keeps
 * that text in one small file. Loading passes through a size-capped read, a strict decode and the
 * token check, and a failure in any of these ends in the same empty record, so a caller has one
 * case to handle. Saving writes the record as it is given, without the token check.
 */
#include "hotkey/portal_memory.hpp"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/json_strict.hpp"
#include "common/private_files.hpp"
#include "common/uuid.hpp"
#include "config/paths.hpp"
#include "hotkey/desktop_file.hpp"
#include "log/log.hpp"

namespace orvel::hotkey {
namespace {

constexpr std::size_t kMaxMemoryBytes = 64 * 1024;
constexpr std::size_t kMaxTokenBytes = 128;

}  // namespace

std::optional<std::filesystem::path> portal_memory_path() {
    auto dir = config::get_orvel_dir();
    if (!dir) return std::nullopt;
    return *dir / "portal-shortcuts.json";
}

// The limit of 128 bytes is inclusive, and the letter ranges are ASCII only, so a dash, a slash or
// any byte of a UTF-8 letter makes the token invalid.
bool valid_session_token(std::string_view token) {
    if (token.empty() || token.size() > kMaxTokenBytes) return false;
    for (char c : token) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A UUID has 36 characters, 4 of them dashes; without those, the 6 of the prefix and the 32 hex
// digits give 38, well within the limit. The dashes must go because valid_session_token refuses
// them.
std::string new_session_token() {
    std::string token = "orvel_";
    for (char c : new_uuid_v4())
        if (c != '-') token += c;
    return token;
}

std::string portal_memory_json(const PortalMemory& memory) {
    nlohmann::ordered_json bound = nlohmann::ordered_json::array();
    for (const auto& s : memory.bound)
        bound.push_back({{"id", s.id},
                         {"description", s.description},
                         {"preferred_trigger", s.preferred_trigger}});
    nlohmann::ordered_json j;
    j["session_handle_token"] = memory.session_token;
    j["bound"] = std::move(bound);
    return j.dump(2) + "\n";
}

Result<PortalMemory> parse_portal_memory(std::string_view text) {
    auto read = json_read::decode(text, [](const nlohmann::json& j) {
        json_read::expect_object(j);
        PortalMemory m;
        m.session_token = json_read::req_string(j, "session_handle_token");
        for (const auto& entry : json_read::req_array(j, "bound")) {
            json_read::expect_object(entry);
            m.bound.push_back({json_read::req_string(entry, "id"),
                               json_read::req_string(entry, "description"),
                               json_read::req_string(entry, "preferred_trigger")});
        }
        return m;
    });
    if (!read) return read;
    // An empty token fails here too, so a record that parses always has a usable one.
    if (!valid_session_token(read->session_token))
        return fail("the session token is not one the portal takes");
    return read;
}

PortalMemory load_portal_memory(const std::filesystem::path& path) {
    std::error_code ec;
    // With `ec` given, exists does not throw: a path that cannot be examined counts as no file.
    if (!std::filesystem::exists(path, ec)) return {};
    auto text = read_regular_file(path, kMaxMemoryBytes);
    Result<PortalMemory> memory =
        text ? parse_portal_memory(*text) : Result<PortalMemory>(std::unexpected(text.error()));
    if (memory) return *memory;
    log::info(kPortalTarget, "Ignoring {}: {}; the portal is asked afresh",
              path.filename().string(), memory.error().to_string());
    atomic_file::set_aside(path, ".unreadable");
    return {};
}

Result<void> save_portal_memory(const std::filesystem::path& path, const PortalMemory& memory) {
    if (const int err = atomic_file::replace(path, portal_memory_json(memory)); err != 0)
        return fail(fmt::format("writing {}: {}", path.filename().string(), std::strerror(err)));
    return {};
}

}  // namespace orvel::hotkey
