/*
 * Checks the rules that guard the interface's own address scheme. refuse_app_request screens
 * method, host and path of a request, classify_navigation decides what happens to an address the
 * page wants to go to, and content_security_policy builds the policy text from a document's script
 * hashes. All three are called directly with plain text, so no window or web view is needed.
 */
#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace orvel::shell {
namespace {

TEST(AppScheme, RefusesWhatItMustBeforeAnyLookup) {
    struct Case {
        std::string_view method, host, path;
        // The HTTP status of the refusal, or 0 when the request may go on to the lookup.
        int status;
    };
    // An empty method passes like GET. Paths are judged in decoded form: "/%2e%2e/etc/passwd" is
    // "/../etc/passwd", and "/a%5C..%5Cb" is refused although backslashes, not slashes, surround
    // its dots.
    const Case cases[] = {
        {"GET", "localhost", "/index.html", 0},
        {"HEAD", "localhost", "/assets/main.js", 0},
        {"", "localhost", "/", 0},
        {"GET", "localhost", "/my%20file.txt", 0},
        {"GET", "localhost", "/a..b/c", 0},  // dots inside a name are fine
        {"POST", "localhost", "/index.html", 405},
        {"PUT", "localhost", "/index.html", 405},
        {"GET", "elsewhere", "/index.html", 403},
        {"GET", "", "/index.html", 403},
        {"GET", "localhost", "/%2e%2e/etc/passwd", 400},
        {"GET", "localhost", "/a/../b", 400},
        {"GET", "localhost", "/./index.html", 400},
        {"GET", "localhost", "/a%5C..%5Cb", 400},
        {"GET", "localhost", "/a%00b", 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refuse_app_request(c.method, c.host, c.path), c.status)
            << c.method << " " << c.host << c.path;
    }
}

TEST(AppScheme, NavigationVerdicts) {
    struct Case {
        std::string_view uri;
        NavigationVerdict verdict;
    };
    // "localhostevil" begins with the text of the permitted origin, so a bare prefix comparison
    // would let it in; the host has to end there. The blob address is refused although it contains
    // that origin, as its own scheme counts.
    const Case cases[] = {
        {"orvel-app://localhost/index.html", NavigationVerdict::Allow},
        {"orvel-app://localhost/overlay.html#x", NavigationVerdict::Allow},
        {"orvel-app://localhost", NavigationVerdict::Allow},
        {"about:blank", NavigationVerdict::Allow},
        {"orvel-app://localhostevil/index.html", NavigationVerdict::Refuse},
        {"orvel-app://other/index.html", NavigationVerdict::Refuse},
        {"https://example.org/", NavigationVerdict::OpenExternally},
        {"http://example.org/", NavigationVerdict::OpenExternally},
        {"mailto:a@example.org", NavigationVerdict::OpenExternally},
        {"tel:+33", NavigationVerdict::OpenExternally},
        {"orvel://auth?code=1", NavigationVerdict::DeepLink},
        {"file:///etc/passwd", NavigationVerdict::Refuse},
        {"data:text/html,hi", NavigationVerdict::Refuse},
        {"javascript:alert(1)", NavigationVerdict::Refuse},
        {"blob:orvel-app://localhost/1234", NavigationVerdict::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.verdict) << c.uri;
}

TEST(AppScheme, PolicyListsTheDocumentsInlineScripts) {
    std::string_view hashes[] = {"'sha256-abc='", "'sha256-def='"};
    auto csp = content_security_policy(hashes);
    // The hashes follow 'self' in the order given, separated by spaces.
    EXPECT_NE(csp.find("script-src 'self' 'sha256-abc=' 'sha256-def='"), std::string::npos) << csp;
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(csp.find("img-src 'self' data: blob: https:"), std::string::npos);
    EXPECT_EQ(content_security_policy({}).find("'unsafe-eval'"), std::string::npos);
    // The semicolon right after 'self' shows that an empty list adds no further script source.
    EXPECT_NE(content_security_policy({}).find("script-src 'self';"), std::string::npos);
}

// Images and requests go to the account service over https, or over plain
// http only on this machine (a service the user runs locally, or a test's).
TEST(AppScheme, PolicyLetsImagesAndRequestsReachLoopbackHttpOnly) {
    const auto csp = content_security_policy({});
    // Cuts one directive out of the policy, from its name up to the next semicolon. For the last
    // one, which may have none, the length becomes huge and substr stops at the end of the text. A
    // missing directive gives an empty string, so the checks below fail without substr throwing.
    auto directive = [&](std::string_view name) {
        auto at = csp.find(std::string(name) + " ");
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? std::string() : csp.substr(at, csp.find(';', at) - at);
    };
    for (auto name : {"img-src", "connect-src"}) {
        const auto d = directive(name);
        EXPECT_NE(d.find(" https:"), std::string::npos) << d;
        EXPECT_NE(d.find(" http://127.0.0.1:*"), std::string::npos) << d;
        EXPECT_NE(d.find(" http://localhost:*"), std::string::npos) << d;
        // No bare scheme or wildcard that would let any plain-http host in.
        EXPECT_EQ((d + " ").find(" http: "), std::string::npos) << d;
        EXPECT_EQ((d + " ").find(" * "), std::string::npos) << d;
    }
}

}  // namespace
}  // namespace orvel::shell
