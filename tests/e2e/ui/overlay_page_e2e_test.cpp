// The overlay page in the real program's "Orvel Overlay" window, driven with
// WebKitWebDriver: each state as the native side sends it, its controls and
// their names, a reloaded page finding its state again, the main window's
// dictation switch reaching the overlay as "settings_updated", the pill a
// dictation that cannot start or cannot reach its service ends in, and the
// window on a desktop without a compositor, read from the screen's pixels.
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>

#include "config/app_config.hpp"
#include "config/mode_catalog.hpp"
#include "overlay_model/geometry.hpp"
#include "peers/http_server.hpp"
#include "peers/peer_process.hpp"
#include "peers/private_network.hpp"
#include "peers/program_ui.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/test_env.hpp"
#include "test_paths.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

class OverlayPageE2E : public ::testing::TestWithParam<std::string> {
protected:
    void start(json settings) {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = std::move(settings);
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
        // The program shows its own idle state again after its first look at
        // the microphones; the states sent below must come after that.
        ASSERT_TRUE(wait_until(
            [&] {
                return read_file(ui->program_log()).find("Input devices seen:") !=
                       std::string::npos;
            },
            60s, 100ms))
            << read_file(ui->program_log());
    }

    void overlay() {
        auto r = ui->use_window("Orvel Overlay");
        ASSERT_TRUE(r) << r.error().to_string();
        auto ready = ui->wait_for("return !!document.querySelector('.ov-pill')", 30s);
        ASSERT_TRUE(ready) << ready.error().to_string();
    }

    // Sends a state to every window, as the native emitter does.
    void broadcast(const json& record) {
        auto r = ui->driver().execute(
            "return window.__ORVEL_SHELL__.emit('overlay-state-broadcast', arguments[0])"
            ".then(() => true)",
            json::array({record}));
        ASSERT_TRUE(r) << r.error().to_string();
    }

    void shows(const std::string& kind) {
        auto r = ui->wait_for(
            "return document.querySelector('.orvel-ov-root')?.dataset.kind === '" + kind + "'");
        ASSERT_TRUE(r) << kind << ": " << r.error().to_string() << "; the overlay shows "
                       << ui->driver()
                              .execute(
                                  "const r = document.querySelector('.orvel-ov-root');"
                                  "return r ? r.dataset.kind + ' ' + r.innerText : 'nothing'")
                              .value_or(json("(not read)"))
                              .dump();
    }

    std::string pill_text() {
        return ui->driver()
            .execute("return document.querySelector('.ov-pill').innerText")
            .value_or(json(""))
            .get<std::string>();
    }

    void TearDown() override {
        if (HasFailure() && ui) std::cerr << "The program's log:\n" << read_file(ui->program_log());
    }

    std::unique_ptr<ProgramUi> ui;
};

TEST_P(OverlayPageE2E, EachStateDrawsItsPillWithNamedControls) {
    const std::string theme = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true},
                                   {"theme_preference", theme},
                                   {"overlay_idle_behavior", "Visible"}}));
    overlay();
    const std::string suffix = "-" + theme + ".png";

    broadcast({{"kind", "Listening"}, {"sensitive_app", false}});
    shows("Listening");
    EXPECT_NE(pill_text().find("Listening"), std::string::npos) << pill_text();
    ASSERT_TRUE(ui->screenshot("overlay-listening" + suffix));

    for (double level : {0.1, 0.6, 0.9, 0.3}) {
        broadcast({{"kind", "Recording"}, {"level", level}, {"context_sources", json::array()}});
        shows("Recording");
    }
    EXPECT_TRUE(ui->find(By::role("button", "Stop recording")));
    ASSERT_TRUE(ui->screenshot("overlay-recording" + suffix));

    broadcast({{"kind", "Processing"},
               {"elapsed_secs", 3},
               {"expected_secs", 120},
               {"attempt", 1},
               {"message", nullptr}});
    shows("Processing");
    EXPECT_NE(pill_text().find("Transcribing"), std::string::npos) << pill_text();
    EXPECT_NE(pill_text().find("3s"), std::string::npos) << pill_text();
    EXPECT_TRUE(ui->find(By::role("button", "Cancel")));
    ASSERT_TRUE(ui->screenshot("overlay-processing" + suffix));

    broadcast({{"kind", "Success"}, {"word_count", 3}, {"copied", false}});
    shows("Success");
    EXPECT_NE(pill_text().find("Inserted 3 words"), std::string::npos) << pill_text();
    ASSERT_TRUE(ui->screenshot("overlay-success" + suffix));

    broadcast({{"kind", "ClipboardFallback"}, {"target_app_label", "gedit"}, {"char_count", 12}});
    shows("ClipboardFallback");
    EXPECT_NE(pill_text().find("Copied \u2014 press Ctrl+V"), std::string::npos) << pill_text();
    EXPECT_NE(pill_text().find("Click gedit, then paste"), std::string::npos) << pill_text();
    EXPECT_TRUE(ui->find(By::role("button", "Paste")));
    EXPECT_TRUE(ui->find(By::role("button", "Dismiss")));
    ASSERT_TRUE(ui->screenshot("overlay-clipboard-fallback" + suffix));

    broadcast(
        {{"kind", "Error"}, {"message", "HTTP 401 Unauthorized"}, {"can_retranscribe", false}});
    shows("Error");
    EXPECT_NE(pill_text().find("API key issue \u2014 check Settings"), std::string::npos)
        << pill_text();
    EXPECT_TRUE(ui->find(By::role("button", "Retry")));
    ASSERT_TRUE(ui->screenshot("overlay-error" + suffix));

    // The program's long failure sentence is said whole, in its short form.
    broadcast({{"kind", "Error"},
               {"message", "The speech service failed (error 503). Press Retry in a moment."},
               {"can_retranscribe", true}});
    auto label = ui->wait_for(R"JS(
const l = document.querySelector('.ov-label.error');
if (!l || !l.innerText.includes('Speech service')) return null;
return l.scrollWidth <= l.clientWidth + 1 ? l.innerText.trim() : 'cut: ' + l.innerText.trim();
)JS");
    ASSERT_TRUE(label) << pill_text();
    EXPECT_EQ(*label, "Speech service failed \u2014 press Retry");
    ASSERT_TRUE(ui->screenshot("overlay-error-service" + suffix));

    broadcast({{"kind", "NeedsFix"},
               {"code", "dictation_off"},
               {"message", "Dictation is off"},
               {"mode_id", "default"}});
    shows("NeedsFix");
    EXPECT_TRUE(ui->find(By::role("button", "Turn on")));
    // The switch names the mode it shows.
    EXPECT_TRUE(ui->find(By::role("button", "Switch mode (Plain)")));
    ASSERT_TRUE(ui->screenshot("overlay-needs-fix" + suffix));

    // A record with a wrong field type is dropped: the pill stays as it was.
    broadcast({{"kind", "Recording"}, {"level", "loud"}});
    broadcast({{"kind", "Status"}, {"message", "after"}});
    shows("Status");
    EXPECT_NE(pill_text().find("after"), std::string::npos);
}

