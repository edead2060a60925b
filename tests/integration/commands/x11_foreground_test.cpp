// The application in front on a real X server: Xvfb with openbox, which
// keeps _NET_ACTIVE_WINDOW, and windows that name their owner through
// _NET_WM_PID as real applications do.
#include <unistd.h>

#include <memory>

#include "commands_fixture.hpp"
#include "focus/active_window.hpp"
#include "focus/external_foreground.hpp"
#include "focus/foreground.hpp"
#include "peers/peer_process.hpp"
#include "peers/xvfb_display.hpp"
#include "pipeline/speech_choice.hpp"
#include "x11_owned_window.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;
using config::AppConfig;
using focus::ForegroundPair;

class X11ForegroundTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        display = std::make_unique<XvfbDisplay>(env, XvfbOptions{.window_manager = true});
    }
    void TearDown() override {
        display.reset();
        CommandsTest::TearDown();
    }

    // Keeps asking until openbox reports the window as active; the window
    // manager may be slow to map it on a loaded machine.
    bool activate(OwnedWindow& via, unsigned long target) {
        return wait_until(
            [&] {
                if (display->active_window() == target) return true;
                via.request_activation(target);
                return false;
            },
            60s, 200ms);
    }

    // A process named `name`: a copy of sleep, so the process table and
    // /proc/<pid>/exe both carry that name.
    PeerProcess named_process(const std::string& name) {
        const auto exe = env.make_dir("bin-" + name) / name;
        std::filesystem::copy_file("/bin/sleep", exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        return PeerProcess({exe.string(), "600"});
    }

    std::unique_ptr<XvfbDisplay> display;
};

TEST_F(X11ForegroundTest, ActiveWindowOwnerDecidesNameAndSensitiveSpeech) {
    start([](AppConfig& c) { c.privacy.sensitive_app_detection = true; });
    const AppConfig settings = live();

    auto vault_owner = named_process("KeePassXC");
    const auto vault_exe =
        std::filesystem::canonical("/proc/" + std::to_string(vault_owner.pid()) + "/exe");
    OwnedWindow vault("Passwords - KeePassXC", vault_owner.pid(), "keepassxc", "KeePassXC");
    ASSERT_TRUE(activate(vault, vault.window())) << "active: " << display->active_window();

    const auto active = focus::query_active_window();
    ASSERT_TRUE(active);
    EXPECT_EQ(focus::parse_active_win_window_id(active->window_id), vault.window());
    EXPECT_EQ(active->title, "Passwords - KeePassXC");
    EXPECT_EQ(active->pid, static_cast<std::uint32_t>(vault_owner.pid()));
    EXPECT_EQ(active->exe_path, vault_exe.string());
    EXPECT_EQ(focus::get_foreground_app(), (ForegroundPair{"KeePassXC", "Passwords - KeePassXC"}));

    // The password manager in front: speech stays on this machine.
    const auto forced = pipeline::effective_stt_config(settings, focus::get_foreground_app());
    EXPECT_EQ(forced.mode, config::STTMode::Local);
    EXPECT_EQ(forced.provider, "local");

    // An ordinary terminal in front: the settings are the active mode's.
    auto notes = display->open_target("notes");
    ASSERT_TRUE(activate(vault, notes->window())) << "active: " << display->active_window();
    EXPECT_EQ(focus::get_foreground_app(), (ForegroundPair{"xterm", "notes"}));
    const auto plain = pipeline::effective_stt_config(settings, focus::get_foreground_app());
    EXPECT_EQ(plain.mode, config::STTMode::Cloud);
    EXPECT_EQ(plain.provider, "groq");

    // The owner gone: the window still answers, with no name to give.
    ASSERT_TRUE(activate(vault, vault.window()));
    vault_owner.stop();
    const auto orphan = focus::get_foreground_app();
    ASSERT_TRUE(orphan);
    EXPECT_EQ(*orphan, (ForegroundPair{"", "Passwords - KeePassXC"}));
}

// The query keeps its connection between calls; a server that ended and a
// new one under the same DISPLAY (the lowest free number comes again) must
// still be asked, not the dead connection.
TEST_F(X11ForegroundTest, ActiveWindowFollowsANewServerUnderTheSameName) {
    start([](AppConfig&) {});
    auto first = display->open_target("first desk");
    // The window manager may still hand the focus to the newly mapped pager:
    // ask again until the target is in front.
    auto in_front = [&](OwnedWindow& pager, const std::string& title, unsigned long window) {
        return wait_until(
            [&] {
                if (display->active_window() != window) pager.request_activation(window);
                auto a = focus::query_active_window_x11();
                return a && a->title == title;
            },
            60s, 200ms);
    };
    {
        OwnedWindow pager("pager", ::getpid(), "pager", "Pager");
        ASSERT_TRUE(in_front(pager, "first desk", first->window()))
            << "active: " << display->active_window();
    }

    first.reset();
    display.reset();
    display = std::make_unique<XvfbDisplay>(env, XvfbOptions{.window_manager = true});
    auto second = display->open_target("second desk");
    OwnedWindow pager("pager", ::getpid(), "pager", "Pager");
    ASSERT_TRUE(activate(pager, second->window())) << "active: " << display->active_window();
    // The first answer after the change already comes from the new server.
    auto after = focus::query_active_window_x11();
    ASSERT_TRUE(after);
    EXPECT_NE(after->title, "first desk");
    ASSERT_TRUE(in_front(pager, "second desk", second->window()));
    after = focus::query_active_window_x11();
    ASSERT_TRUE(after);
    EXPECT_EQ(focus::parse_active_win_window_id(after->window_id), second->window());
}

}  // namespace
}  // namespace orvel::test
