// Typing, pasting and the clipboard owners against a real X server (Xvfb with
// openbox), real xterm windows as targets and xclip as the other clipboard
// client.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <boost/asio.hpp>
#include <chrono>
#include <thread>

#include "injection/paste_clipboard.hpp"
#include "injection/text_injector.hpp"
#include "injection/x11_paste_clipboard.hpp"
#include "peers/isolated_env.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"
#include "peers/session_value.hpp"
#include "peers/xvfb_display.hpp"

namespace orvel::injection {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using test::run_command;

// The session of the Xvfb display these tests insert into.
const platform::DesktopSession kX11InjectSession = test::session_value("xfce", false, true);

// Drives one coroutine to its end on an io_context of its own, so a test can call it like a plain
// function. io.run() returns once no work is left, which means the future is ready by then;
// future.get() hands over the result or rethrows what the coroutine threw.
template <class T>
T run(runtime::Task<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

// Starts a fresh xclip per call, so each read is a real request to whoever owns the clipboard at
// that moment. A failed read comes back as a marker text instead of an empty string, so a
// comparison that fails shows the reason.
std::string clipboard_read(const std::string& target = "UTF8_STRING") {
    auto r = run_command({"xclip", "-selection", "clipboard", "-t", target, "-o"}, 5s);
    return r.ok() ? r.out : "<xclip failed: " + r.describe() + ">";
}

ClipboardImage test_image() {
    ClipboardImage image{4, 3, {}};
    // One RGBA entry for each of the 4 x 3 = 12 pixels. The last one, i = 11, gives 220 and 145,
    // so neither channel wraps in a byte and no two pixels are alike: swapped rows or columns
    // would show.
    for (std::size_t i = 0; i < 12; ++i)
        image.rgba.insert(image.rgba.end(),
                          {std::uint8_t(20 * i), std::uint8_t(255 - 10 * i), 99, 255});
    return image;
}

class X11Injection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new test::IsolatedEnv("orvel-x11-inject");
        // The window manager is needed by paste_target, which activates its xterm through it.
        display_ = new test::XvfbDisplay(*env_, {.window_manager = true});
    }
    static void TearDownTestSuite() {
        // The display was built on the environment, so it goes first.
        delete display_;
        delete env_;
    }