// After a failed take the idle pill keeps offering "Transcribe again"; it
// transcribes the kept recording, and never starts a new one.
TEST_P(OverlayPageE2E, TheIdlePillsTranscribeAgainTakesTheKeptRecording) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true},
                                   {"theme_preference", GetParam()},
                                   {"overlay_idle_behavior", "Visible"}}));
    overlay();
    broadcast({{"kind", "Dormant"}, {"can_retranscribe", true}, {"sensitive_app", false}});
    shows("Dormant");
    (void)ui->click(By::css(".ov-dot"));
    ASSERT_TRUE(ui->click(By::role("button", "Transcribe again")));
    // No take is kept in this fresh data folder: the re-transcription says
    // so in the log, and no dictation starts.
    const auto log = [&] { return read_file(ui->program_log()); };
    EXPECT_TRUE(wait_until(
        [&] {
            return log().find("Transcribe again refused: No recording to transcribe again") !=
                   std::string::npos;
        },
        30s, 100ms))
        << log_tail(ui->program_log(), 3000);
    EXPECT_EQ(log().find("Starting dictation..."), std::string::npos);
}

TEST_P(OverlayPageE2E, PillAppletPageEditsTheChip) {
    const std::string theme = GetParam();
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true}, {"theme_preference", theme}}));
    auto opened = ui->open_page("pill");
    ASSERT_TRUE(opened) << opened.error().to_string();
    ASSERT_TRUE(ui->screenshot("pill-applet-page-" + theme + ".png"));
    ASSERT_TRUE(ui->find(By::css("[data-page=pill]")));
    EXPECT_TRUE(ui->find(By::text("Orvel is not in your panel yet.")));
    // The chip is promised only for the desktops it ships for.
    EXPECT_TRUE(
        ui->find(By::text("Orvel has a panel chip for Xfce and COSMIC. On other desktops "
                          "the tray icon and the pill on your screen show dictation "
                          "status.")));
    auto slider = ui->find(By::label("Chip size"));
    ASSERT_TRUE(slider) << slider.error().to_string();
    ASSERT_TRUE(ui->driver().send_keys(*slider, "\uE010"));  // End: the largest size
    EXPECT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("pill_scale", 0.0) == 1.5; }, 20s, 100ms))
        << ui->saved_settings().dump();
    // English writes a percentage without a space; the slider says the same.
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelector('output[for=chip-size]')?.textContent.trim() === '150%'"))
        << ui->read(By::css("output[for=chip-size]")).value_or("");
    EXPECT_EQ(ui->attribute(By::label("Chip size"), "aria-valuetext").value_or(""), "150%");
    ASSERT_TRUE(ui->click(By::role("button", "Reset")));
    EXPECT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("pill_scale", 0.0) == 1.0; }, 20s, 100ms))
        << ui->saved_settings().dump();
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelector('output[for=chip-size]')?.textContent.trim() === '100%'"));
    ASSERT_TRUE(ui->click(By::role("radio", "Bars Nine level bars")));
    EXPECT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("waveform_style", "") == "Bars"; }, 20s, 100ms))
        << ui->saved_settings().dump();
}

INSTANTIATE_TEST_SUITE_P(Themes, OverlayPageE2E, ::testing::Values("Light", "Dark"));

class OverlayWindowE2E : public OverlayPageE2E {};
// A first start runs on the product's defaults, which name outside services:
// it gets a network of its own.
class OverlayFirstStartE2E : public OverlayPageE2E, private NetworkOfItsOwn {
protected:
    // The window manager, and whether its compositing is suspended while
    // the pill shows (KWinCompositing only).
    void main_window_repaints_where_the_pill_was(WindowManager manager, bool suspend,
                                                 const std::string& shots);
};

