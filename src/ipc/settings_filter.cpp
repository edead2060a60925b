#include "ipc/settings_filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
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

// A voice command's action, where a webhook keeps its "url" and "headers"
// (no other kind has members of those names).
json* webhook_of(json& command) {
    if (!command.is_object()) return nullptr;
    auto action = command.find("action");
    if (action == command.end() || !action->is_object()) return nullptr;
    return &*action;
}

const json* webhook_of(const json& command) {
    return webhook_of(const_cast<json&>(command));
}

json* member_of(json* action, const char* key, bool (json::*is)() const noexcept) {
    if (!action) return nullptr;
    auto it = action->find(key);
    return it != action->end() && ((*it).*is)() ? &*it : nullptr;
}

json* headers_of(json& command) {
    return member_of(webhook_of(command), "headers", &json::is_object);
}

json* url_of(json& command) {
    return member_of(webhook_of(command), "url", &json::is_string);
}

const json* stored_command(const json& stored, const json& command) {
    auto list = stored.find("commands");
    auto id = command.find("id");
    if (list == stored.end() || !list->is_array() || id == command.end()) return nullptr;
    for (const auto& c : *list)
        if (c.is_object() && c.value("id", json()) == *id) return &c;
    return nullptr;
}

// A webhook address cut where credentials hide: "scheme://", the userinfo,
// host and port, the path, the query's pieces and the fragment. Text, not a
// parsed URL: the address may hold placeholders, and a masked one is no URL.
struct AddressParts {
    std::string head;
    std::optional<std::string> userinfo;
    std::string host;
    std::string path;
    std::optional<std::vector<std::string>> query;
    std::string fragment;

    static AddressParts of(std::string_view url) {
        AddressParts p;
        std::size_t at = 0;
        if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
            p.head = std::string(url.substr(0, scheme + 3));
            at = scheme + 3;
            const std::size_t end = std::min(url.find_first_of("/?#", at), url.size());
            std::string_view authority = url.substr(at, end - at);
            if (auto sign = authority.rfind('@'); sign != std::string_view::npos) {
                p.userinfo = std::string(authority.substr(0, sign));
                authority.remove_prefix(sign + 1);
            }
            p.host = std::string(authority);
            at = end;
        }
        const std::size_t hash = std::min(url.find('#', at), url.size());
        const std::size_t question = std::min(url.find('?', at), hash);
        p.path = std::string(url.substr(at, question - at));
        if (question < hash) {
            std::vector<std::string> pieces;
            std::string_view q = url.substr(question + 1, hash - question - 1);
            for (std::size_t from = 0;;) {
                const std::size_t amp = q.find('&', from);
                pieces.emplace_back(
                    q.substr(from, amp == std::string_view::npos ? amp : amp - from));
                if (amp == std::string_view::npos) break;
                from = amp + 1;
            }
            p.query = std::move(pieces);
        }
        p.fragment = std::string(url.substr(hash));
        return p;
    }

    std::string text() const {
        std::string out = head;
        if (userinfo) out += *userinfo + "@";
        out += host + path;
        if (query && !query->empty()) {
            out += "?";
            for (std::size_t i = 0; i < query->size(); ++i) out += (i ? "&" : "") + (*query)[i];
        }
        return out + fragment;
    }

    std::string origin() const {
        std::string o = head + host;
        for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return o;
    }
};

// A query piece's name, and where its value begins (npos: a bare piece).
std::pair<std::string_view, std::size_t> piece_name(std::string_view piece) {
    const std::size_t eq = piece.find('=');
    return {piece.substr(0, eq), eq == std::string_view::npos ? eq : eq + 1};
}

std::string masked_piece(const std::string& piece) {
    auto [name, value] = piece_name(piece);
    if (value == std::string_view::npos) return piece.empty() ? piece : mask_secret(piece);
    if (value == piece.size()) return piece;
    return std::string(name) + "=" + mask_secret(std::string_view(piece).substr(value));
}

bool piece_is_masked(std::string_view piece) {
    auto [name, value] = piece_name(piece);
    return looks_masked(value == std::string_view::npos ? piece : piece.substr(value));
}

