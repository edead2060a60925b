// The shell end to end: the real harness program under Xvfb with a private
// session bus, driven through WebKitWebDriver like a user's pages would run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "peers/desktop_session.hpp"
#include "peers/peer_process.hpp"
#include "peers/test_env.hpp"
#include "peers/webdriver.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;

// Calls a command through the page's bridge; {"ok": value} or {"err": text}.
constexpr const char* kInvoke = R"JS(
const done = arguments[arguments.length - 1];
window.__ORVEL_SHELL__.invoke(arguments[0], arguments[1]).then(
  (v) => done({ ok: v instanceof ArrayBuffer ? Array.from(new Uint8Array(v)) : v === undefined ? null : v }),
  (e) => done({ err: e }));
)JS";

// Fixture with two lifetimes. One DesktopSession serves the whole suite, while each test gets its
// own WebDriver and its own run of the harness. State kept in a page, such as window.__got,
// therefore starts empty in each test, but the recorder file and whatever the desktop keeps carry
// over from one test to the next.
class ShellE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // release() hands ownership to a raw static pointer, which TearDownTestSuite deletes. On
        // failure the pointer stays null and error holds the reason.
        desktop_ = DesktopSession::start(error).release();
        ASSERT_NE(desktop_, nullptr) << error;
        // The desktop's browser: records the URLs handed to it.
        recorder_ = desktop_->home() / "opened-urls.txt";
        auto browser = desktop_->home() / "record-browser";
        // The script appends one line per argument. The format '%s\n' is reused for each element
        // of "$@", so a single URL leaves exactly that URL and a newline. Appending means the file
        // keeps growing until a test removes it.
        write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + recorder_.string() + "'\n");
        // A file written as plain text has no execute permission, and without it the script could
        // not be run as a program.
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        // Set for this whole process before any SetUp starts a driver, because a child process
        // takes its copy of the environment when it is started.
        setenv("BROWSER", browser.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        // The ASSERT in SetUpTestSuite only leaves that function, so the pointer is checked again
        // before desktop_->log_dir() would dereference null.
        ASSERT_NE(desktop_, nullptr);
        auto wd = WebDriver::start(desktop_->log_dir() / "webdriver.log");
        ASSERT_TRUE(wd) << wd.error().to_string();
        driver_ = std::move(*wd);
        start_session();
    }
    // Drops the driver after each test, so none is left when TearDownTestSuite deletes the
    // desktop.
    void TearDown() override { driver_.reset(); }

    // Starts the harness and returns once the main window is ready for commands, with that window
    // selected. It is separate from SetUp so that a test can end its session and start a second
    // one on the same driver. An ASSERT here returns from this method only.
    void start_session() {
        auto r = driver_->new_session(ORVEL_SHELL_HARNESS, {"--automation", "--overlay"});
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_TRUE(driver_->switch_to_title("Orvel"));
        // The interface has mounted once the platform answer arrived.
        ASSERT_TRUE(driver_->wait_for(
            "return document.querySelector('.window-shell[data-platform=linux]') !== null"));
    }

    // Runs kInvoke in whichever window was last switched to, so a test picks the window first and
    // the answer reflects that window's permissions. The script sees the command as arguments[0]
    // and args as arguments[1]; the driver's completion callback comes last. The result is {"ok":
    // value} or {"err": text}, and an undefined value becomes null.
    json invoke(const std::string& command, const json& args = json::object()) {
        auto r = driver_->execute_async(kInvoke, json::array({command, args}));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a void function. After a
        // driver failure the method returns a null json, which matches no expected answer, so the
        // caller's comparison fails as well.
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }

    // Saves the current window's picture under test-artifacts in the build directory. Nothing
    // compares the pixels; only the format is checked.
    void save_screenshot(const std::string& name) {
        auto png = driver_->screenshot_png();
        ASSERT_TRUE(png) << png.error().to_string();
        // A PNG file begins with an eight-byte signature whose second to fourth bytes spell "PNG".
        // Checking the size first also keeps substr from throwing on an empty result.
        ASSERT_GT(png->size(), 8u);
        EXPECT_EQ(png->substr(1, 3), "PNG");
        auto dir = std::filesystem::path(ORVEL_BINARY_DIR) / "test-artifacts";
        std::filesystem::create_directories(dir);
        write_file(dir / name, *png);
    }

    static DesktopSession* desktop_;
    static std::filesystem::path recorder_;
    std::unique_ptr<WebDriver> driver_;
};