// A rectangle of the screen, read back as 8-bit RGB.
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
    std::string rgb;

    std::uint32_t at(int sx, int sy) const {
        const int cx = sx - x, cy = sy - y;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0xffffffffu;
        const auto i = static_cast<std::size_t>((cy * width + cx) * 3);
        if (i + 2 >= rgb.size()) return 0xffffffffu;
        const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(rgb[i + k]); };
        return (std::uint32_t{b(0)} << 16) | (std::uint32_t{b(1)} << 8) | b(2);
    }
};

// The root window's pixels in the rectangle, as the screen shows them.
ScreenArea read_screen(const IsolatedEnv& env, int x, int y, int width, int height) {
    ScreenArea area{x, y, width, height, {}};
    const auto file = env.root() / "screen.rgb";
    const auto crop = fmt::format("{}x{}+{}+{}", width, height, x, y);
    auto r = run_command({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8",
                          "rgb:" + file.string()},
                         30s);
    if (r.ok()) area.rgb = read_file(file);
    return area;
}

// Where the window manager put a window: its top left corner on the screen.
std::optional<std::pair<int, int>> window_origin(unsigned long window) {
    auto r = run_command({"xwininfo", "-id", std::to_string(window)}, 10s);
    if (!r.ok()) return std::nullopt;
    auto number_after = [&](const std::string& key) -> std::optional<int> {
        const auto at = r.out.find(key);
        if (at == std::string::npos) return std::nullopt;
        return std::stoi(r.out.substr(at + key.size()));
    };
    auto x = number_after("Absolute upper-left X:");
    auto y = number_after("Absolute upper-left Y:");
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

std::string xprop(unsigned long window, const std::string& property) {
    return run_command({"xprop", "-id", std::to_string(window), property}, 20s).out;
}

// The images of a window's _NET_WM_ICON as width, height and the centre
// pixel (ARGB), read with xprop.
std::vector<std::array<unsigned long, 3>> window_icons(unsigned long window) {
    // xprop cuts a property at 250 000 bytes unless told otherwise.
    const auto out =
        run_command({"xprop", "-len", "4000000", "-notype", "-id", std::to_string(window), "-f",
                     "_NET_WM_ICON", "32c", "_NET_WM_ICON"},
                    30s)
            .out;
    std::vector<unsigned long> values;
    const auto eq = out.find('=');
    if (eq == std::string::npos) return {};
    std::istringstream in(out.substr(eq + 1));
    for (std::string item; std::getline(in, item, ',');) {
        try {
            values.push_back(std::stoul(item));
        } catch (const std::exception&) {
            return {};
        }
    }
    std::vector<std::array<unsigned long, 3>> icons;
    for (std::size_t i = 0; i + 2 <= values.size();) {
        const auto w = values[i], h = values[i + 1];
        if (w == 0 || h == 0 || i + 2 + w * h > values.size()) break;
        icons.push_back({w, h, values[i + 2 + (h / 2) * w + w / 2]});
        i += 2 + w * h;
    }
    return icons;
}

// Whether the icons hold a `side` x `side` image whose centre is drawn.
bool has_icon(const std::vector<std::array<unsigned long, 3>>& icons, unsigned long side) {
    for (const auto& i : icons)
        if (i[0] == side && i[1] == side && (i[2] >> 24) == 0xff) return true;
    return false;
}

// A whole settings record (a file missing keys is read as damaged and
// replaced): the defaults with these keys over them.
json whole_settings(const json& over) {
    auto s = json::parse(config::AppConfig::default_config().serialize(config::JsonForm::File));
    s.update(over);
    return s;
}

// The overlay on a desktop without a compositor (Xvfb and openbox only),
// after the user skipped the set-up: the main window and the overlay carry
// the program's icon; the sidebar and the status bar both say dictation cannot
// start; the hotkey's dictation shows the pill that says what to fix; and the
// screen around the pill shows the desktop, not a black box, at the idle
// dot's size and at the bigger pill's.
TEST_F(OverlayFirstStartE2E, AfterSkippingSetupTheFixPillShowsAndTheDesktopAroundIt) {
    constexpr std::uint32_t kDesk = 0x2a6f97;
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.settings = nullptr;  // a first start: no config.json at all
    // A microphone, so the only thing to fix is the missing key (without one
    // the idle dot turns into the microphone's fix pill at the first look).
    options.audio = true;
    options.ready_script = "return document.querySelector('[data-face=onboarding]') !== null";
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    ui = std::move(*started);
    ASSERT_TRUE(run_command({"xsetroot", "-solid", "#2a6f97"}, 10s).ok());
    // Skipping, as Continue, waits for the agreements.
    ASSERT_TRUE(ui->click(By::css(".agree input[type=checkbox]")));
    ASSERT_TRUE(
        ui->wait_for("return Array.from(document.querySelectorAll('button')).some((b) =>"
                     " b.textContent.trim() === 'Skip setup' && !b.disabled)"));
    ASSERT_TRUE(ui->click(By::role("button", "Skip setup")));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-face=frame]') !== null", 30s));

    // One state, read by both: no key, so not "Ready".
    auto chip = ui->wait_for(
        "const c = document.querySelector('[data-chip=engine]');"
        "return c && c.classList.contains('error') ? c.innerText.trim() : null",
        30s);
    ASSERT_TRUE(chip) << read_file(ui->program_log());
    EXPECT_EQ(*chip, "Groq unavailable");
    // The sidebar's card says what the idle fix pill says.
    EXPECT_TRUE(
        ui->wait_for("return document.querySelector('.dictation .state')?.innerText.trim()"
                     " === 'Add API key'",
                     30s))
        << ui->read(By::css(".dictation .state")).value_or("");

    // The main window out of the overlay's way, on top of the bare desktop.
    const auto mains = ui->display().find_windows("Orvel");
    ASSERT_EQ(mains.size(), 1u);
    ASSERT_TRUE(
        run_command({"xdotool", "windowmove", std::to_string(mains[0]), "0", "0"}, 10s).ok());
    const auto main_icons = window_icons(mains[0]);
    EXPECT_TRUE(has_icon(main_icons, 256)) << main_icons.size() << " images";
    EXPECT_TRUE(has_icon(main_icons, 32)) << main_icons.size() << " images";

    // No key: the idle state the overlay shows at once is the pill that
    // says what to fix, with its Fix button.
    overlay();
    shows("NeedsFix");
    EXPECT_NE(pill_text().find("Add API key"), std::string::npos) << pill_text();
    std::vector<unsigned long> overlays;
    ASSERT_TRUE(wait_until(
        [&] {
            overlays = ui->display().find_windows("Orvel Overlay");
            return !overlays.empty();
        },
        30s, 100ms));
    const auto overlay_icons = window_icons(overlays[0]);
    EXPECT_TRUE(has_icon(overlay_icons, 256)) << overlay_icons.size() << " images";
    EXPECT_TRUE(has_icon(overlay_icons, 32)) << overlay_icons.size() << " images";
    // Kept out of the task bar as before.
    EXPECT_NE(xprop(overlays[0], "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"),
              std::string::npos);
    const auto origin = window_origin(overlays[0]);
    ASSERT_TRUE(origin);
    const auto [ox, oy] = *origin;

    // The screen box of a part of the overlay page, and whether the screen
    // shows the desktop all around it and the part inside it.
    const auto box_of = [&](const std::string& css) -> std::array<int, 4> {
        auto r = ui->driver().execute(
            "const e = document.querySelector(arguments[0]); if (!e) return null;"
            "const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]",
            json::array({css}));
        if (!r || !r->is_array()) return {0, 0, 0, 0};
        return {ox + static_cast<int>(std::floor((*r)[0].get<double>())),
                oy + static_cast<int>(std::floor((*r)[1].get<double>())),
                ox + static_cast<int>(std::ceil((*r)[2].get<double>())),
                oy + static_cast<int>(std::ceil((*r)[3].get<double>()))};
    };
    std::string last_problem;
    // Measured anew each time: the pill may still be growing or sliding in.
    const auto shaped_to = [&](const std::string& css) {
        const auto b = box_of(css);
        const auto screen = read_screen(ui->env(), ox, oy, 408, 208);
        const int cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
        if (screen.at(cx, cy) == kDesk) {
            last_problem = "the part itself shows the desktop";
            return false;
        }
        // Every 6th pixel of the canvas farther than 3 px from the part.
        for (int y = oy; y < oy + 208; y += 6) {
            for (int x = ox; x < ox + 408; x += 6) {
                if (x >= b[0] - 3 && x < b[2] + 3 && y >= b[1] - 3 && y < b[3] + 3) continue;
                if (const auto p = screen.at(x, y); p != kDesk) {
                    last_problem =
                        fmt::format("({}, {}) is #{:06x}, not the desktop", x - ox, y - oy, p);
                    return false;
                }
            }
        }
        return true;
    };
    EXPECT_TRUE(ui->find(By::role("button", "Fix")));
    EXPECT_TRUE(ui->find(By::role("button", "Dismiss")));
    EXPECT_TRUE(wait_until([&] { return shaped_to(".ov-pill"); }, 30s, 200ms)) << last_problem;
    const auto pill = box_of(".ov-pill");
    ASSERT_GT(pill[2] - pill[0], 0);

    // The hotkey's road while no engine is set up ends in the same pill.
    ASSERT_TRUE(ui->use_window("Orvel"));
    auto toggled = ui->invoke("ui_toggle_dictation");
    ASSERT_TRUE(toggled && toggled->contains("ok")) << (toggled ? toggled->dump() : "");
    overlay();
    shows("NeedsFix");
    ASSERT_TRUE(ui->screenshot("overlay-needs-fix-after-skip.png"));
    for (const char* theme : {"light", "dark"}) {
        ASSERT_TRUE(ui->use_window("Orvel"));
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok"));
        json record = (*current)["ok"];
        record["theme_preference"] = theme == std::string("light") ? "Light" : "Dark";
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", theme)));
        ui->display().screenshot(std::filesystem::path(ORVEL_BINARY_DIR) / "test-artifacts" /
                                 fmt::format("overlay-needs-fix-bare-desktop-{}.png", theme));
    }

    // The reason is said in the pill's language, right to left in Arabic.
    for (const auto& [locale, reason] : std::vector<std::pair<json, std::string>>{
             {"ar", "أضف مفتاح API"}, {"fr", "Ajoutez une clé d’API"}, {nullptr, "Add API key"}}) {
        ASSERT_TRUE(ui->use_window("Orvel"));
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok"));
        json record = (*current)["ok"];
        record["ui_locale"] = locale;
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        overlay();
        shows("NeedsFix");
        EXPECT_TRUE(
            wait_until([&] { return pill_text().find(reason) != std::string::npos; }, 60s, 100ms))
            << pill_text();
        if (locale == "ar") {
            EXPECT_EQ(ui->driver()
                          .execute("return document.documentElement.dir")
                          .value_or(json(""))
                          .get<std::string>(),
                      "rtl");
            ASSERT_TRUE(ui->screenshot("overlay-needs-fix-ar.png"));
        }
    }

    // Fix opens the main window where the key goes.
    overlay();
    // The pill is drawn again after each save; a click may meet the old one.
    ASSERT_TRUE(
        wait_until([&] { return ui->click(By::role("button", "Fix")).has_value(); }, 30s, 200ms));
    ASSERT_TRUE(ui->use_window("Orvel"));
    EXPECT_TRUE(ui->wait_for(
        "return document.querySelector('[data-current-page=settings]') !== null", 30s));

    // With the key given, the fix pill gives way to the idle dot, cut to
    // its own shape as well.
    auto current = ui->invoke("get_settings");
    ASSERT_TRUE(current && current->contains("ok"));
    json record = (*current)["ok"];
    record["provider_keys"]["groq"] = "gsk-given-0123456789";
    ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
    overlay();
    shows("Dormant");
    EXPECT_TRUE(wait_until([&] { return shaped_to(".ov-dot"); }, 30s, 200ms)) << last_problem;
    const auto dot = box_of(".ov-dot");
    ASSERT_GT(dot[2] - dot[0], 0);
    EXPECT_LT(dot[2] - dot[0], pill[2] - pill[0]);
}