    // The user's clipboard, held by xclip as another program would.
    test::PeerProcess user_clipboard(const std::string& content,
                                     const std::string& type = "UTF8_STRING") {
        // The counter gives each holder its own directory, so a second holder never overwrites the
        // file of an earlier one.
        const auto file = env_->make_dir("clip-" + std::to_string(++counter_)) / "content";
        test::write_file(file, content);
        // X11 keeps no copy of a selection: the content can be read while its owner runs. With
        // -quiet xclip stays in the foreground, so this process is itself the owner and stopping
        // it gives the clipboard up.
        test::PeerProcess xclip(
            {"xclip", "-selection", "clipboard", "-t", type, "-i", "-quiet", file.string()});
        // A process that has started has not necessarily taken the selection yet, hence the
        // polling of the offered targets. A timeout marks the test as failed but still returns the
        // process.
        EXPECT_TRUE(test::wait_until(
            [&] {
                return run_command({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, 5s)
                           .out.find(type) != std::string::npos;
            },
            30s));
        return xclip;
    }

    // An xterm that pastes CLIPBOARD on Ctrl+V, as terminal users set it up.
    struct PasteTarget {
        test::PeerProcess xterm;
        std::filesystem::path out;
        std::string text() const { return test::read_file(out); }
    };
    PasteTarget paste_target(const std::string& title) {
        PasteTarget t;
        t.out = env_->make_dir(title) / "out.txt";
        // In raw mode the terminal passes each byte on at once, without waiting for a line end and
        // without turning returns into newlines, so the file holds exactly what xterm sent.
        t.xterm = test::PeerProcess(
            {"xterm", "-u8", "-title", title, "-xrm",
             "XTerm*VT100.translations: #override Ctrl <Key>v: insert-selection(CLIPBOARD)", "-e",
             "sh", "-c", "stty raw -echo; exec cat > '" + t.out.string() + "'"});
        std::vector<unsigned long> ids;
        EXPECT_TRUE(test::wait_until(
            [&] {
                // The shell opens the output file after stty has finished, so once the file exists
                // the terminal is already raw. Both conditions are needed: a window alone could
                // still get keys in line mode.
                ids = display_->find_windows(title);
                return !ids.empty() && std::filesystem::exists(t.out);
            },
            10s));
        // The wait above does not end the helper when it fails, and front() on an empty vector
        // would be undefined.
        if (!ids.empty())
            test::run_checked({"xdotool", "windowactivate", "--sync", std::to_string(ids.front())},
                              10s);
        std::this_thread::sleep_for(200ms);
        return t;
    }

    // One X server serves the whole suite, so clipboard content can outlive the test that put it
    // there. A test that depends on the starting content has to set it up itself.
    static inline test::IsolatedEnv* env_ = nullptr;
    static inline test::XvfbDisplay* display_ = nullptr;
    static inline int counter_ = 0;
    // Not static, unlike the members above: each test gets its own capture, so the log counts
    // cover that test alone.
    test::LogCapture logs;
};

TEST_F(X11Injection, TypesNonAsciiTextExactly) {
    // The literal is split after some escapes because a hex escape takes in every hex digit that
    // follows: "\x9C" directly before "ber" would swallow the "b" and the "e".
    const std::string text =
        "\xC3\x9C"
        "ber \xC3\xBCn\xC3\xAF"
        "c\xC3\xB6"
        "d\xC3\xA9 \xC3\x9F\xE2\x82\xAC \xE2\x80\x94 done \xC3\xBC\xC3\xBC";
    for (const std::uint64_t delay : {0u}) {
        auto target = display_->open_target("typing-target-" + std::to_string(delay));
        target->focus();
        const InjectResult r = run(TextInjector::inject_with_config(
            text + "\n", {InjectionMethod::Keystrokes, delay, 1, 0}, kX11InjectSession));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(target->wait_for_text(text + "\n", 20s)) << delay << ": " << target->text();
    }
}

TEST_F(X11Injection, TypesLineBreaksWithDelayAsReturns) {
    auto target = display_->open_target("lines-target");
    target->focus();
    const InjectResult r = run(TextInjector::inject_via_keystrokes("a\n\nb\n", 10));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(target->wait_for_text("a\n\nb\n")) << target->text();
    // Zero is a valid count and has to report success, not an error.
    ASSERT_TRUE(TextInjector::inject_backspaces(0));
}

TEST_F(X11Injection, TypingStoppedMidwayIsMaybeInsertedAndNeverRetried) {
    // U+FDD0 is a noncharacter: no key can type it, so typing stops after
    // "ab" has gone out.
    auto target = display_->open_target("midway-target", test::TargetMode::Raw);
    target->focus();
    const InjectResult r = run(TextInjector::inject_with_config(
        "ab\xEF\xB7\x90"
        "cd",
        {InjectionMethod::Keystrokes, 0, 3, 50}, kX11InjectSession));
    ASSERT_FALSE(r);
    // Part of the text is already out, so the error must say that it may have arrived. A caller
    // that took this for a clean failure and sent the text again would leave "ab" in the window
    // twice.
    EXPECT_TRUE(r.error().maybe_inserted) << r.error().message;
    EXPECT_NE(r.error().message.find("Failed to type text: "), std::string::npos)
        << r.error().message;
    EXPECT_TRUE(target->wait_for_text("ab", 10s)) << target->text();
    EXPECT_EQ(logs.count(log::Level::Warn, "Injection attempt"), 0u) << logs.dump();
    // A retry would have typed "ab" a second time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(target->text(), "ab");
}

TEST_F(X11Injection, PasteGivesTheUsersTextBack) {
    auto user = user_clipboard("the user's own text");
    auto target = paste_target("paste-text");
    const auto start = std::chrono::steady_clock::now();
    const InjectResult r = run(TextInjector::inject_with_config(
        "dictated words", {InjectionMethod::Auto, 0, 3, 100}, kX11InjectSession));
    // Taken before the target is polled, so time spent waiting for xterm cannot help to reach the
    // lower bound checked below.
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(test::wait_until([&] { return target.text() == "dictated words"; }, 5s))
        << target.text();
    // The old content is back when the call returns: after the 350 ms wait
    // and at most three polls.
    EXPECT_GE(took, 350ms);
    EXPECT_EQ(clipboard_read(), "the user's own text");
    EXPECT_EQ(logs.count(log::Level::Warn, "Clipboard verification failed"), 0u) << logs.dump();
    user.stop();
}

TEST_F(X11Injection, PasteGivesTheUsersImageBack) {
    const ClipboardImage image = test_image();
    auto png = encode_png(image);
    ASSERT_TRUE(png);
    auto user = user_clipboard(*png, "image/png");
    auto target = paste_target("paste-image");
    const InjectResult r =
        run(TextInjector::inject_via_clipboard("over an image", kX11InjectSession));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(test::wait_until([&] { return target.text() == "over an image"; }, 5s))
        << target.text();
    // Compares decoded pixels, not PNG bytes, so a restore that encodes the image anew still
    // passes. If the read fails, its marker text is no PNG and the assertion after this stops the
    // test.
    auto back = decode_png(clipboard_read("image/png"));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, image);
    user.stop();
}