DesktopSession* ShellE2E::desktop_ = nullptr;
std::filesystem::path ShellE2E::recorder_;

TEST_F(ShellE2E, MainWindowShowsTheEmbeddedInterface) {
    // value_or("") turns a driver error into an ordinary mismatch instead of an access to a
    // missing value.
    EXPECT_EQ(driver_->current_url().value_or(""), "orvel-app://localhost/index.html");
    EXPECT_EQ(driver_->title().value_or(""), "Orvel");
    // The frame: the product's name in the sidebar, the first page's heading.
    auto brand = driver_->find_element(".sidebar .name");
    ASSERT_TRUE(brand);
    EXPECT_EQ(driver_->element_text(*brand).value_or(""), "Orvel");
    // The overview greets by the time of day.
    auto heading = driver_->find_element("[data-page=home] h1");
    ASSERT_TRUE(heading);
    // The wording depends on the clock, so the test only requires that there is some text.
    EXPECT_FALSE(driver_->element_text(*heading).value_or("").empty());
    // The module script and its style sheets came from the table: styles apply.
    auto styled = driver_->execute("return getComputedStyle(document.body).fontFamily");
    ASSERT_TRUE(styled);
    // The computed value is the whole font list, so the family is searched for instead of
    // compared.
    EXPECT_NE(styled->get<std::string>().find("Source Sans 3"), std::string::npos);
    save_screenshot("shell-main-window.png");
}

TEST_F(ShellE2E, CommandsAnswerThroughTheBridge) {
    // Whole objects are compared here and below, so an answer with an additional key fails too.
    EXPECT_EQ(invoke("get_platform"), json({{"ok", "linux"}}));
    EXPECT_EQ(invoke("get_app_version"), json({{"ok", "1.0.0-beta.5"}}));
    EXPECT_EQ(invoke("no_such_command"), json({{"err", "Command no_such_command not found"}}));
    // Command names are case sensitive: one capital letter makes the name unknown.
    EXPECT_EQ(invoke("Get_platform"), json({{"err", "Command Get_platform not found"}}));
    EXPECT_EQ(
        invoke("set_hotkeys_paused"),
        json({{"err",
               "invalid args `paused` for command `set_hotkeys_paused`: command set_hotkeys_paused "
               "missing required key paused"}}));
    // The same command with its required key present succeeds, which shows that the refusal above
    // came from the missing argument alone.
    EXPECT_EQ(invoke("set_hotkeys_paused", {{"paused", false}}), json({{"ok", nullptr}}));
    // An asynchronous command answers later, from the run time.
    EXPECT_EQ(invoke("harness_echo", {{"value", {{"nested", {1, 2}}}}, {"delayMs", 50}}),
              json({{"ok", {{"nested", {1, 2}}}}}));
    // Many calls in flight at once, answered from the run time's threads: each
    // promise gets its own answer.
    EXPECT_EQ(driver_
                  ->execute_async(R"JS(
const done = arguments[arguments.length - 1];
const s = window.__ORVEL_SHELL__;
Promise.all(Array.from({ length: 200 }, (_, i) => s.invoke("harness_echo", { value: i })))
  .then((v) => done(v.every((x, i) => x === i)), (e) => done(String(e)));
)JS")
                  .value_or(json()),
              true);
    // A byte answer arrives as a byte buffer.
    EXPECT_EQ(invoke("harness_raw_bytes"), json({{"ok", {0, 1, 2, 254, 255}}}));
    // Shell commands: queries allowed, window changes refused.
    EXPECT_EQ(invoke("plugin:app|version"), json({{"ok", "1.0.0-beta.5"}}));
    // Unlike set_size below, this only reads the window's state.
    EXPECT_EQ(invoke("plugin:window|is_visible"), json({{"ok", true}}));
    EXPECT_EQ(invoke("plugin:window|set_size", {{"width", 10}, {"height", 10}}),
              json({{"err", "plugin:window|set_size not allowed on window main"}}));
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              json({{"err", "Not allowed to open file:///etc/passwd"}}));
    // The app scheme counts as a secure origin.
    EXPECT_EQ(driver_->execute("return window.isSecureContext").value_or(json()), true);
}

