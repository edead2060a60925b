// A keyboard-only EIS device with the clipboard allowed: the text is served
// on the (real, Xvfb) clipboard, Ctrl+V goes out in two frames, and the
// user's clipboard comes back afterwards.
#include <gtest/gtest.h>

#include "injection/eis.hpp"
#include "peers/fake_eis_server.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::injection::libei {
namespace {

using namespace std::chrono_literals;

// The clipboard these pastes keep is the Xvfb display's.
const platform::DesktopSession kEisPasteSession = test::session_value("gnome", false, true);

std::string clipboard() {
    auto r = test::run_command({"xclip", "-selection", "clipboard", "-o"}, 5s);
    return r.ok() ? r.out : "<none>";
}

TEST(EisPaste, KeyboardOnlyDevicePastesAndGivesTheClipboardBack) {
    test::IsolatedEnv env("orvel-eis-paste");
    test::XvfbDisplay display(env);
    const auto file = env.make_dir("clip") / "content";
    test::write_file(file, "the user's words");
    test::PeerProcess xclip({"xclip", "-selection", "clipboard", "-i", "-quiet", file.string()});
    ASSERT_TRUE(test::wait_until([] { return clipboard() == "the user's words"; }, 10s));

    test::LogCapture logs;
    test::FakeEisServer server({.text = false});
    auto r = eis_send_blocking(server.take_client_fd(), "dictated text", true, kEisPasteSession);
    ASSERT_TRUE(r) << r.error() << "\n" << logs.dump();
    ASSERT_TRUE(server.wait_closed(5s));

    std::vector<std::string> seq;
    for (const auto& q : server.requests()) {
        if (q.what == "key")
            seq.push_back("key " + std::to_string(q.args[0]) + " " + std::to_string(q.args[1]));
        else if (q.what == "frame")
            seq.push_back("frame " + std::to_string(q.args[1]));
        else if (q.what != "pong" && q.what != "bind")
            seq.push_back(q.what);
    }
    EXPECT_EQ(seq, (std::vector<std::string>{"start_emulating", "key 29 1", "key 47 1", "frame 0",
                                             "key 47 0", "key 29 0", "frame 1", "stop_emulating"}));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: EIS Ctrl+V"));
    // Every read of the pasted text postpones the restore (it waits for a
    // quiet spell), so look less often than that spell lasts.
    EXPECT_TRUE(test::wait_until([] { return clipboard() == "the user's words"; }, 20s, 2s))
        << clipboard() << "\n"
        << logs.dump();
}

// Paste keys that cannot be sent once the text is on the clipboard leave it
// there for the user: a failure that says the text was offered.
TEST(EisPaste, PasteKeysThatCannotGoOutLeaveTheTextOffered) {
    test::IsolatedEnv env("orvel-eis-paste-lost");
    test::XvfbDisplay display(env);
    test::FakeEisServer server({.text = false, .hang_up_after_device = true});
    auto r =
        eis_send_blocking(server.take_client_fd(), "left for the user", true, kEisPasteSession);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("EIS flush: ")) << r.error();
    EXPECT_TRUE(r.error().clipboard_offered);
    EXPECT_EQ(clipboard(), "left for the user");

    // Without the clipboard nothing is offered.
    test::FakeEisServer keyboard_only({.text = false, .hang_up_after_device = true});
    auto typed =
        eis_send_blocking(keyboard_only.take_client_fd(), "never offered", false, kEisPasteSession);
    ASSERT_FALSE(typed);
    EXPECT_FALSE(typed.error().clipboard_offered);
}

}  // namespace
}  // namespace orvel::injection::libei