TEST_F(X11Injection, PasteOverAnEmptyClipboardLeavesTheText) {
    auto target = paste_target("paste-empty");
    // Nobody owns the clipboard: take it and let it go.
    {
        // The X server drops a selection when its owner disconnects. Taking the clipboard first
        // also pushes out any owner left by an earlier test.
        auto holder = user_clipboard("x");
        holder.stop();
    }
    const InjectResult r = run(TextInjector::inject_via_clipboard("stays here", kX11InjectSession));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(test::wait_until([&] { return target.text() == "stays here"; }, 5s))
        << target.text();
    EXPECT_EQ(clipboard_read(), "stays here");
}

TEST_F(X11Injection, OwnerAnswersTargetsTextFormsAndRefusals) {
    auto serve = serve_paste_text(
        "\xC3\x9C"
        "ber caf\xC3\xA9");
    ASSERT_TRUE(serve) << serve.error().to_string();
    EXPECT_EQ(
        clipboard_read("TARGETS"),
        "TARGETS\nTIMESTAMP\nUTF8_STRING\nTEXT\ntext/plain;charset=utf-8\ntext/plain\nSTRING\n");
    EXPECT_EQ(clipboard_read("UTF8_STRING"),
              "\xC3\x9C"
              "ber caf\xC3\xA9");
    EXPECT_EQ(clipboard_read("TEXT"),
              "\xC3\x9C"
              "ber caf\xC3\xA9");
    EXPECT_EQ(clipboard_read("text/plain;charset=utf-8"),
              "\xC3\x9C"
              "ber caf\xC3\xA9");
    // STRING is one byte per character: U+00DC is C3 9C in UTF-8 but DC here, and U+00E9 is C3 A9
    // but E9.
    EXPECT_EQ(clipboard_read("STRING"),
              "\xDC"
              "ber caf\xE9");  // Latin-1
    EXPECT_FALSE(
        run_command({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, 5s).ok());
    // PRIMARY is a selection apart from CLIPBOARD; serving a paste must not claim it.
    EXPECT_FALSE(run_command({"xclip", "-selection", "primary", "-o"}, 5s).ok());

    (*serve)->paste_sent(Restore{Restore::Text{"before"}});
    // Reads keep the pasted text on offer; 200 ms of quiet brings the old one back.
    EXPECT_EQ(clipboard_read(),
              "\xC3\x9C"
              "ber caf\xC3\xA9");
    // Each probe is itself a read: poll more slowly than the quiet period, or
    // the probes keep the pasted text on offer for ever.
    EXPECT_TRUE(test::wait_until([] { return clipboard_read() == "before"; }, 4s, 400ms));
    EXPECT_TRUE(logs.has(log::Level::Debug, "paste clipboard: previous text restored"));
}

TEST_F(X11Injection, OwnerRestoresAfterQuietAndYieldsToAnotherOwner) {
    auto serve = serve_paste_text("pasted");
    ASSERT_TRUE(serve);
    // Read before paste_sent, so the measured span includes the owner's whole wait and cannot come
    // out shorter than it.
    const auto sent = std::chrono::steady_clock::now();
    (*serve)->paste_sent(Restore{Restore::Text{"earlier"}});
    // No reads: the restore comes 1.25 s after the keys. Wait for it without
    // reading the clipboard, since every read puts the restore off.
    ASSERT_TRUE(test::wait_until(
        [&] { return logs.has(log::Level::Debug, "paste clipboard: previous text restored"); },
        20s))
        << logs.dump();
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 1250ms);
    EXPECT_EQ(clipboard_read(), "earlier");

    auto again = serve_paste_text("second paste");
    ASSERT_TRUE(again);
    // Another program copies something while the second paste is still being served. Putting the
    // old text back after that would destroy the newer copy, so the owner has to give way.
    auto manager = user_clipboard("a clipboard manager's copy");
    (*again)->paste_sent(Restore{Restore::Text{"never restored"}});
    ASSERT_TRUE(test::wait_until(
        [&] {
            return logs.has(log::Level::Debug,
                            "paste clipboard: replaced before restore; leaving it");
        },
        20s))
        << logs.dump();
    // The capture spans both halves of the test: the one line is from the first restore, and a
    // second would mean "never restored" was put up.
    EXPECT_EQ(logs.count(log::Level::Debug, "paste clipboard: previous text restored"), 1u)
        << logs.dump();
    EXPECT_EQ(clipboard_read(), "a clipboard manager's copy");
    manager.stop();
}