// Without a compositor the window under the pill draws itself again where
// the pill was once it shrinks: the screen there shows what the main window's
// page shows, not the pill's leftovers or a grey box.
void OverlayFirstStartE2E::main_window_repaints_where_the_pill_was(WindowManager manager,
                                                                   bool suspend,
                                                                   const std::string& shots) {
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.window_manager = manager;
    options.settings = whole_settings({{"onboarding_complete", true},
                                       {"theme_preference", "Light"},
                                       {"overlay_idle_behavior", "Visible"}});
    options.audio = true;
    options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    ui = std::move(*started);
    // A page with a calm background where the pill will lie over it.
    ASSERT_TRUE(ui->open_page("history"));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[data-page=history]') !== null"));

    overlay();
    shows("NeedsFix");
    std::vector<unsigned long> overlays;
    ASSERT_TRUE(wait_until(
        [&] {
            overlays = ui->display().find_windows("Orvel Overlay");
            return !overlays.empty();
        },
        30s, 100ms));
    const auto origin = window_origin(overlays[0]);
    ASSERT_TRUE(origin);
    const auto [ox, oy] = *origin;
    auto pill_box = ui->driver().execute(
        "const b = document.querySelector('.ov-pill').getBoundingClientRect();"
        "return [b.left, b.top, b.right, b.bottom]");
    ASSERT_TRUE(pill_box && pill_box->is_array());
    const int px0 = ox + static_cast<int>((*pill_box)[0].get<double>());
    const int py0 = oy + static_cast<int>((*pill_box)[1].get<double>());
    const int px1 = ox + static_cast<int>((*pill_box)[2].get<double>());
    const int py1 = oy + static_cast<int>((*pill_box)[3].get<double>());
    ASSERT_GT(px1 - px0, 40);

    // The main window under the pill, its page's right part beneath it.
    const auto mains = ui->display().find_windows("Orvel");
    ASSERT_EQ(mains.size(), 1u);
    const int mx = std::max(0, px1 - 700), my = std::max(0, py1 - 600);
    ASSERT_TRUE(run_command({"xdotool", "windowmove", std::to_string(mains[0]), std::to_string(mx),
                             std::to_string(my)},
                            10s)
                    .ok());
    ASSERT_TRUE(wait_until(
        [&] {
            const auto at = window_origin(mains[0]);
            return at && at->first <= px0 && at->second <= py0;
        },
        30s, 100ms));
    if (suspend) {
        // Through KWin's own interface, as Alt+Shift+F12 does; the overlay
        // cuts itself to its parts once KWin gives the selection up.
        ASSERT_TRUE(
            run_command({"gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path",
                         "/Compositor", "--method", "org.kde.kwin.Compositing.suspend"},
                        20s)
                .ok());
        const auto whole =
            fmt::format("Window shape extents:  {}x{}+0+0", static_cast<int>(overlay::kCanvasWidth),
                        static_cast<int>(overlay::kCanvasHeight));
        ASSERT_TRUE(wait_until(
            [&] {
                const auto out =
                    run_command({"xwininfo", "-shape", "-id", std::to_string(overlays[0])}, 10s)
                        .out;
                return out.find("Window shape extents:") != std::string::npos &&
                       out.find(whole) == std::string::npos;
            },
            90s, 100ms));
    }
    // What the page draws, as WebKit renders it, taken before the pill
    // shrinks: a page screenshot makes WebKit draw the window anew, which
    // would mend what the check is there to find.
    ASSERT_TRUE(ui->use_window("Orvel"));
    const auto main_origin = window_origin(mains[0]);
    ASSERT_TRUE(main_origin);
    auto shot = ui->screenshot(shots + "-main.png");
    ASSERT_TRUE(shot) << shot.error().to_string();
    const std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> page(
        gdk_pixbuf_new_from_file(shot->c_str(), nullptr), &g_object_unref);
    ASSERT_TRUE(page);
    overlay();
    ASSERT_TRUE(ui->click(By::role("button", "Dismiss")));
    shows("Dormant");
    auto dot_box = ui->driver().execute(
        "const b = document.querySelector('.ov-dot')?.getBoundingClientRect();"
        "return b ? [b.left, b.top, b.right, b.bottom] : null");
    ASSERT_TRUE(dot_box && dot_box->is_array());
    const int dx0 = ox + static_cast<int>((*dot_box)[0].get<double>()) - 3;
    const int dy0 = oy + static_cast<int>((*dot_box)[1].get<double>()) - 3;
    const int dx1 = ox + static_cast<int>((*dot_box)[2].get<double>()) + 3;
    const int dy1 = oy + static_cast<int>((*dot_box)[3].get<double>()) + 3;

    // The screen, read from the X server alone, against the page: all the
    // overlay's canvas but the idle dot shows the page again. The window's
    // own background (GTK's light grey) is close to the page's: the
    // tolerance is small.
    const int n = gdk_pixbuf_get_n_channels(page.get());
    const int stride = gdk_pixbuf_get_rowstride(page.get());
    const int w = gdk_pixbuf_get_width(page.get()), h = gdk_pixbuf_get_height(page.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(page.get());
    constexpr int kCanvasWidth = static_cast<int>(overlay::kCanvasWidth);
    constexpr int kCanvasHeight = static_cast<int>(overlay::kCanvasHeight);
    std::string last;
    const auto repainted = [&] {
        const auto screen = read_screen(ui->env(), ox, oy, kCanvasWidth, kCanvasHeight);
        int compared = 0, differing = 0;
        for (int y = oy + 1; y < oy + kCanvasHeight; y += 3) {
            for (int x = ox + 1; x < ox + kCanvasWidth; x += 3) {
                if (x >= dx0 && x < dx1 && y >= dy0 && y < dy1) continue;
                const int wx = x - main_origin->first, wy = y - main_origin->second;
                if (wx < 0 || wy < 0 || wx >= w || wy >= h) continue;
                const guchar* want = pixels + wy * stride + wx * n;
                const auto got = screen.at(x, y);
                const int dr = std::abs(int((got >> 16) & 0xff) - want[0]);
                const int dg = std::abs(int((got >> 8) & 0xff) - want[1]);
                const int db = std::abs(int(got & 0xff) - want[2]);
                ++compared;
                if (std::max({dr, dg, db}) > 6) ++differing;
            }
        }
        last = fmt::format("{} of {} points differ from the page", differing, compared);
        return compared > 1000 && differing * 100 < compared;
    };
    EXPECT_TRUE(wait_until(repainted, 20s, 250ms)) << last;
    ui->display().screenshot(std::filesystem::path(ORVEL_BINARY_DIR) / "test-artifacts" /
                             (shots + "-after-dismiss.png"));
}

TEST_F(OverlayFirstStartE2E, WithoutACompositorTheMainWindowRepaintsWhereThePillWas) {
    main_window_repaints_where_the_pill_was(WindowManager::Openbox, false, "overlay-repaint");
}

// KDE Plasma's window manager on X11, compositing when the program starts
// and suspended while the pill shows: the overlay turns from a blended
// rectangle into its cut shape, and the main window below had drawn no more
// than GTK's grey where the pill was once it shrank. Here KWin gives the
// compositing selection up about 25 s after the suspension, once a wait of
// its own on the bus is over (it leaves a "WaitForName" line); the grey came
// after such a wait, not when a root property change made KWin let go at
// once.
TEST_F(OverlayFirstStartE2E,
       UnderKWinWithCompositingSuspendedTheMainWindowRepaintsWhereThePillWas) {
    main_window_repaints_where_the_pill_was(WindowManager::KWinCompositing, true,
                                            "overlay-repaint-kwin-suspended");
}

// A dictation whose speech service cannot be reached ends in a pill and a
// sidebar line that say so in words, not in the error's own text.
TEST_F(OverlayWindowE2E, ADictationThatCannotReachItsServiceSaysWhatToDo) {
    HttpServer services;
    services.on("POST", "/groq/*", Reply::dropped());
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.audio = true;
    options.settings = whole_settings({{"onboarding_complete", true},
                                       {"overlay_idle_behavior", "Visible"},
                                       {"provider_keys", {{"groq", "gsk-away-0123456789"}}}});
    options.env = {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}};
    options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    ui = std::move(*started);
    const auto log_text = [&] { return read_file(ui->program_log()); };

    SpeechFixture speech;
    SpeechOptions o;
    o.lead_seconds = 0.3;
    o.trail_seconds = 0.8;
    const auto phrase = read_file(speech.speech("open the door", AudioFormat::RawS16, o)) +
                        std::string(2 * PipeWireStack::kMicRate * 2, '\0');
    ui->pipewire()->drain_microphone();
    const std::string recording = "Audio recording started";
    auto first = ui->invoke("ui_toggle_dictation");
    ASSERT_TRUE(first && first->contains("ok")) << (first ? first->dump() : "");
    ASSERT_TRUE(wait_until([&] { return occurrences(log_text(), recording) > 0; }, 60s, 100ms))
        << log_text();
    ASSERT_TRUE(ui->pipewire()->feed_bytes(phrase, 30s));
    auto second = ui->invoke("ui_toggle_dictation");
    ASSERT_TRUE(second && second->contains("ok")) << (second ? second->dump() : "");

    overlay();
    auto shown = ui->wait_for(
        "return document.querySelector('.orvel-ov-root')?.dataset.kind === 'Error'", 120s);
    ASSERT_TRUE(shown) << log_text();
    const auto full = ui->attribute(By::css(".ov-label.error"), "title").value_or("");
    EXPECT_EQ(full,
              "Couldn't reach the speech service. Check your internet connection, then press "
              "Retry.");
    EXPECT_NE(pill_text().find("Connection issue"), std::string::npos) << pill_text();
    ASSERT_TRUE(ui->screenshot("overlay-error-unreachable.png"));
    ASSERT_TRUE(ui->use_window("Orvel"));
    const auto line = ui->read(By::css(".dictation .state")).value_or("");
    EXPECT_TRUE(line.starts_with("Couldn't reach the speech")) << line;
    EXPECT_EQ(line.find("retriable"), std::string::npos) << line;
    // The error's own text stays in the log.
    EXPECT_NE(log_text().find("Transcription failed: Network error"), std::string::npos);
}