// Only the injected bridge of the window's own app page is heard: a message
// posted to the handler without the window's token is refused.
TEST_F(ShellE2E, CallsWithoutTheBridgeTokenAreRefused) {
    // Posts straight to the message handler, going round window.__ORVEL_SHELL__. A null first
    // argument leaves the token field out altogether, and a string is sent as the token. The
    // handler replies with JSON text, so it is parsed before the comparison.
    const char* post = R"JS(
const done = arguments[arguments.length - 1];
const message = { cmd: "get_platform", payload: { json: "{}" } };
if (arguments[0]) message.token = arguments[0];
window.webkit.messageHandlers.orvel.postMessage(message).then(
  (r) => done(JSON.parse(r)), (e) => done(String(e)));
)JS";
    // The refusal comes back as a normal reply with ok set to false. A rejected promise would give
    // a plain string and fail the comparison.
    const json refused{{"ok", false},
                       {"error", "Commands are accepted only from the application's pages"}};
    // First no token at all, then a wrong one: both must get the same answer.
    EXPECT_EQ(driver_->execute_async(post, json::array({nullptr})).value_or(json()), refused);
    EXPECT_EQ(driver_->execute_async(post, json::array({"0000"})).value_or(json()), refused);
    // The page's own bridge still works.
    EXPECT_EQ(invoke("get_platform"), json({{"ok", "linux"}}));
}

// Settings records go out with their secrets masked, whoever announces them.
TEST_F(ShellE2E, SettingsRecordsReachWindowsMasked) {
    // The listener has to be registered before the record is emitted, so the script reports done
    // only when listen() has resolved. Payloads collect in a window variable that later scripts
    // can read.
    ASSERT_TRUE(driver_->execute_async(R"JS(
const done = arguments[arguments.length - 1];
window.__settings = [];
window.__ORVEL_SHELL__.listen("settings_updated", (e) => window.__settings.push(e.payload)).then(() => done(true));
)JS"));
    const json record{{"theme_preference", "Dark"},
                      {"provider_keys", {{"groq", "gsk_live_abcdefghijkl"}}},
                      {"device_token", "dt-0123456789abcdef"},
                      {"account_token", "acct-0123456789abcdef"}};
    EXPECT_EQ(invoke("harness_emit", {{"event", "settings_updated"}, {"payload", record}}),
              json({{"ok", nullptr}}));
    // The answer to harness_emit does not say that the page has run its listener, so the test
    // waits for the payload itself.
    ASSERT_TRUE(driver_->wait_for("return window.__settings.length >= 1"));
    auto got = driver_->execute("return window.__settings[0]").value_or(json());
    EXPECT_EQ(got["theme_preference"], "Dark");
    // A provider key keeps its first four and last four characters: "gsk_live_abcdefghijkl"
    // becomes "gsk_", an ellipsis and "ijkl".
    EXPECT_EQ(got["provider_keys"]["groq"], "gsk_…ijkl");
    // Both tokens become the same eight dots, though they are 19 and 21 characters long, so not
    // even the length shows.
    EXPECT_EQ(got["device_token"], "••••••••");
    EXPECT_EQ(got["account_token"], "••••••••");
}

// The overlay uses the same bridge as the main window but has a narrower set of commands. Each
// refusal names the window, so the expected text ends in "overlay" here where the main window's
// ends in "main".
TEST_F(ShellE2E, OverlayMayCallOnlyItsOwnCommands) {
    ASSERT_TRUE(driver_->switch_to_title("Orvel Overlay"));
    EXPECT_EQ(driver_->current_url().value_or(""), "orvel-app://localhost/overlay.html");
    EXPECT_EQ(invoke("get_platform"), json({{"ok", "linux"}}));
    EXPECT_EQ(invoke("quit_app"),
              json({{"err", "Command quit_app not allowed on window overlay"}}));
    EXPECT_EQ(invoke("plugin:notification|notify", {{"title", "x"}}),
              json({{"err", "plugin:notification|notify not allowed on window overlay"}}));
    EXPECT_EQ(invoke("plugin:updater|check"),
              json({{"err", "plugin:updater|check not allowed on window overlay"}}));
    EXPECT_EQ(invoke("plugin:window|set_size", {{"width", 10}, {"height", 10}}),
              json({{"err", "plugin:window|set_size not allowed on window overlay"}}));
    // Reading the title is allowed where changing the size was not.
    EXPECT_EQ(invoke("plugin:window|title"), json({{"ok", "Orvel Overlay"}}));
    // The inline code passed the document's content-security policy and mounted.
    ASSERT_TRUE(driver_->wait_for("return document.querySelector('.orvel-ov-root') !== null"));
    save_screenshot("shell-overlay-window.png");

    // A state other than Hidden replaces the boot placeholder (the page's own
    // first state may already have). The page subscribes while it mounts, so
    // the state is sent until it lands.
    const char* send_state = R"JS(
const done = arguments[arguments.length - 1];
const s = window.__ORVEL_SHELL__;
const start = Date.now();
(function tick() {
  const root = document.querySelector(".orvel-ov-root");
  if (!document.getElementById("overlay-boot") && root && root.dataset.kind === "Dormant") return done(true);
  if (Date.now() - start > 15000) return done(false);
  s.emitTo("overlay", "overlay-state", { kind: "Dormant" }).then(() => setTimeout(tick, 200), (e) => done(String(e)));
})();
)JS";
    // The script gives true only once the placeholder is gone and the root shows Dormant. It gives
    // false after 15 seconds and an error text if sending fails, so anything but true is a
    // failure.
    EXPECT_EQ(driver_->execute_async(send_state).value_or(json()), true);
}