TEST_F(X11Injection, OwnerSizeLimitAndSplitWrites) {
    const std::string largest(kPasteTextLimit, 'q');
    auto serve = serve_paste_text(largest);
    ASSERT_TRUE(serve) << serve.error().to_string();
    EXPECT_EQ(clipboard_read().size(), kPasteTextLimit);
    // The limit is inclusive: exactly kPasteTextLimit bytes were served above, and one more byte
    // is refused with an error before anything is offered.
    auto refused = serve_paste_text(largest + "q");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "payload too large for a single X11 transfer");
}

// The property type of the owner's first answer for UTF8_STRING.
std::string first_answer_type(xcb_connection_t* c, xcb_window_t window) {
    // The 0 asks the server to create the atom if it does not exist yet. Replies from xcb are
    // allocated with malloc and belong to the caller, so each one is freed here.
    const auto atom = [&](const char* name) {
        auto* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    };
    const xcb_atom_t clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"),
                     prop = atom("PROBE"), incr = atom("INCR");
    // Asks the owner to convert its content to UTF8_STRING and store it in PROBE on this window.
    // xcb buffers requests, so without the flush the wait below might never end.
    xcb_convert_selection(c, window, clipboard, utf8, prop, XCB_CURRENT_TIME);
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The top bit marks events sent by another client, as a selection owner's answer is: 31
        // arrives as 159, and 159 & 0x7f is 31 again. The type is read before the event is freed.
        const bool notify = (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
        std::free(e);
        if (notify) break;
    }
    // Reads without deleting the property. Deleting it is the signal that starts an INCR transfer,
    // and the type alone is wanted here.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    const bool is_incr = reply && reply->type == incr;
    std::free(reply);
    return is_incr ? "INCR" : "direct";
}

TEST_F(X11Injection, AMegabyteGoesByIncr) {
    std::string big;
    while (big.size() < 1024 * 1024) big += "0123456789abcdef\xE2\x82\xAC\n";
    // Each round of the loop adds 20 bytes, so the text ends at 1048580, the first multiple of 20
    // that reaches 1 MiB. The three-byte character in each round shows up any damage where the
    // pieces are joined.
    ASSERT_TRUE(injection::copy_text_to_clipboard_linux_wait(big, kX11InjectSession));
    EXPECT_EQ(clipboard_read(), big);

    // xclip joins the pieces itself and hides how they came, so a bare connection looks at the
    // owner's first answer.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be checked
    // before the setup data is used.
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    // The window is never mapped; it exists to receive the property and the event.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    EXPECT_EQ(first_answer_type(c, w), "INCR");
    xcb_disconnect(c);
}

TEST_F(X11Injection, SuccessiveCopiesLeaveTheLastText) {
    ASSERT_TRUE(injection::copy_text_to_clipboard_linux_wait("first", kX11InjectSession));
    ASSERT_TRUE(injection::copy_text_to_clipboard_linux_wait("second", kX11InjectSession));
    EXPECT_EQ(clipboard_read(), "second");
    // The second look catches an effect of the first copy that arrives late.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(clipboard_read(), "second");
}

TEST_F(X11Injection, PasteClipboardHandsTheImageBack) {
    const ClipboardImage image = test_image();
    auto png = encode_png(image);
    ASSERT_TRUE(png);
    auto user = user_clipboard(*png, "image/png");
    // The snapshot has to come before begin_paste_clipboard, which replaces what it captures.
    injection::ClipboardSnapshot previous =
        injection::capture_clipboard_for_paste(kX11InjectSession);
    ASSERT_TRUE(previous.image());
    auto paste = injection::begin_paste_clipboard("text for a paste", kX11InjectSession);
    ASSERT_TRUE(paste) << paste.error().to_string();
    EXPECT_TRUE(paste->served_by_x11_owner());
    EXPECT_EQ(clipboard_read(), "text for a paste");
    // Both objects are given up here: neither the paste handle nor the snapshot may be used
    // afterwards.
    std::move(*paste).paste_sent(std::move(previous));
    std::string last;
    EXPECT_TRUE(test::wait_until(
        [&] {
            // While the pasted text is still up, a read of image/png yields no image, decoding
            // fails and the polling goes on. The last read is kept outside the lambda for the
            // failure message.
            last = clipboard_read("image/png");
            auto back = decode_png(last);
            return back && *back == image;
        },
        20s, 100ms))
        << "last read: " << last.substr(0, 80) << "\n"
        << logs.dump();
    EXPECT_TRUE(logs.has(log::Level::Debug, "paste clipboard: previous clipboard handed back"));
    user.stop();
}

}  // namespace
}  // namespace orvel::injection