TEST_F(OverlayWindowE2E, AReloadedPageFindsItsStateAgain) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"onboarding_complete", true}, {"overlay_idle_behavior", "Visible"}}));
    overlay();
    // The native side's last event is what a fresh page starts from. The
    // idle pill may change meanwhile (the first look at the microphones), so
    // the reloaded page is held to the state as it is then.
    auto native_kind = [&]() -> std::string {
        auto sent = ui->invoke("get_overlay_initial_state");
        if (!sent) return "";
        return (*sent)["ok"].value("kind", "");
    };
    ASSERT_FALSE(native_kind().empty());
    ASSERT_TRUE(ui->driver().execute("location.reload(); return true"));
    overlay();
    std::string page_kind, last_native;
    EXPECT_TRUE(test::wait_until(
        [&] {
            last_native = native_kind();
            page_kind = ui->driver()
                            .execute(
                                "return document.querySelector('.orvel-ov-root')?.dataset.kind"
                                " ?? ''")
                            .value_or(json(""))
                            .get<std::string>();
            return !last_native.empty() && page_kind == last_native;
        },
        15s, 100ms))
        << "the page shows " << page_kind << ", the native side has " << last_native;
    EXPECT_TRUE(ui->driver()
                    .execute("return document.getElementById('overlay-boot') === null")
                    .value_or(json(false))
                    .get<bool>());
}

