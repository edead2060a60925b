#pragma once
// Whether an application is a web browser, the address its window in front
// shows when a reader has put one in the state's short-lived cache, and the
// host name of an address. Nothing here waits: the cache is read under its
// own short lock and a missing or stale entry simply means "not known".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {
template <class T>
class Guarded;
}

namespace orvel::voice {

// The address last read for one browser window.
struct BrowserUrlCache {
    std::string url;
    std::chrono::steady_clock::time_point fetched_at{};
    std::uint64_t window_id = 0;
};

// An entry counts for this long after it was read, and only for its window.
inline constexpr std::chrono::milliseconds kBrowserUrlFreshFor{750};

using BrowserUrlSlot = Guarded<std::optional<BrowserUrlCache>>;

// Lower-cased name equal to one of the known browser names, or containing
// one of the browser words ("chrome", "firefox", "tor", ...) as a whole word
// (words are runs of letters and digits).
bool is_browser(std::string_view app_name);

// The cached address when the entry belongs to `window_id` and is younger
// than kBrowserUrlFreshFor at `now`.
std::optional<std::string> fresh_cached_url(const std::optional<BrowserUrlCache>& cache,
                                            std::uint64_t window_id,
                                            std::chrono::steady_clock::time_point now);

// The address of the browser window in front: none for an application that
// is not a browser or when the cache holds no fresh entry for the window.
std::optional<std::string> get_active_browser_url(std::string_view app_name,
                                                  std::uint64_t window_id, BrowserUrlSlot& cache);

// The host of an address in lower case ("https://" assumed when no known
// scheme is given), with a textual cut as the fallback; none when there is no
// host.
std::optional<std::string> extract_host(std::string_view address);

}  // namespace orvel::voice
