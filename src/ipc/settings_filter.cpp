#include "ipc/settings_filter.hpp"

#include <array>
#include <vector>

namespace orvel::ipc {
namespace {

using json = nlohmann::json;

// Single-value credentials at the top level of the record.
// The sync data endpoints' own credential joins this list when it lands.
constexpr std::array<std::string_view, 3> kSecretTexts = {"device_token", "sync_encryption_secret",
                                                          "account_token"};

// Maps of provider keys: the top-level map and the per-service maps.
const std::array<json::json_pointer, 3>& key_maps() {
    static const std::array<json::json_pointer, 3> maps = {
        json::json_pointer("/provider_keys"), json::json_pointer("/stt_config/api_keys"),
        json::json_pointer("/command_config/api_keys")};
    return maps;
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Byte offset of the n-th code point.
std::size_t utf8_offset(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    while (i < s.size() && n > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --n;
    }
    return i;
}

constexpr std::string_view kDots = "••••••••";
constexpr std::size_t kRevealFrom = 16;

// A masked form sent back by a window, never a value of its own.
bool sent_masked(const json& sent) {
    return sent.is_string() && looks_masked(sent.get_ref<const std::string&>());
}

// The header map of a voice command's webhook action, when it has one.
json* headers_of(json& command) {
    if (!command.is_object()) return nullptr;
    auto action = command.find("action");
    if (action == command.end() || !action->is_object()) return nullptr;
    auto headers = action->find("headers");
    if (headers == action->end() || !headers->is_object()) return nullptr;
    return &*headers;
}

const json* stored_headers(const json& stored, const json& command) {
    auto list = stored.find("commands");
    auto id = command.find("id");
    if (list == stored.end() || !list->is_array() || id == command.end()) return nullptr;
    for (const auto& c : *list) {
        if (!c.is_object() || c.value("id", json()) != *id) continue;
        auto action = c.find("action");
        if (action == c.end() || !action->is_object()) return nullptr;
        auto headers = action->find("headers");
        return headers != action->end() && headers->is_object() ? &*headers : nullptr;
    }
    return nullptr;
}

template <class F>
void for_each_command(json& config, F&& f) {
    auto list = config.find("commands");
    if (list == config.end() || !list->is_array()) return;
    for (auto& command : *list) f(command);
}

}  // namespace

std::string mask_secret(std::string_view secret) {
    // A masked form stays as it is, so masking twice changes nothing.
    if (looks_masked(secret)) return std::string(secret);
    // Four characters at each end only where at least half the key stays hidden.
    std::size_t len = utf8_length(secret);
    if (len < kRevealFrom) return std::string(kDots);
    return std::string(secret.substr(0, utf8_offset(secret, 4))) + "…" +
           std::string(secret.substr(utf8_offset(secret, len - 4)));
}

std::string mask_token(std::string_view) {
    return std::string(kDots);
}

bool looks_masked(std::string_view text) {
    if (text == kDots) return true;
    // "abcd…wxyz": nine code points with the ellipsis in the middle.
    return utf8_length(text) == 9 && text.substr(utf8_offset(text, 4), 3) == "…";
}

json settings_for_window(const json& config) {
    json out = config;
    if (!out.is_object()) return out;
    for (auto key : kSecretTexts) {
        auto it = out.find(key);
        if (it != out.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            *it = mask_token(it->get<std::string>());
        }
    }
    for (const auto& ptr : key_maps()) {
        if (!out.contains(ptr)) continue;
        auto& map = out[ptr];
        if (!map.is_object()) continue;
        for (auto& [provider, value] : map.items()) {
            if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
                value = mask_secret(value.get<std::string>());
            }
        }
    }
    // A webhook's headers carry its bearer credential.
    for_each_command(out, [](json& command) { mask_command_headers(command); });
    return out;
}

json settings_for_overlay(const json& config) {
    json out = settings_for_window(config);
    if (!out.is_object()) return out;
    for (const auto& ptr : key_maps()) {
        if (out.contains(ptr) && out[ptr].is_object()) out[ptr] = json::object();
    }
    for_each_command(out, [](json& command) {
        if (json* headers = headers_of(command)) *headers = json::object();
    });
    return out;
}

void mask_command_headers(json& command) {
    json* headers = headers_of(command);
    if (!headers) return;
    for (auto& [name, value] : headers->items()) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            value = mask_secret(value.get<std::string>());
    }
}

void restore_command_headers(json& command, const json* stored_headers) {
    json* headers = headers_of(command);
    if (!headers) return;
    std::vector<std::string> dropped;
    for (auto& [name, value] : headers->items()) {
        if (!sent_masked(value)) continue;
        const json* kept = nullptr;
        if (stored_headers) {
            auto it = stored_headers->find(name);
            if (it != stored_headers->end() && it->is_string()) kept = &*it;
        }
        if (kept)
            value = *kept;
        else
            dropped.push_back(name);
    }
    for (const auto& name : dropped) headers->erase(name);
}

json merge_incoming_settings(const json& incoming, const json& stored) {
    json out = incoming;
    if (!out.is_object() || !stored.is_object()) return out;
    // Absent, null or masked: the stored value stays (or nothing, when none is stored).
    auto keep_stored = [](json& map, const std::string& key, const json* kept) {
        auto in = map.find(key);
        const bool missing = in == map.end() || in->is_null();
        if (!missing && !sent_masked(*in)) return;
        if (kept && !kept->is_null())
            map[key] = *kept;
        else if (!missing)
            map.erase(key);
    };
    for (auto key : kSecretTexts) {
        auto s = stored.find(key);
        keep_stored(out, std::string(key), s == stored.end() ? nullptr : &*s);
    }
    for (const auto& ptr : key_maps()) {
        const json* stored_map =
            stored.contains(ptr) && stored[ptr].is_object() ? &stored[ptr] : nullptr;
        if (!out.contains(ptr) || !out[ptr].is_object()) {
            // The parent record may be missing entirely in a partial record.
            if (stored_map) out[ptr] = *stored_map;
            continue;
        }
        auto& map = out[ptr];
        std::vector<std::string> keys;
        for (const auto& [provider, value] : map.items()) keys.push_back(provider);
        if (stored_map) {
            for (const auto& [provider, value] : stored_map->items()) keys.push_back(provider);
        }
        for (const auto& provider : keys) {
            const json* kept = nullptr;
            if (stored_map) {
                auto it = stored_map->find(provider);
                if (it != stored_map->end()) kept = &*it;
            }
            keep_stored(map, provider, kept);
        }
    }
    for_each_command(out, [&stored](json& command) {
        if (headers_of(command)) restore_command_headers(command, stored_headers(stored, command));
    });
    return out;
}

std::string resolve_window_secret(std::string_view sent, std::string_view stored) {
    // A masked form is never a key of its own.
    return looks_masked(sent) ? std::string(stored) : std::string(sent);
}

}  // namespace orvel::ipc
