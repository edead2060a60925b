#include "ipc/settings_filter.hpp"

#include <array>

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

bool is_masked_of(const json& sent, const json& stored) {
    return sent.is_string() && stored.is_string() &&
           sent.get<std::string>() == mask_secret(stored.get<std::string>());
}

}  // namespace

std::string mask_secret(std::string_view secret) {
    std::size_t len = utf8_length(secret);
    if (len <= 8) return "••••••••";
    return std::string(secret.substr(0, utf8_offset(secret, 4))) + "…" +
           std::string(secret.substr(utf8_offset(secret, len - 4)));
}

json settings_for_window(const json& config) {
    json out = config;
    if (!out.is_object()) return out;
    for (auto key : kSecretTexts) {
        auto it = out.find(key);
        if (it != out.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            *it = mask_secret(it->get<std::string>());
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
    return out;
}

json merge_incoming_settings(const json& incoming, const json& stored) {
    json out = incoming;
    if (!out.is_object() || !stored.is_object()) return out;
    for (auto key : kSecretTexts) {
        auto s = stored.find(key);
        if (s == stored.end() || s->is_null()) continue;
        auto in = out.find(key);
        if (in == out.end() || in->is_null() || is_masked_of(*in, *s)) out[std::string(key)] = *s;
    }
    for (const auto& ptr : key_maps()) {
        if (!stored.contains(ptr) || !stored[ptr].is_object()) continue;
        const auto& stored_map = stored[ptr];
        if (!out.contains(ptr) || !out[ptr].is_object()) {
            // The parent record may be missing entirely in a partial record.
            out[ptr] = stored_map;
            continue;
        }
        auto& map = out[ptr];
        for (const auto& [provider, value] : stored_map.items()) {
            auto in = map.find(provider);
            if (in == map.end() || in->is_null() || is_masked_of(*in, value)) map[provider] = value;
        }
    }
    return out;
}

std::string resolve_window_secret(std::string_view sent, std::string_view stored) {
    if (!stored.empty() && sent == mask_secret(stored)) return std::string(stored);
    return std::string(sent);
}

}  // namespace orvel::ipc