// A page that asks for its state after the first page said it was ready (a
// reload, a recovery) brings its window back, unless the settings keep the
// idle pill away. The overlay trace tells the command's own show from the
// watchdog's, which shows with force.
TEST_F(OverlayWindowE2E, TheInitialStateBringsAHiddenWindowBack) {
    const std::string own_show = R"("event":"topmost_reset","detail":"show"})";
    const struct {
        const char* idle;
        bool shows;
    } cases[] = {{"Visible", true}, {"Faded", true}, {"Hidden", false}, {"HiddenWithPeek", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idle);
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = {{"onboarding_complete", true}, {"overlay_idle_behavior", c.idle}};
        options.env = {{"ORVEL_OVERLAY_TRACE", "1"}};
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(options);
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
        const auto trace_file = ui->env().home() / ".orvel" / "overlay-probe" / "trace.jsonl";
        auto trace = [&] { return read_file(trace_file); };
        auto mapped = [&] { return !ui->display().find_windows("Orvel Overlay").empty(); };
        // The first "ready" of the page shows the window once.
        ASSERT_TRUE(
            wait_until([&] { return trace().find(own_show) != std::string::npos; }, 60s, 100ms))
            << trace();
        auto hidden = ui->invoke("hide_overlay_window");
        ASSERT_TRUE(hidden && hidden->contains("ok")) << (hidden ? hidden->dump() : "");
        ASSERT_TRUE(wait_until([&] { return !mapped(); }, 30s, 100ms));

        const auto before = trace().size();
        auto sent = ui->invoke("get_overlay_initial_state");
        ASSERT_TRUE(sent && sent->contains("ok")) << (sent ? sent->dump() : "");
        EXPECT_NE((*sent)["ok"].value("kind", ""), "Hidden") << sent->dump();
        // The show runs before the answer.
        EXPECT_EQ(trace().substr(before).find(own_show) != std::string::npos, c.shows)
            << trace().substr(before);
        if (c.shows) {
            EXPECT_TRUE(wait_until(mapped, 30s, 100ms));
        }
        ui.reset();
    }
}