// Both windows listen for "ping" without a target, and the overlay also listens with itself as the
// target. Event 1 is aimed at the overlay and event 2 at nobody in particular, so the two recorded
// lists show exactly who heard what.
TEST_F(ShellE2E, EventsReachTheirWindowsOnly) {
    const char* listen = R"JS(
const done = arguments[arguments.length - 1];
window.__got = [];
const s = window.__ORVEL_SHELL__;
const all = [s.listen("ping", (e) => window.__got.push(["global", e.payload]))];
if (arguments[0]) all.push(s.listen("ping", (e) => window.__got.push(["own", e.payload]), { target: s.windowLabel }));
all.push(s.listen("tray-navigate", (e) => window.__got.push(["nav", e.payload])));
Promise.all(all).then(() => done(true), (e) => done(String(e)));
)JS";
    // Both windows must be listening before the first event goes out. The main window comes second
    // so that the emits below are sent from it.
    ASSERT_TRUE(driver_->switch_to_title("Orvel Overlay"));
    ASSERT_EQ(driver_->execute_async(listen, json::array({true})).value_or(json()), true);
    ASSERT_TRUE(driver_->switch_to_title("Orvel"));
    ASSERT_EQ(driver_->execute_async(listen, json::array({false})).value_or(json()), true);

    EXPECT_EQ(invoke("harness_emit", {{"event", "ping"}, {"payload", 1}, {"target", "overlay"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("harness_emit", {{"event", "ping"}, {"payload", 2}}), json({{"ok", nullptr}}));
    ASSERT_TRUE(driver_->wait_for("return window.__got.length >= 1"));
    // The wait above ends at the first entry. This pause gives a wrongly delivered event time to
    // arrive, so that the exact comparison can catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(driver_->execute("return window.__got").value_or(json()),
              json::array({json::array({"global", 2})}));

    ASSERT_TRUE(driver_->switch_to_title("Orvel Overlay"));
    // The overlay hears each of the two events through both of its listeners, which makes four
    // entries: event 1 before event 2, and within each event the listeners in the order they were
    // registered.
    ASSERT_TRUE(driver_->wait_for("return window.__got.length >= 4"));
    EXPECT_EQ(driver_->execute("return window.__got").value_or(json()),
              json::array({json::array({"global", 1}), json::array({"own", 1}),
                           json::array({"global", 2}), json::array({"own", 2})}));
    // The overlay asks the main window to open a page.
    ASSERT_TRUE(driver_->execute_async(
        "const done = arguments[0]; window.__ORVEL_SHELL__.emit('tray-navigate', 'pill').then(() "
        "=> done(true));"));
    // Scripts run in the selected window, so the test has to go back to the main one to see its
    // list.
    ASSERT_TRUE(driver_->switch_to_title("Orvel"));
    // The list already holds the earlier ping, so the script looks for a matching entry anywhere
    // in it.
    ASSERT_TRUE(
        driver_->wait_for("return window.__got.some((g) => g[0] === 'nav' && g[1] === 'pill')"));
}

// One script makes all the requests from inside the app page and collects the results in a single
// object, which is then checked field by field.
TEST_F(ShellE2E, AppSchemeResolvesAndRefuses) {
    const char* probe = R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  const r = {};
  let res = await fetch("/overlay");
  r.overlay = (await res.text()).includes("<title>Orvel Overlay</title>");
  res = await fetch("/assets/missing-XXXXXXXX.js");
  r.missingStatus = res.status;
  r.missingType = res.headers.get("content-type");
  r.missingIsIndex = (await res.text()).includes("<title>Orvel</title>");
  try { await import("/assets/missing-XXXXXXXX.js"); r.importRejected = false; } catch (e) { r.importRejected = true; }
  res = await fetch("/logo/orvel-logo.svg");
  r.svgType = res.headers.get("content-type");
  r.csp = res.headers.get("content-security-policy");
  res = await fetch("/index.html", { method: "POST", body: "x" });
  r.postStatus = res.status;
  res = await fetch("/a%5C..%5Cb");
  r.backslashStatus = res.status;
  res = await fetch("/a%00b");
  r.nulStatus = res.status;
  try { res = await fetch("orvel-app://elsewhere/index.html"); r.otherHostStatus = res.status; }
  catch (e) { r.otherHostStatus = "rejected"; }
  return r;
})().then(done, (e) => done({ error: String(e) }));
)JS";
    auto r = driver_->execute_async(probe);
    ASSERT_TRUE(r) << r.error().to_string();
    auto v = *r;
    // The key is present only if the script threw, and value() supplies the empty string
    // otherwise. Checking it first makes a broken probe show its own error.
    EXPECT_EQ(v.value("error", ""), "");
    EXPECT_EQ(v["overlay"], true);
    // A path with no file behind it is answered with the index page and status 200.
    EXPECT_EQ(v["missingStatus"], 200);
    EXPECT_EQ(v["missingType"], "text/html");
    EXPECT_EQ(v["missingIsIndex"], true);
    // Browsers refuse to run a module served as text/html, so the fallback page cannot pass for a
    // missing script.
    EXPECT_EQ(v["importRejected"], true);
    EXPECT_EQ(v["svgType"], "image/svg+xml");
    EXPECT_NE(v["csp"].get<std::string>().find("default-src 'self'"), std::string::npos);
    // The path exists, so it is the POST method that is refused.
    EXPECT_EQ(v["postStatus"], 405);
    // %5C decodes to a backslash and %00 to a NUL byte. Both get 400 and not the index page that
    // an ordinary unknown path receives.
    EXPECT_EQ(v["backslashStatus"], 400);
    EXPECT_EQ(v["nulStatus"], 400);
    // Either outcome is accepted: another status, or the text "rejected" when fetch itself fails.
    EXPECT_NE(v["otherHostStatus"], 200);
}

