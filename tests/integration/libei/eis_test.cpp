// The ei client against a stand-in EIS server on a socket pair.
#include "injection/eis.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "injection/libei.hpp"
#include "peers/fake_eis_server.hpp"
#include "peers/log_capture.hpp"
#include "peers/session_value.hpp"
#include "runtime/runtime.hpp"

namespace orvel::injection::libei {
namespace {

// No clipboard is reached in these conversations but the one the session names.
const platform::DesktopSession kEisSession = test::session_value("gnome", true);

using namespace std::chrono_literals;
using test::EisRequest;
using test::FakeEisServer;

// A global environment is torn down after the last test of the program, so the runtime ends once
// and not between tests that still run conversations on it.
class RuntimeShutdown : public ::testing::Environment {
public:
    void TearDown() override { runtime::shutdown(); }
};
// Registration happens as a side effect of static initialisation, before the tests run. The
// framework takes ownership of the environment and deletes it, so the bare new needs no matching
// delete; the pointer itself is not read again.
[[maybe_unused]] auto* const kRuntimeShutdown =
    ::testing::AddGlobalTestEnvironment(new RuntimeShutdown);

// Request names in the order received. "pong" and "bind" are dropped so that the exact sequences
// compared below cover only the emulation itself; tests that care about those two look at the raw
// requests.
std::vector<std::string> kinds(const std::vector<EisRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests)
        if (r.what != "pong" && r.what != "bind") out.push_back(r.what);
    return out;
}

// Key events in order, as pairs of evdev code and state: {29, 1} is Ctrl going down, {29, 0} the
// same key coming up.
std::vector<std::pair<std::uint64_t, std::uint64_t>> keys_of(const std::vector<EisRequest>& rs) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& r : rs)
        if (r.what == "key") out.emplace_back(r.args[0], r.args[1]);
    return out;
}

// A piece holds at most 254 bytes of UTF-8, and a character that would cross that limit moves
// whole into the next piece.
TEST(EiText, PiecesEndOnCharacterBoundaries) {
    EXPECT_EQ(split_ei_text(std::string(254, 'a')).size(), 1u);
    const auto two = split_ei_text(std::string(255, 'a'));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].size(), 254u);
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\u20ac";
    // A euro sign takes 3 bytes, so 84 of them fill 252 bytes and an 85th would reach 255. The
    // other 16 go into the second piece.
    const auto e = split_ei_text(euros);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].size(), 252u);
    std::string faces = "a";
    for (int i = 0; i < 64; ++i) faces += "\U0001F600";
    // The leading "a" shifts the 4-byte characters off the limit: 1 + 63 * 4 = 253 bytes fit, and
    // the 64th face goes into a piece of its own. Taking that one byte off the first piece must
    // leave whole faces in each.
    for (auto piece : split_ei_text(faces)) EXPECT_EQ((piece.size() - (piece[0] == 'a')) % 4, 0u);
    // Empty text gives no piece at all, not one empty piece.
    EXPECT_TRUE(split_ei_text("").empty());
}

TEST(EisSend, TextGoesThroughEiTextInFramedPieces) {
    FakeEisServer server;
    // 255 + 300 bytes make three pieces: 254 x's, then the last x with 84 euro signs (253 bytes),
    // then the remaining 16 euro signs (48 bytes).
    std::string text(255, 'x');
    for (int i = 0; i < 100; ++i) text += "\u20ac";
    test::LogCapture logs;
    auto r = eis_send_blocking(server.take_client_fd(), text, true, kEisSession);
    ASSERT_TRUE(r) << r.error();
    // The records are read after the connection has closed, so that requests sent late, such as
    // stop_emulating, are in them.
    ASSERT_TRUE(server.wait_closed(5s));
    EXPECT_EQ(server.client_name(), "orvel");
    EXPECT_EQ(server.client_context_type(), 2u);
    const auto texts = server.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(254, 'x'));
    // Joined again, the pieces must give the text back, with nothing lost or doubled where it was
    // cut.
    EXPECT_EQ(texts[0] + texts[1] + texts[2], text);
    const auto requests = server.requests();
    EXPECT_EQ(kinds(requests),
              (std::vector<std::string>{"start_emulating", "text", "frame", "text", "frame", "text",
                                        "frame", "stop_emulating"}));
    for (const auto& rq : requests) {
        if (rq.what == "start_emulating") {
            // Emulation must start with the serial the server sent on resuming the device, not
            // with one the client made up.
            EXPECT_EQ(rq.args, (std::vector<std::uint64_t>{FakeEisServer::kResumeSerial, 1}));
        } else if (rq.what == "frame") {
            // The second value is the frame's stamp. It stays 0 from piece to piece here, whereas
            // a key chord counts 0, then 1.
            EXPECT_EQ(rq.args, (std::vector<std::uint64_t>{42, 0}));
        } else if (rq.what == "bind") {
            EXPECT_EQ(rq.args[0], 0x6u);  // keyboard | text, no pointer
        }
    }
    // kinds() hides the pong, so the answer to the server's ping is checked on its own.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const EisRequest& q) { return q.what == "pong"; }));
    EXPECT_TRUE(logs.has(log::Level::Info, "Linux compositor insert: EIS ei_text.utf8"));
}

