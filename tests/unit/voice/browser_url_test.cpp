// Which applications are browsers, the host of an address, and the cached
// address of the browser window in front.
#include "voice/browser_url.hpp"

#include <gtest/gtest.h>

#include "app_state/app_state.hpp"

namespace orvel::voice {
namespace {

using namespace std::chrono_literals;

TEST(BrowserUrl, BrowserNamesAndWords) {
    struct Case {
        const char* name;
        bool browser;
    };
    const Case cases[] = {
        {"firefox", true},
        {"FIREFOX", true},
        {"Google-Chrome", true},
        {"chromium-browser", true},
        {"msedge.exe", true},
        {"launcher.exe", true},
        {"zen", true},
        {"epic", true},
        {"librewolf", true},
        // Browser words count only as whole words of the name.
        {"Text Editor", false},
        {"Archive Manager", false},
        {"Knowledge Base", false},
        {"Monitor", false},
        {"Search", false},
        {"Tor Browser", true},
        {"Microsoft Edge", true},
        {"microsoft-edge-stable", true},
        {"org.mozilla.firefox", true},
        {"Brave Browser", true},
        {"google-chrome-stable", true},
        {"Arc", true},
        {"xterm", false},
        {"gedit", false},
        {"", false},
        {"thunderbird", false},
        {"zenity", false},
        {"epiphany", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_browser(c.name), c.browser) << c.name;
}

TEST(BrowserUrl, HostOfAnAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"  https://Wiki.Intranet/path/page?q=1&r=2  ", "wiki.intranet"},
        {"wiki.intranet/path", "wiki.intranet"},
        {"localhost:3000", "localhost"},
        {"http://127.0.0.1:8080/x", "127.0.0.1"},
        {"https://[::1]:8443/", "[::1]"},
        {"ftp://Files.Example.org/pub", "files.example.org"},
        {"https://user:secret@mail.example.com/inbox", "mail.example.com"},
        {"file:///home/user/a.html", std::nullopt},
        {"not a url", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        // The parser refuses the space; the textual cut still finds a domain.
        {"docs.example.com/a b", "docs.example.com"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_host(c.address), c.host) << "'" << c.address << "'";
}

TEST(BrowserUrl, CachedAddressCountsOnlyForItsWindowAndWhileFresh) {
    const auto read = std::chrono::steady_clock::now();
    const std::optional<BrowserUrlCache> entry =
        BrowserUrlCache{"https://mail.example.com/", read, 42};
    EXPECT_EQ(fresh_cached_url(entry, 42, read), "https://mail.example.com/");
    EXPECT_EQ(fresh_cached_url(entry, 42, read + 749'999'999ns), "https://mail.example.com/");
    EXPECT_EQ(fresh_cached_url(entry, 42, read + 750ms), std::nullopt);
    EXPECT_EQ(fresh_cached_url(entry, 43, read), std::nullopt);
    EXPECT_EQ(fresh_cached_url(std::nullopt, 42, read), std::nullopt);
}

TEST(BrowserUrl, ActiveAddressIsReadFromTheStateCache) {
    app_state::Guarded<std::optional<BrowserUrlCache>> slot;
    // Empty: nobody knows an address.
    EXPECT_EQ(get_active_browser_url("firefox", 7, slot), std::nullopt);

    slot.set(BrowserUrlCache{"https://docs.example.com/d/1", std::chrono::steady_clock::now(), 7});
    EXPECT_EQ(get_active_browser_url("Firefox", 7, slot), "https://docs.example.com/d/1");
    EXPECT_EQ(get_active_browser_url("firefox", 8, slot), std::nullopt);
    // Not a browser: the cache is not even looked at.
    EXPECT_EQ(get_active_browser_url("xterm", 7, slot), std::nullopt);

    slot.set(BrowserUrlCache{"https://docs.example.com/d/1",
                             std::chrono::steady_clock::now() - 751ms, 7});
    EXPECT_EQ(get_active_browser_url("firefox", 7, slot), std::nullopt);
}

}  // namespace
}  // namespace orvel::voice