TEST_F(ShellE2E, NavigationNeverLeavesTheApp) {
    // The file is shared by the suite and only ever appended to. A line left from earlier would
    // end the wait below at once and spoil the exact comparison. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(recorder_);
    ASSERT_TRUE(driver_->execute("location.href = 'https://example.com/docs'; return true;"));
    // xdg-open looks the scheme up before it falls back to $BROWSER: on a busy
    // machine that takes seconds.
    std::string opened;
    EXPECT_TRUE(wait_until(
        [&] {
            opened = read_file(recorder_);
            return !opened.empty();
        },
        60s, 50ms));
    // Comparing the whole file, final newline included, also proves that the URL was handed over
    // once and nothing else was.
    EXPECT_EQ(opened, "https://example.com/docs\n");
    ASSERT_TRUE(driver_->execute("location.href = 'file:///etc/hostname'; return true;"));
    ASSERT_TRUE(driver_->execute("location.href = 'orvel://auth?code=abc123'; return true;"));
    // Navigations are decided in order: once the deep link arrived, the file
    // URL before it was decided too.
    const json deep_links = json({{"ok", {"orvel://auth?code=abc123"}}});
    // Declared outside the lambda so that the last answer can be printed if the wait runs out.
    json seen;
    EXPECT_TRUE(wait_until(
        [&] {
            // Delivery is asynchronous, so the command is repeated until the answer holds exactly
            // this one link. The file URL must not appear in it.
            seen = invoke("harness_deep_links");
            return seen == deep_links;
        },
        30s, 100ms))
        << seen.dump();
    EXPECT_EQ(driver_->current_url().value_or(""), "orvel-app://localhost/index.html");
    // The bridge survived: the page was never replaced.
    EXPECT_EQ(invoke("get_platform"), json({{"ok", "linux"}}));
}

// Deleting the session ends the first run and start_session begins another, while the desktop
// session stays the same. The value can then come only from storage that was kept outside the
// page.
TEST_F(ShellE2E, WebStorageOutlivesTheProgram) {
    ASSERT_TRUE(driver_->execute("localStorage.setItem('orvel-test', 'kept'); return true;"));
    ASSERT_TRUE(driver_->delete_session());
    start_session();
    EXPECT_EQ(driver_->execute("return localStorage.getItem('orvel-test')").value_or(json()),
              "kept");
}

}  // namespace
}  // namespace orvel::test
