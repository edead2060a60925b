// What the portal road keeps across starts, and how it reads the desktop's
// answer.
#include "hotkey/portal_memory.hpp"

#include <gtest/gtest.h>

#include "hotkey/kde_components.hpp"
#include "hotkey/portal_session.hpp"
#include "peers/isolated_env.hpp"
#include "peers/test_env.hpp"

namespace orvel::hotkey {
namespace {

const std::vector<ShortcutRequest> kSpecs = {
    {"hold", "Hold to dictate", "CTRL+ALT+space"},
    {"toggle", "Start or stop dictation", "LOGO+F13"},
};

TEST(PortalMemory, KeepsTheTokenAndWhatWasBound) {
    test::IsolatedEnv env{"orvel-portal-memory"};
    const auto path = env.root() / "portal-shortcuts.json";
    EXPECT_EQ(load_portal_memory(path), PortalMemory{});  // nothing kept yet

    const PortalMemory memory{new_session_token(), kSpecs};
    EXPECT_TRUE(valid_session_token(memory.session_token));
    ASSERT_TRUE(save_portal_memory(path, memory));
    EXPECT_EQ(load_portal_memory(path), memory);
    EXPECT_NE(new_session_token(), memory.session_token);
}

// A damaged or foreign file never stops the road: it is set aside and the
// portal is asked afresh.
TEST(PortalMemory, AFileThatDoesNotReadIsSetAside) {
    test::IsolatedEnv env{"orvel-portal-memory"};
    const auto path = env.root() / "portal-shortcuts.json";
    const std::vector<std::string> bad = {
        "{\"session_handle_token\": \"orvel_1\", \"bound\": [",  // cut short
        "{\"session_handle_token\": \"a/b\", \"bound\": []}",    // not a path element
        "{\"session_handle_token\": \"\", \"bound\": []}",
        "{\"session_handle_token\": \"orvel_1\", \"bound\": [{\"id\": \"hold\"}]}",
        "[]",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        test::write_file(path, text);
        EXPECT_EQ(load_portal_memory(path), PortalMemory{});
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(test::read_file(env.root() / "portal-shortcuts.json.unreadable"), text);
    }
}

TEST(PortalMemory, TokensThePortalTakes) {
    EXPECT_TRUE(valid_session_token("orvel_0123abc"));
    EXPECT_TRUE(valid_session_token("A_b9"));
    EXPECT_FALSE(valid_session_token(""));
    EXPECT_FALSE(valid_session_token("orvel-1"));
    EXPECT_FALSE(valid_session_token("orvel.1"));
    EXPECT_FALSE(valid_session_token(std::string(129, 'a')));
}

TEST(PortalAnswer, OnlyShortcutsWithAKeyAreOwned) {
    struct Case {
        BoundShortcuts bound;
        OwnedShortcuts expected;
    };
    const std::vector<Case> cases = {
        {{{"hold", "Ctrl+Alt+Space"}, {"toggle", "Meta+F13"}}, {{"hold", "toggle"}, {}}},
        {{}, {{}, {"hold", "toggle"}}},                                    // bound nothing
        {{{"toggle", "Meta+F13"}, {"hold", ""}}, {{"toggle"}, {"hold"}}},  // no key for hold
        {{{"hold", "  "}, {"other", "Ctrl+X"}}, {{}, {"hold", "toggle"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(owned_of(kSpecs, c.bound), c.expected);
    }
    EXPECT_TRUE(holds_all(kSpecs, {{"toggle", ""}, {"hold", "x"}}));
    EXPECT_FALSE(holds_all(kSpecs, {{"hold", "x"}}));
    EXPECT_TRUE(holds_all({}, {}));
}

// Only a component named like one of this program's tokens is ever removed
// from Plasma's shortcuts.
TEST(PortalMemory, OwnTokenComponentsAreToldFromOthers) {
    EXPECT_TRUE(is_own_token_component(new_session_token()));
    for (const char* other :
         {"kwin", "com.orvel.voice", "orvel_", "orvel_40b0d0b55d4947c3b6a38ab033b4b80",
          "orvel_40b0d0b55d4947c3b6a38ab033b4b80d0", "orvel_40B0D0B55D4947C3B6A38AB033B4B80D",
          "orvel-40b0d0b55d4947c3b6a38ab033b4b80d", "xorvel_40b0d0b55d4947c3b6a38ab033b4b80"})
        EXPECT_FALSE(is_own_token_component(other)) << other;
}

}  // namespace
}  // namespace orvel::hotkey