TEST(EisSend, RefusalsNameWhatWasMissing) {
    // One way for the conversation to fail: what the server withholds, whether the clipboard may
    // be used, and the exact error expected.
    struct Case {
        test::FakeEisOptions options;
        bool clipboard;
        std::string error;
    };
    // The clipboard flag matters in the first case: a device with only a keyboard could still
    // paste if the clipboard were allowed, so the refusal needs false there.
    const std::vector<Case> cases = {
        {{.text = false}, false, "EIS ei_text unavailable for clipboard-forbidden insert"},
        {{.keyboard = false, .text = false},
         false,
         "EIS: no keyboard/text device (portal denied?)"},
        {{.resume = false}, true, "EIS: no keyboard/text device (portal denied?)"},
        {{.disconnect_before_device = true}, true, "EIS disconnected before a keyboard was ready"},
    };
    for (const auto& c : cases) {
        test::LogCapture logs;
        FakeEisServer server(c.options);
        auto r = eis_send_blocking(server.take_client_fd(), "secret", c.clipboard, kEisSession);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        ASSERT_TRUE(server.wait_closed(5s));
        // A refusal must come before anything is typed: neither keys nor text may have reached the
        // server.
        EXPECT_TRUE(keys_of(server.requests()).empty());
        EXPECT_TRUE(server.texts().empty());
    }
    // The captures in the loop ended with their rounds, so the warning needs a fresh one and
    // another conversation.
    test::LogCapture logs;
    FakeEisServer keyboard_only({.text = false});
    (void)eis_send_blocking(keyboard_only.take_client_fd(), "secret", false, kEisSession);
    EXPECT_TRUE(
        logs.has(log::Level::Warn, "Linux libei: no ei_text; typing evdev is layout-fragile"));
}

TEST(EisSend, UnusableDeviceIsSkippedForALaterOne) {
    FakeEisServer server({.unusable_device_first = true});
    auto r = eis_send_blocking(server.take_client_fd(), "hi", false, kEisSession);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(server.wait_closed(5s));
    // The text arrives exactly once, so the skipped device neither ended the conversation nor
    // received a copy.
    EXPECT_EQ(server.texts(), std::vector<std::string>{"hi"});
}

TEST(EisKeys, TapsAndControlChordsInTwoFrames) {
    FakeEisServer taps({.text = false});
    ASSERT_TRUE(eis_keys_blocking(taps.take_client_fd(), {kKeyBackspace, kKeyBackspace}));
    ASSERT_TRUE(taps.wait_closed(5s));
    // Two taps give four key events, and each press and each release is closed by its own frame.
    EXPECT_EQ(kinds(taps.requests()),
              (std::vector<std::string>{"start_emulating", "key", "frame", "key", "frame", "key",
                                        "frame", "key", "frame", "stop_emulating"}));
    for (const auto& rq : taps.requests()) {
        if (rq.what == "bind") {
            EXPECT_EQ(rq.args[0], 0x2u);  // keyboard only
        }
    }

    FakeEisServer chord({.text = false});
    // Unlike the taps above, the chord packs four key events into two frames, and Ctrl is pressed
    // first and released last so that it encloses the other key.
    ASSERT_TRUE(eis_ctrl_blocking(chord.take_client_fd(), kKeyZ));
    ASSERT_TRUE(chord.wait_closed(5s));
    EXPECT_EQ(keys_of(chord.requests()), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                             {29, 1}, {44, 1}, {44, 0}, {29, 0}}));
    std::vector<std::uint64_t> stamps;
    for (const auto& rq : chord.requests())
        if (rq.what == "frame") stamps.push_back(rq.args[1]);
    EXPECT_EQ(stamps, (std::vector<std::uint64_t>{0, 1}));

    // A device that takes text but has no keyboard cannot serve key presses, and that failure
    // reads differently from a lost connection.
    FakeEisServer none({.keyboard = false, .text = true});
    EXPECT_EQ(eis_keys_blocking(none.take_client_fd(), {kKeyEnter}).error(), "EIS: no keyboard");
    FakeEisServer gone({.disconnect_before_device = true});
    EXPECT_EQ(eis_keys_blocking(gone.take_client_fd(), {kKeyEnter}).error(), "EIS disconnected");
}

TEST(EisKeys, UndoUsesTheKeyThatTypesZOnTheDevicesLayout) {
    // On AZERTY "z" sits where QWERTY has "w" (evdev 17): a fixed code 44
    // would send Ctrl+W, which closes a tab.
    FakeEisServer azerty({.text = false, .keymap_layout = "fr"});
    ASSERT_TRUE(eis_ctrl_blocking(azerty.take_client_fd(), kKeyZ));
    ASSERT_TRUE(azerty.wait_closed(5s));
    EXPECT_EQ(keys_of(azerty.requests()), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                              {29, 1}, {17, 1}, {17, 0}, {29, 0}}));

    FakeEisServer qwerty({.text = false, .keymap_layout = "us"});
    ASSERT_TRUE(eis_ctrl_blocking(qwerty.take_client_fd(), kKeyZ));
    ASSERT_TRUE(qwerty.wait_closed(5s));
    // On a US layout the lookup ends at code 44 itself. Index 1 is the press right after Ctrl,
    // which is entry 0.
    EXPECT_EQ(keys_of(qwerty.requests())[1], (std::pair<std::uint64_t, std::uint64_t>{44, 1}));
}

TEST(EisLimit, SilentServerIsCutOffAndReportedAsMaybeInserted) {
    FakeEisServer silent({.silent = true});
    // This entry point is the one with a time limit, and the server here never speaks. At a
    // timeout the caller cannot tell how far the text got, so maybe_inserted is set: a second
    // attempt by another way might type it twice.
    auto r =
        runtime::block_on(eis_paste_or_text(silent.take_client_fd(), "hello", true, kEisSession));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "EIS handshake timed out");
    EXPECT_TRUE(r.error().maybe_inserted);
    // The socket was shut at the limit: the conversation does not linger.
    EXPECT_TRUE(silent.wait_closed(5s));
}

}  // namespace
}  // namespace orvel::injection::libei
