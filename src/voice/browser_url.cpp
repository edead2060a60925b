#include "voice/browser_url.hpp"

#include <array>
#include <boost/url/parse.hpp>

#include "common/guarded.hpp"
#include "common/text.hpp"

namespace orvel::voice {

namespace {

// Exact names after lower-casing. The two macOS bundle identifiers never
// match a Linux process name but keep the list the same on every platform.
constexpr std::array<std::string_view, 41> kBrowserNames = {
    "chrome.exe",    "chrome",         "msedge.exe",   "msedge",     "firefox.exe",
    "firefox",       "brave.exe",      "brave",        "safari",     "com.apple.safari",
    "opera.exe",     "opera",          "opera_gx.exe", "opera_gx",   "launcher.exe",
    "vivaldi.exe",   "vivaldi",        "arc.exe",      "arc",        "company.thebrowser.browser",
    "chromium.exe",  "chromium",       "tor.exe",      "tor",        "tor-browser.exe",
    "librewolf.exe", "librewolf",      "waterfox.exe", "waterfox",   "zen.exe",
    "zen",           "duckduckgo.exe", "duckduckgo",   "yandex.exe", "yandex",
    "maxthon.exe",   "maxthon",        "palemoon.exe", "palemoon",   "epic.exe",
    "epic",
};

// Words sought as whole words of the lower-cased name, in this order: as bare
// substrings "tor" would make every editor a browser and "arc" a search tool.
constexpr std::array<std::string_view, 16> kBrowserWords = {
    "chrome", "chromium", "edge",      "firefox",  "brave",      "safari", "opera",   "vivaldi",
    "arc",    "tor",      "librewolf", "waterfox", "duckduckgo", "yandex", "maxthon", "palemoon",
};

constexpr std::array<std::string_view, 4> kKnownSchemes = {"http://", "https://", "file://",
                                                           "ftp://"};

std::optional<std::string> parsed_host(std::string_view text) {
    auto url = boost::urls::parse_uri(text);
    if (!url || !url->has_authority()) return std::nullopt;
    // Brackets kept around an IPv6 address, as a browser shows it.
    const auto host = url->encoded_host();
    if (host.empty()) return std::nullopt;
    return text::to_lower(std::string_view(host.data(), host.size()));
}

// The cut used when the parser finds no host: scheme dropped, then path and
// port; what is left must look like a domain.
std::optional<std::string> textual_host(std::string_view text) {
    if (auto at = text.find("://"); at != std::string_view::npos) text.remove_prefix(at + 3);
    text = text.substr(0, text.find('/'));
    text = text.substr(0, text.find(':'));
    if (text.empty() || text.find('.') == std::string_view::npos) return std::nullopt;
    return text::to_lower(text);
}

}  // namespace

bool is_browser(std::string_view app_name) {
    const std::string name = text::to_lower(app_name);
    for (auto known : kBrowserNames)
        if (name == known) return true;
    auto is_word_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    std::size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && !is_word_char(name[i])) ++i;
        std::size_t end = i;
        while (end < name.size() && is_word_char(name[end])) ++end;
        const std::string_view word(name.data() + i, end - i);
        for (auto known : kBrowserWords)
            if (!word.empty() && word == known) return true;
        i = end;
    }
    return false;
}

std::optional<std::string> fresh_cached_url(const std::optional<BrowserUrlCache>& cache,
                                            std::uint64_t window_id,
                                            std::chrono::steady_clock::time_point now) {
    if (!cache || cache->window_id != window_id) return std::nullopt;
    if (now - cache->fetched_at >= kBrowserUrlFreshFor) return std::nullopt;
    return cache->url;
}

std::optional<std::string> get_active_browser_url(std::string_view app_name,
                                                  std::uint64_t window_id, BrowserUrlSlot& cache) {
    if (!is_browser(app_name)) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    return cache.with([&](const std::optional<BrowserUrlCache>& entry) {
        return fresh_cached_url(entry, window_id, now);
    });
}

std::optional<std::string> extract_host(std::string_view address) {
    const std::string_view trimmed = text::trim(address);
    if (trimmed.empty()) return std::nullopt;
    bool has_scheme = false;
    for (auto scheme : kKnownSchemes) has_scheme = has_scheme || trimmed.starts_with(scheme);
    std::optional<std::string> host;
    if (has_scheme) {
        host = parsed_host(trimmed);
    } else {
        std::string with_scheme = "https://";
        with_scheme += trimmed;
        host = parsed_host(with_scheme);
    }
    if (host) return host;
    return textual_host(trimmed);
}

}  // namespace orvel::voice
