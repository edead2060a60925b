// Paste attempts that fail after the text is on the clipboard, against an X
// server without keyboard synthesis (XTEST switched off): the clipboard works,
// the Ctrl+V cannot be sent. xclip holds the user's clipboard.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

#include "injection/text_injector.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/test_env.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using test::run_command;

template <class T>
T run_task(runtime::Task<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

std::string read_clipboard() {
    auto r = run_command({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"}, 5s);
    return r.ok() ? r.out : "<xclip failed: " + r.describe() + ">";
}

class X11WithoutXTest : public ::testing::Test {
protected:
    test::IsolatedEnv env{"orvel-x11-noxtest"};
    test::XvfbDisplay display{env, {.server_args = {"-extension", "XTEST"}}};
    test::LogCapture logs;
};

TEST_F(X11WithoutXTest, FailedPasteAttemptsGiveTheUsersTextBackEachTime) {
    const auto file = env.make_dir("clip") / "content";
    test::write_file(file, "the user's own text");
    test::PeerProcess xclip(
        {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", "-quiet", file.string()});
    ASSERT_TRUE(test::wait_until([] { return read_clipboard() == "the user's own text"; }, 10s));

    const InjectResult r = run_task(
        TextInjector::inject_with_config("dictated words", {InjectionMethod::Clipboard, 0, 3, 50},
                                         test::session_value("linux", false, true)));
    ASSERT_FALSE(r);
    // The keys never went out: nothing reached a window, so retrying was right.
    EXPECT_FALSE(r.error().maybe_inserted);
    EXPECT_NE(r.error().message.find("input simulator"), std::string::npos) << r.error().message;
    EXPECT_EQ(logs.count(log::Level::Warn, "Injection attempt"), 2u) << logs.dump();
    // Every attempt put the dictated text up and took it down again; the last
    // one leaves the user's own text, not the dictated one.
    EXPECT_EQ(read_clipboard(), "the user's own text");
    xclip.stop();
}

}  // namespace
}  // namespace orvel::injection
