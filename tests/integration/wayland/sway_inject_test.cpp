// The Wayland roads against a real compositor: headless sway (run as nobody),
// a text-input-v3 client for the input method and key bursts, foot as a
// typing target and wl-paste as the clipboard reader.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "injection/paste_clipboard.hpp"
#include "injection/wayland_insert.hpp"
#include "injection/wayland_vk.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/sway_session.hpp"
#include "peers/wayland_text_client.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
using test::run_command;

// The compositor is costly to start, so one environment and one sway session serve the whole
// suite. gtest builds a new fixture object for each test, so the session value and the log capture
// start anew every time.
class Sway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-sway");
        sway_ = new test::SwaySession(*env_);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the session was built on the environment and has to go first.
        delete sway_;
        delete env_;
    }
    // A focused text field whose text input is enabled.
    std::unique_ptr<test::WaylandTextClient> text_field(const std::string& app_id) {
        auto client = std::make_unique<test::WaylandTextClient>(app_id);
        // Focus is asked for by app_id, so each test gives its window an id of its own. The window
        // lives only as long as the returned pointer.
        sway_->swaymsg({"[app_id=\"" + app_id + "\"]", "focus"});
        // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE(test::wait_until([&] { return client->has_keyboard_focus(); }, 5s));
        return client;
    }
    static inline test::IsolatedEnv* env_ = nullptr;
    static inline test::SwaySession* sway_ = nullptr;
    const platform::DesktopSession sway = test::session_value("sway", true);
    test::LogCapture logs;
};

TEST_F(Sway, LongImeCommitArrivesInThreePieces) {
    auto field = text_field("ime-field");
    std::string text;
    // The phrase is 8 bytes long, so 1250 copies give exactly 10000. The literal is split before
    // "e" because a hex escape takes in every hex digit that follows it.
    while (text.size() < 10000)
        text +=
            "Gr\xC3\xBC\xC3\x9F"
            "e ";
    text.resize(10000);
    // Continuation bytes match 10xxxxxx and lead bytes are 0xC0 or above. Dropping both from the
    // end leaves a single-byte character last, so the cut can't leave half a character.
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 ||
           static_cast<unsigned char>(text.back()) >= 0xC0)
        text.pop_back();  // end on a whole character
    ASSERT_EQ(try_ime_commit_string(text), ImeCommit::Committed) << logs.dump();
    // The commits reach the client asynchronously, hence the wait. Three pieces can hold 10000
    // bytes only with a piece limit of at least 3334.
    ASSERT_TRUE(test::wait_until([&] { return field->commits().size() == 3; }, 5s))
        << field->commits().size();
    std::string joined;
    for (const auto& piece : field->commits()) {
        EXPECT_LE(piece.size(), kImePieceBytes);
        joined += piece;
    }
    // Joining in arrival order catches a lost, repeated or swapped piece.
    EXPECT_EQ(joined, text);
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: IME commit_string"));
}

TEST_F(Sway, InsertPrefersTheInputMethod) {
    auto field = text_field("insert-field");
    auto r = inject_wayland_text_sync("hello from the input method", false, sway);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->label, "wayland-ime");
    // Comparing the whole list also fails when the text comes in pieces or is committed twice.
    ASSERT_TRUE(test::wait_until(
        [&] { return field->commits() == std::vector<std::string>{"hello from the input method"}; },
        5s));
}

TEST_F(Sway, TapKeySendsThreePressReleasePairs) {
    auto field = text_field("keys-field");
    // Drops whatever was recorded before, so the counts below start from zero.
    field->clear();
    ASSERT_TRUE(vk::tap_key(vk::kKeyBackspace, false, 3));
    // Three taps make 3 x 2 = 6 events. The wait accepts more than six so that the exact check
    // after it can report extras.
    ASSERT_TRUE(test::wait_until([&] { return field->keys().size() >= 6; }, 5s));
    const auto keys = field->keys();
    ASSERT_EQ(keys.size(), 6u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].key, vk::kKeyBackspace);
        // Even positions are presses and odd ones releases: 0 down, 1 up, 2 down and so on.
        EXPECT_EQ(keys[i].pressed, i % 2 == 0);
    }

    field->clear();
    // The modifier has to enclose the key: Ctrl down, V down, V up, Ctrl up, four events for one
    // tap.
    ASSERT_TRUE(vk::tap_key(vk::kKeyV, true, 1));
    ASSERT_TRUE(test::wait_until([&] { return field->keys().size() >= 4; }, 5s));
    const auto with_control = field->keys();
    ASSERT_EQ(with_control.size(), 4u);
    EXPECT_EQ(with_control[0].key, vk::kKeyLeftCtrl);
    EXPECT_TRUE(with_control[0].pressed);
    EXPECT_EQ(with_control[1].key, vk::kKeyV);
    EXPECT_EQ(with_control[3].key, vk::kKeyLeftCtrl);
    EXPECT_FALSE(with_control[3].pressed);
}

TEST_F(Sway, ServedTextIsWhatWlPasteShows) {
    ASSERT_TRUE(
        injection::copy_text_to_clipboard_linux_wait("served on Wayland \xE2\x82\xAC", sway));
    // Without --no-newline wl-paste may add a line end and the exact comparison would fail. The
    // three bytes at the end of the text are the euro sign.
    auto pasted = run_command({"wl-paste", "--no-newline"}, 5s);
    ASSERT_TRUE(pasted.ok()) << pasted.describe();
    EXPECT_EQ(pasted.out, "served on Wayland \xE2\x82\xAC");
    // A second copy has to replace the text that is still being served from the first.
    ASSERT_TRUE(injection::copy_text_to_clipboard_linux_wait("second", sway));
    EXPECT_EQ(run_command({"wl-paste", "--no-newline"}, 5s).out, "second");
}

TEST_F(Sway, KeycodeTypingIntoFootIsExact) {
    auto foot = sway_->open_foot("foot-typing");
    // The Wayland road of the simulator: a keymap made for this text.
    auto sim = create_input_simulator(
        InputSimulatorSettings{std::string(":orvel-wayland-only"), std::nullopt});
    ASSERT_TRUE(sim) << sim.error().to_string();
    // Accented letters, the euro sign and a long dash need more than a plain US layout. The
    // literal is split where a hex digit such as "b" or "c" follows an escape.
    const std::string text =
        "\xC3\x9C"
        "ber \xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xC3\x9F\xE2\x82\xAC \xE2\x80\x94 done";
    ASSERT_TRUE((*sim)->text(text));
    EXPECT_TRUE(foot->wait_for_text(text)) << foot->text();
}

TEST_F(Sway, InsertIntoFootArrives) {
    auto foot = sway_->open_foot("foot-insert");
    auto r = inject_wayland_text_sync("inserted into foot", false, sway);
    ASSERT_TRUE(r) << r.error().message;
    // Either road is accepted here; what counts is that the text shows up in the terminal.
    EXPECT_TRUE(r->label == "wayland-ime" || r->label == "wayland-vk-keycodes") << r->label;
    EXPECT_TRUE(foot->wait_for_text("inserted into foot")) << foot->text();
}

}  // namespace
}  // namespace orvel::injection