TEST_F(OverlayWindowE2E, TheDictationSwitchSavesAndTheOverlayHearsOfIt) {
    ASSERT_NO_FATAL_FAILURE(start({{"onboarding_complete", true},
                                   {"overlay_idle_behavior", "Visible"},
                                   {"provider_keys", {{"openai", "sk-live-overlay-secret"}}}}));
    overlay();
    ASSERT_TRUE(ui->driver().execute(
        "window.__seen = []; return window.__ORVEL_SHELL__.listen('settings_updated',"
        " (e) => window.__seen.push(e.payload)).then(() => true)"));
    ASSERT_TRUE(ui->use_window("Orvel"));
    ASSERT_TRUE(ui->click(By::role("switch", "Turn dictation off")));
    ASSERT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("dictation_enabled", true) == false; }, 20s, 100ms))
        << ui->saved_settings().dump();
    overlay();
    auto heard =
        ui->wait_for("return window.__seen.some((s) => s && s.dictation_enabled === false)", 20s);
    EXPECT_TRUE(heard) << heard.error().to_string();
    // The overlay's copy of the settings holds no secrets.
    auto clean = ui->driver().execute(
        "return window.__seen.every((s) => !JSON.stringify(s).includes('overlay-secret'))");
    EXPECT_TRUE(clean && *clean == json(true))
        << ui->driver().execute("return JSON.stringify(window.__seen)").value_or(json()).dump();
    // Dictation off: the native side hides the pill.
    shows("Hidden");
}