// The `nth` piece of `pieces` named like `piece` (bare pieces count among
// the bare ones).
const std::string* nth_named(const std::vector<std::string>& pieces, std::string_view piece,
                             std::size_t nth) {
    auto [name, value] = piece_name(piece);
    const bool bare = value == std::string_view::npos;
    for (const auto& p : pieces) {
        auto [other, other_value] = piece_name(p);
        if (bare != (other_value == std::string_view::npos) || (!bare && other != name)) continue;
        if (nth-- == 0) return &p;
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
    // The pill shows none of these: an action's address and headers, and who
    // is signed in, stay with the main window.
    for_each_command(out, [](json& command) {
        if (command.is_object()) command.erase("action");
    });
    for (const char* key : {"account_email", "user_email"}) {
        auto it = out.find(key);
        if (it != out.end() && !it->is_null()) *it = nullptr;
    }
    return out;
}

std::string mask_webhook_url(std::string_view url) {
    AddressParts parts = AddressParts::of(url);
    if (parts.userinfo && !parts.userinfo->empty()) parts.userinfo = mask_secret(*parts.userinfo);
    if (parts.query)
        for (auto& piece : *parts.query) piece = masked_piece(piece);
    return parts.text();
}

bool same_webhook_origin(std::string_view a, std::string_view b) {
    return AddressParts::of(a).origin() == AddressParts::of(b).origin();
}

std::string restore_webhook_url(std::string_view sent, std::string_view stored) {
    AddressParts in = AddressParts::of(sent);
    const AddressParts kept = AddressParts::of(stored);
    const bool same = !stored.empty() && in.origin() == kept.origin();
    if (in.userinfo && looks_masked(*in.userinfo))
        in.userinfo = same ? kept.userinfo : std::nullopt;
    if (in.query) {
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < in.query->size(); ++i) {
            const std::string& piece = (*in.query)[i];
            if (!piece_is_masked(piece)) {
                pieces.push_back(piece);
                continue;
            }
            // Which piece of that name this is, counting those before it.
            std::vector<std::string> before(in.query->begin(), in.query->begin() + i);
            std::size_t nth = 0;
            while (nth_named(before, piece, nth)) ++nth;
            const std::string* found =
                same && kept.query ? nth_named(*kept.query, piece, nth) : nullptr;
            if (found) pieces.push_back(*found);
        }
        in.query = std::move(pieces);
    }
    return in.text();
}

void mask_command_headers(json& command) {
    if (json* url = url_of(command)) *url = mask_webhook_url(url->get_ref<const std::string&>());
    json* headers = headers_of(command);
    if (!headers) return;
    for (auto& [name, value] : headers->items()) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            value = mask_secret(value.get<std::string>());
    }
}

void restore_command_headers(json& command, const json* stored_command) {
    const json* kept_action = stored_command ? webhook_of(*stored_command) : nullptr;
    const json* kept_headers = nullptr;
    std::string kept_url;
    if (kept_action) {
        auto h = kept_action->find("headers");
        if (h != kept_action->end() && h->is_object()) kept_headers = &*h;
        auto u = kept_action->find("url");
        if (u != kept_action->end() && u->is_string()) kept_url = u->get<std::string>();
    }
    std::string url;
    if (json* sent_url = url_of(command)) {
        url = sent_url->get<std::string>();
        *sent_url = restore_webhook_url(url, kept_url);
    }
    // The stored credentials were given for the stored address only.
    if (!kept_action || !same_webhook_origin(url, kept_url)) kept_headers = nullptr;
    json* headers = headers_of(command);
    if (!headers) return;
    std::vector<std::string> dropped;
    for (auto& [name, value] : headers->items()) {
        if (!sent_masked(value)) continue;
        const json* kept = nullptr;
        if (kept_headers) {
            auto it = kept_headers->find(name);
            if (it != kept_headers->end() && it->is_string()) kept = &*it;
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
        if (webhook_of(command)) restore_command_headers(command, stored_command(stored, command));
    });
    return out;
}

std::string resolve_window_secret(std::string_view sent, std::string_view stored) {
    // A masked form is never a key of its own.
    return looks_masked(sent) ? std::string(stored) : std::string(sent);
}

}  // namespace orvel::ipc