// The idle peek of the real program: after the mode-cycle key and after each
// automatic switch the overlay is sent "Status" with its texts ("Mode: …", "Restored: …").
TEST_F(OverlayWindowE2E, TheIdlePeekTellsOfACycledModeAndOfEachAutomaticSwitch) {
    auto settings = config::AppConfig::default_config();
    settings.onboarding_complete = true;
    settings.overlay_idle_behavior = config::OverlayIdleBehavior::HiddenWithPeek;
    settings.mode_cycle_hotkey = "Ctrl+Alt+M";
    // A speech engine that is always ready, so readiness never blocks a switch.
    settings.stt_config.provider = "orvel_cloud";
    settings.stt_config.mode = config::STTMode::Cloud;
    settings.voice_model = config::ModeModelRef{"orvel_cloud", "default"};
    settings.privacy.sensitive_app_detection = false;
    config::DictationMode peek_mode;
    peek_mode.id = "peek-mode";
    peek_mode.name = "Peek";
    peek_mode.created_at = "2024-01-01T00:00:00Z";
    peek_mode.updated_at = peek_mode.created_at;
    peek_mode.auto_activate_rules = {{"^Orvel Peek Target$", config::PatternType::WindowTitle}};
    settings.modes.push_back(peek_mode);
    ProgramUiOptions options;
    options.binary = ORVEL_VOICE_BIN;
    options.audio = true;
    options.settings = json::parse(settings.serialize(config::JsonForm::File));
    options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
    auto started = ProgramUi::start(options);
    ASSERT_TRUE(started) << started.error().to_string();
    ui = std::move(*started);
    overlay();
    ASSERT_TRUE(ui->driver().execute(
        "window.__states = []; return window.__ORVEL_SHELL__.listen('overlay-state-broadcast',"
        " (e) => window.__states.push(e.payload)).then(() => true)"));
    const auto log_has = [&](const std::string& text) {
        return test::wait_until(
            [&] { return read_file(ui->program_log()).find(text) != std::string::npos; }, 30s,
            100ms);
    };
    const auto peeked = [&](const std::string& message) {
        return ui->wait_for(
            "return window.__states.some((s) => s && s.kind === 'Status' && s.message === " +
                json(message).dump() + ")",
            30s);
    };
    const auto name_of = [&](const std::string& id) {
        for (const auto& m : ui->saved_settings().value("modes", json::array()))
            if (m.value("id", "") == id)
                return config::user_facing_mode_name(id, m.value("name", ""));
        return std::string();
    };
    ASSERT_TRUE(log_has("Mode cycle hotkey registered")) << read_file(ui->program_log());

    // The mode-cycle key while idle: the next ready mode and its peek.
    const std::string before = ui->saved_settings().value("active_mode_id", "");
    ASSERT_TRUE(run_command({"xdotool", "key", "ctrl+alt+m"}, 10s).ok());
    ASSERT_TRUE(test::wait_until(
        [&] { return ui->saved_settings().value("active_mode_id", before) != before; }, 30s, 100ms))
        << read_file(ui->program_log());
    const std::string cycled = ui->saved_settings().value("active_mode_id", "");
    auto after_cycle = peeked("Mode: " + name_of(cycled));
    EXPECT_TRUE(after_cycle)
        << after_cycle.error().to_string() << "\n"
        << ui->driver().execute("return JSON.stringify(window.__states)").value_or(json()).dump();

    // A window whose title a rule matches: the automatic switch's peek.
    auto target = ui->display().open_target("Orvel Peek Target");
    target->focus();
    auto after_rule = peeked("Mode: Peek");
    EXPECT_TRUE(after_rule) << after_rule.error().to_string();
    EXPECT_EQ(ui->saved_settings().value("active_mode_id", ""), "peek-mode");

    // A window no rule matches: back to the user's own mode, told as a return.
    auto other = ui->display().open_target("Orvel Other Target");
    other->focus();
    auto after_return = peeked("Restored: " + name_of(cycled));
    EXPECT_TRUE(after_return) << after_return.error().to_string();
}

}  // namespace
}  // namespace orvel::test
