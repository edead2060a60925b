// The settings page in the real program: every tab in both themes without
// overflow or overlaps (screenshots kept), a keyboard road with accessible
// names to every control, the shortcut rules and a changed hotkey that
// starts a dictation, the microphone picker and level meter on the test
// microphone, the log line limits, the reset, and the Diagnostics and About
// tabs running their probes and checking a loopback release server.
#include <xcb/xcb.h>

#include <map>
#include <optional>
#include <set>

#include "peers/http_server.hpp"
#include "peers/speech_fixture.hpp"
#include "settings_ui.hpp"

namespace orvel::test {
namespace {

// Controls of the settings page that stick out of the page sideways,
// overflow their box or overlap one another.
constexpr const char* kSettingsLayoutFaults = R"JS(
const faults = [];
const page = document.querySelector(".settings-page");
const vw = document.documentElement.clientWidth;
if (document.documentElement.scrollWidth > vw) faults.push("window scrolls sideways");
const bounds = page.getBoundingClientRect();
if (bounds.right > vw + 0.5) faults.push("page wider than the window");
const visible = (el) => el.getClientRects().length && getComputedStyle(el).visibility !== "hidden";
const controls = Array.from(page.querySelectorAll(
  "button, input, select, textarea, h1, h2, h3, [role=meter], progress, kbd"))
  .filter((el) => visible(el) && !el.closest(".strip"));
const nameOf = (el) => (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 40);
const rects = controls.map((el) => el.getBoundingClientRect());
controls.forEach((el, i) => {
  const r = rects[i];
  if (r.left < bounds.left - 0.5 || r.right > bounds.right + 0.5) faults.push(`${nameOf(el)} outside the page`);
  if (/^(BUTTON|H1|H2|H3)$/.test(el.tagName) && el.scrollWidth > el.clientWidth + 1 &&
      getComputedStyle(el).overflow !== "hidden")
    faults.push(`${nameOf(el)} overflows`);
  controls.forEach((other, j) => {
    if (j <= i || el.contains(other) || other.contains(el)) return;
    const o = rects[j];
    const w = Math.min(r.right, o.right) - Math.max(r.left, o.left);
    const h = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
    if (w > 1 && h > 1) faults.push(`${nameOf(el)} overlaps ${nameOf(other)}`);
  });
});
// The tab strip scrolls itself; it must not push the page wider.
const strip = page.querySelector(".strip");
if (strip.getBoundingClientRect().right > bounds.right + 0.5) faults.push("tab strip outside the page");
return faults;
)JS";

// Scrolls the page's scrolling box by steps of most of its height; answers,
// once the window painted it, whether there is more to see.
constexpr const char* kScrollTo = R"JS(
const done = arguments[arguments.length - 1];
let box = document.querySelector(".settings-page");
while (box && !(/(auto|scroll)/.test(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight))
  box = box.parentElement;
box = box || document.scrollingElement;
const step = arguments[0];
box.scrollTop = step * box.clientHeight * 0.9;
const more = box.scrollTop + box.clientHeight < box.scrollHeight - 1;
requestAnimationFrame(() => requestAnimationFrame(() => done(more)));
)JS";

// Marks every control of the tab's panel a keyboard user must reach.
constexpr const char* kMarkControls = R"JS(
const panel = document.getElementById("settings-panel");
const els = Array.from(panel.querySelectorAll("button, input, select, textarea, a[href], [tabindex]"))
  .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length &&
                  getComputedStyle(el).visibility !== "hidden");
// Of a group of radio buttons Tab reaches the chosen one; arrows move within.
const reachable = els.filter((el) => {
  if (el.type !== "radio") return true;
  const group = els.filter((o) => o.type === "radio" && o.name === el.name);
  const stop = group.find((o) => o.checked) || group[0];
  return stop === el;
});
els.length = 0;
els.push(...reachable);
els.forEach((el, i) => (el.dataset.walk = String(i)));
return els.map((el) => (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 50));
)JS";

constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

class SettingsTabs : public SettingsPageTest {};

TEST_F(SettingsTabs, EveryTabFitsThePageInBothThemes) {
    ASSERT_NO_FATAL_FAILURE(start(base_settings()));
    for (const char* theme : {"light", "dark"}) {
        if (std::string(theme) == "dark") {
            // The status bar's theme button goes from Light to Dark.
            ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
        }
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", theme)));
        for (const auto& tab : kTabs) {
            open_tab(tab);
            // What loads after the tab opens (lists, statuses) is in place.
            ASSERT_TRUE(
                ui->wait_for("return "
                             "![...document.querySelectorAll('#settings-panel .hint')]"
                             ".some((e) => e.textContent.startsWith('Loading'))",
                             20s))
                << tab.id;
            open_sections();
            for (int part = 0; part < 6; ++part) {
                auto scrolled = ui->driver().execute_async(kScrollTo, {part});
                ASSERT_TRUE(scrolled && scrolled->is_boolean());
                const bool more = scrolled->get<bool>();
                auto faults = ui->driver().execute(kSettingsLayoutFaults);
                ASSERT_TRUE(faults) << faults.error().to_string();
                EXPECT_TRUE(faults->empty()) << tab.id << " " << theme << ": " << faults->dump();
                const std::string name =
                    part == 0 ? fmt::format("ui-settings-{}-{}.png", tab.id, theme)
                              : fmt::format("ui-settings-{}-{}-{}.png", tab.id, theme, part + 1);
                ASSERT_TRUE(ui->screenshot(name));
                if (!more) break;
            }
            ASSERT_TRUE(ui->driver().execute_async(kScrollTo, {0}));
        }
    }
    // Narrowed to its minimum the strip keeps to the page and scrolls.
    (void)ui->driver().set_window_size(600, 400);
    auto faults = ui->driver().execute(kSettingsLayoutFaults);
    ASSERT_TRUE(faults);
    EXPECT_TRUE(faults->empty()) << faults->dump();
}

// Another program's passive grab of Ctrl+Alt+G on the display's root, as a
// launcher or a window manager holds its shortcuts; released on destruction.
class ForeignGrab {
public:
    explicit ForeignGrab(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        const auto first = setup->min_keycode;
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
        auto* map =
            xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr);
        if (!map) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int k = 0; k < count && !code_; ++k)
            for (int i = 0; i < map->keysyms_per_keycode; ++i)
                if (syms[k * map->keysyms_per_keycode + i] == 'g')
                    code_ = static_cast<xcb_keycode_t>(first + k);
        std::free(map);
        if (!code_) return;
        auto cookie = xcb_grab_key_checked(c_, 0, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                           code_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c_, cookie);
        held_ = e == nullptr;
        std::free(e);
    }
    ~ForeignGrab() { xcb_disconnect(c_); }
    bool held() const { return held_; }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_keycode_t code_ = 0;
    bool held_ = false;
};

// A laptop's screen at the window's own size: every settings tab in view,
// the slider in the accent, the data folder in use named by Diagnostics, a
// hold key that another program grabbed flagged, and the applet page's
// header without a doubled "your".
TEST_F(SettingsTabs, AtLaptopSizeEveryTabShowsAndTheFactsAreTrue) {
    auto settings = base_settings();
    settings.hotkey = "Ctrl+Alt+G";
    ProgramUiOptions options;
    options.screen = "1366x768x24";
    // Another program took Ctrl+Alt+G before this one started.
    std::optional<ForeignGrab> grab;
    options.prepare_display = [&](const std::string& display) { grab.emplace(display); };
    ASSERT_NO_FATAL_FAILURE(start(settings, std::move(options)));
    ASSERT_TRUE(grab && grab->held());

    // Each tab lies wholly inside the page and the window.
    auto hidden = run(R"JS(
const page = document.querySelector(".settings-page").getBoundingClientRect();
const vw = document.documentElement.clientWidth;
return Array.from(document.querySelectorAll("[role=tab]")).filter((t) => {
  const r = t.getBoundingClientRect();
  return r.width === 0 || r.left < page.left - 0.5 || r.right > Math.min(page.right, vw) + 0.5;
}).map((t) => t.textContent.trim());
)JS");
    EXPECT_EQ(hidden, json::array()) << "tabs cut or hidden at the default width";
    // The picture after the fonts and two frames, not the page before it.
    ASSERT_TRUE(ui->driver().execute_async(
        "const done = arguments[arguments.length - 1]; document.fonts.ready.then(() => "
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true))));"));
    ASSERT_TRUE(ui->screenshot("ui-settings-laptop-general-light.png"));

    // The hold key's field says another program holds it.
    open_tab("dictation");
    open_tab("general");
    auto conflict = ui->find(By::css("[data-shortcut-conflict]"), 20s);
    ASSERT_TRUE(conflict) << "no warning for a grabbed hotkey\n" << log_text();
    EXPECT_EQ(ui->read(By::css("[data-shortcut-conflict]")).value_or(""),
              "Ctrl+Alt+G is already taken by another program. Orvel still hears it, but that "
              "program reacts to it too.");
    ASSERT_TRUE(ui->screenshot("ui-settings-hotkey-taken-light.png"));

    // Sliders wear the accent.
    open_tab("dictation");
    open_sections();
    EXPECT_EQ(run("const p = document.createElement('span'); p.style.color = 'var(--accent)';"
                  "document.body.append(p); const c = getComputedStyle(p).color; p.remove();"
                  "const r = document.querySelector('input[type=range]');"
                  "return r ? getComputedStyle(r).accentColor === c : null"),
              json(true));

    // Diagnostics names the config.json this run reads, not ~/.orvel's.
    open_tab("diagnostics");
    const std::string expected = (ui->data_dir() / "config.json").string();
    auto facts = ui->wait_for(
        "const d = Array.from(document.querySelectorAll('.facts dd')).map(e => e.textContent);"
        "return d.length ? d.join(' | ') : null",
        20s);
    ASSERT_TRUE(facts) << log_text();
    EXPECT_NE(facts->get<std::string>().find(expected), std::string::npos) << facts->dump();
    EXPECT_EQ(facts->get<std::string>().find("~/.orvel/config.json"), std::string::npos)
        << facts->dump();
    // The shortcut portal's row says its state in words, not as a code.
    auto portal = ui->wait_for(
        "const l = Array.from(document.querySelectorAll('#settings-panel *')).find((e) =>"
        " e.children.length === 0 && e.textContent.trim() === 'Shortcut portal');"
        "return l ? l.parentElement.innerText : null",
        20s);
    ASSERT_TRUE(portal) << log_text();
    EXPECT_FALSE(std::regex_search(portal->get<std::string>(), std::regex("[a-z]+_[a-z]+")))
        << portal->dump();
    ASSERT_TRUE(ui->screenshot("ui-settings-laptop-diagnostics-light.png"));
    ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
    ASSERT_TRUE(ui->wait_for("return document.documentElement.dataset.theme === 'dark'"));
    ASSERT_TRUE(ui->screenshot("ui-settings-laptop-diagnostics-dark.png"));
    open_tab("general");
    ASSERT_TRUE(ui->find(By::css("[data-shortcut-conflict]"), 20s));
    ASSERT_TRUE(ui->screenshot("ui-settings-hotkey-taken-dark.png"));

    // The applet page on a desktop it does not know.
    auto opened = ui->open_page("pill");
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto header = ui->wait_for(
        "const t = document.querySelector('[data-page=pill]')?.innerText ?? '';"
        "return t.includes('How the Orvel chip looks') ? t : null",
        20s);
    ASSERT_TRUE(header) << log_text();
    EXPECT_EQ(header->get<std::string>().find("your your"), std::string::npos) << header->dump();
    // The chip ships for Xfce and COSMIC only: no steps promise it elsewhere.
    EXPECT_NE(header->get<std::string>().find(
                  "How the Orvel chip looks in the panels of Xfce and COSMIC"),
              std::string::npos)
        << header->dump();
    ASSERT_TRUE(ui->screenshot("ui-pill-other-desktop-dark.png"));
}

TEST_F(SettingsTabs, EveryControlIsReachableWithTheKeyboardAndNamed) {
    ASSERT_NO_FATAL_FAILURE(start(base_settings()));
    // The tab strip: arrows move between tabs and open them.
    open_tab(kTabs.front());
    ASSERT_TRUE(run("document.getElementById('settings-tab-general').focus(); return true"));
    ASSERT_TRUE(ui->driver().press_keys({kArrowRight}));
    ASSERT_TRUE(
        ui->wait_for("return document.activeElement?.id === 'settings-tab-dictation' && "
                     "document.querySelector('[data-tab=dictation]') !== null"));

    for (const auto& tab : kTabs) {
        open_tab(tab);
        ASSERT_TRUE(
            ui->wait_for("return ![...document.querySelectorAll('#settings-panel .hint')]"
                         ".some((e) => e.textContent.startsWith('Loading'))",
                         20s));
        open_sections();
        const json controls = run(kMarkControls);
        ASSERT_TRUE(controls.is_array());
        ASSERT_FALSE(controls.empty()) << tab.id;
        const std::size_t total = controls.size();
        // From the selected tab, Tab walks through the panel's controls.
        ASSERT_TRUE(run(fmt::format(
            "document.getElementById('settings-tab-{}').focus(); return true", tab.id)));
        std::set<std::string> reached;
        std::vector<std::string> unnamed;
        for (std::size_t i = 0; i < total + 8 && reached.size() < total; ++i) {
            ASSERT_TRUE(ui->driver().press_keys({kTab}));
            auto walk = run("return document.activeElement?.dataset.walk ?? null");
            if (!walk.is_string()) continue;
            const auto index = walk.get<std::string>();
            if (!reached.insert(index).second) continue;
            auto el = ui->driver().active_element();
            ASSERT_TRUE(el);
            if (ui->accessible_name(*el).value_or("").empty())
                unnamed.push_back(controls[std::stoul(index)].get<std::string>());
        }
        std::vector<std::string> missed;
        for (std::size_t i = 0; i < total; ++i)
            if (!reached.contains(std::to_string(i))) missed.push_back(controls[i]);
        EXPECT_TRUE(missed.empty()) << tab.id << " not reached: " << json(missed).dump();
        EXPECT_TRUE(unnamed.empty()) << tab.id << " unnamed: " << json(unnamed).dump();
    }
}

TEST_F(SettingsTabs, ShortcutRulesRefuseWithTheirTextsAndANewHoldKeyStartsADictation) {
    auto settings = base_settings();
    settings.hotkey = "Ctrl+Alt+Space";
    settings.toggle_dictation_hotkey = "Ctrl+Alt+J";
    settings.recording_mode = std::nullopt;
    // A ready cloud engine, so the new chord's dictation may start; its
    // service is a loopback port nobody listens on.
    settings.stt_config.provider = "groq";
    settings.stt_config.mode = config::STTMode::Cloud;
    settings.provider_keys["groq"] = "gsk-test-key";
    ProgramUiOptions options;
    options.audio = true;
    options.env.emplace_back("ORVEL_AUTOMATION_SERVICES", "http://127.0.0.1:9");
    ASSERT_NO_FATAL_FAILURE(start(settings, options));
    open_tab("general");
    const By field = By::role("button", "Hold to dictate");
    // The hold key's hint says what holding does, once, with the chord the
    // field shows (kept whole inside a right-to-left sentence).
    EXPECT_EQ(run("return Array.from(document.querySelectorAll('#settings-panel .hint'))"
                  ".map((h) => h.textContent.trim()).filter((t) => t.startsWith('Hold '))"),
              json::array({"Hold \u2068Ctrl+Alt+Space\u2069 while you speak; the words are typed "
                           "when you let go."}));

    struct Refused {
        std::vector<std::string> keys;
        std::string text;
    };
    const Refused refused[] = {
        {{kCtrl, kAlt, "t"},
         "Ctrl+Alt+T is reserved by Linux (open terminal). Choose another shortcut."},
        {{kAlt, "\xEE\x80\x8D"},  // Space
         "Alt+Space is reserved by Linux (window menu). Choose another shortcut."},
        {{kCtrl, "c"},
         "Ctrl+C is used for editing and clipboard actions. Choose another shortcut."},
        {{"k"}, "K is used while typing. Add Ctrl, Alt, or Super, or use F1–F12."},
        {{kShift, "k"}, "Shift+K is used while typing. Add Ctrl, Alt, or Super, or use F1–F12."},
        {{kAlt}, "Alt cannot be used by itself. Hold two modifiers or add a key."},
        {{kCtrl, "j", "k"}, "Use one key with modifiers, or hold two modifiers together."},
    };
    for (const auto& r : refused) {
        ASSERT_TRUE(ui->click(field));
        ASSERT_TRUE(ui->find(By::text("Press keys…")));
        ASSERT_TRUE(chord(r.keys));
        auto problem = ui->wait_for(
            "return document.querySelector('[data-shortcut-problem]')?.textContent.trim()");
        ASSERT_TRUE(problem) << r.text << ": " << problem.error().to_string();
        EXPECT_EQ(*problem, r.text);
    }
    EXPECT_EQ(ui->saved_settings().value("hotkey", ""), "Ctrl+Alt+Space");

    // Escape before any key leaves the shortcut as it was.
    ASSERT_TRUE(ui->click(field));
    ASSERT_TRUE(ui->driver().press_keys({kEscape}));
    ASSERT_TRUE(
        ui->wait_for("return !document.querySelector('[data-shortcut-field].listening') && "
                     "!document.querySelector('[data-shortcut-problem]')"));

    // Started from the keyboard, a free chord is stored and registered.
    auto el = ui->find(field);
    ASSERT_TRUE(el);
    ASSERT_TRUE(ui->driver().send_keys(*el, kEnter));
    ASSERT_TRUE(ui->find(By::text("Press keys…")));
    ASSERT_TRUE(chord({kCtrl, kAlt, "k"}));
    ASSERT_TRUE(saved([](const json& s) { return s.value("hotkey", "") == "Ctrl+Alt+K"; }))
        << ui->saved_settings().value("hotkey", "");
    EXPECT_TRUE(ui->find(By::css("[data-shortcut-field] kbd")));
    ASSERT_TRUE(log_has("Hold dictation hotkey registered: Ctrl+Alt+K")) << log_text();

    // The desktop's own key press on the new chord starts a dictation.
    const std::string pressed = "Hold hotkey pressed - callback invoked";
    ASSERT_TRUE(wait_until(
        [&] {
            run_command({"xdotool", "keydown", "ctrl+alt+k"}, 10s);
            const bool seen = log_has(pressed, 3s);
            if (!seen) run_command({"xdotool", "keyup", "k", "alt", "ctrl"}, 10s);
            return seen;
        },
        60s, 500ms))
        << log_text();
    EXPECT_TRUE(log_has("Audio recording started")) << log_text();
    run_command({"xdotool", "keyup", "k", "alt", "ctrl"}, 10s);
    // The release reaches the new chord's hold key: a stop, or the cancel of a
    // short press when a busy machine took most of the hold to start.
    EXPECT_TRUE(wait_until(
        [&] {
            return log_has("Audio recording stopped", 0s) ||
                   log_has("Cancelling dictation (short press", 0s);
        },
        60s, 100ms))
        << log_text();

    // The clear button stores no shortcut; Both keeps the mode unset.
    ASSERT_TRUE(ui->click(By::role("button", "Clear Toggle dictation")));
    EXPECT_TRUE(saved([](const json& s) {
        return s.contains("toggle_dictation_hotkey") && s["toggle_dictation_hotkey"].is_null();
    })) << ui->saved_settings().dump();
}

TEST_F(SettingsTabs, MicrophonePickerListsTheTestMicrophoneAndTheMeterMovesWithItsAudio) {
    auto settings = base_settings();
    // A filter switched off but named a preset reads as "Off".
    settings.stt_config.audio_filter.enabled = false;
    settings.audio_device = "usb-mic-gone";
    ProgramUiOptions options;
    options.audio = true;
    ASSERT_NO_FATAL_FAILURE(start(settings, options));
    open_tab("dictation");

    auto names = ui->wait_for(R"JS(
const select = Array.from(document.querySelectorAll("label.field"))
  .find((l) => l.querySelector("span")?.textContent.trim() === "Microphone")?.querySelector("select");
if (!select || !select.options[0]?.textContent.includes("—")) return null;
return Array.from(select.options).map((o) => [o.value, o.textContent.trim()]);
)JS",
                              30s);
    ASSERT_TRUE(names) << names.error().to_string() << "\n"
                       << ui->invoke("get_audio_devices").value_or(json()).dump() << "\n"
                       << log_text();
    // The test microphone is the system's default: the first choice, named.
    EXPECT_EQ((*names)[0], json({"", "System default — testmic"})) << names->dump();
    // A device chosen earlier and gone now stays listed under its id.
    EXPECT_EQ(names->back(), json({"usb-mic-gone", "usb-mic-gone"})) << names->dump();

    // Choosing the default saves it at once, as no device.
    auto select = ui->find(By::role("combobox", "Microphone"));
    ASSERT_TRUE(select);
    ASSERT_TRUE(
        run("const s = arguments[0]; s.value = ''; "
            "s.dispatchEvent(new Event('change', {bubbles: true})); return true",
            {json{{kElement, *select}}}));
    ASSERT_TRUE(saved([](const json& s) {
        return !s.contains("audio_device") || s["audio_device"].is_null();
    })) << ui->saved_settings().value("audio_device", json()).dump();

    // The level test: the meter follows what the microphone hears.
    ui->pipewire()->drain_microphone();
    ASSERT_TRUE(ui->click(By::role("button", "Record")));
    ASSERT_TRUE(ui->find(By::role("status")));
    SpeechFixture speech;
    const auto tone = read_file(speech.tone(440, 6, AudioFormat::RawS16, 0.6));
    auto feed = ui->pipewire()->feed_async(tone, 30s);
    auto moved = ui->wait_for(
        "return Number(document.querySelector('[role=meter]')?.getAttribute('aria-valuenow')) > 10",
        30s);
    EXPECT_TRUE(moved) << log_text();
    ASSERT_TRUE(ui->screenshot("ui-settings-dictation-meter.png"));
    ASSERT_TRUE(ui->click(By::role("button", "Stop")));
    EXPECT_TRUE(ui->find(By::role("button", "Record")));
    EXPECT_TRUE(
        ui->wait_for("return Array.from(document.querySelectorAll('button')).some((b) => "
                     "b.textContent.includes('Play last recording') && !b.disabled)"));
    feed->wait();

    // The filter preset shows Off for a filter that is switched off.
    open_sections();
    auto preset = ui->find(By::label("Audio filter"));
    ASSERT_TRUE(preset);
    EXPECT_EQ(run("return arguments[0].value", {json{{kElement, *preset}}}), "Off");
}

TEST_F(SettingsTabs, LogLinesKeepToTheirLimitsOnLoadAndInThePage) {
    auto settings = base_settings();
    ProgramUiOptions options;
    // A record whose limit is out of bounds, as an older build or a hand edit left it.
    options.prepare_data = [](const std::filesystem::path& data) {
        auto record = json::parse(read_file(data / "config.json"));
        record["logging"]["max_records"] = 5;
        write_file(data / "config.json", record.dump(2));
    };
    ASSERT_NO_FATAL_FAILURE(start(settings, options));
    open_tab("advanced");
    const By lines = By::label("Lines kept (500–20000)");
    // Loaded through the native side, the limit is already in bounds.
    auto value = run("return arguments[0].value", {json{{kElement, *ui->find(lines)}}});
    EXPECT_EQ(value, "500");

    struct Case {
        const char* typed;
        int stored;
    };
    for (const Case c : {Case{"100", 500}, Case{"99999", 20000}, Case{"3000", 3000}}) {
        auto el = ui->find(lines);
        ASSERT_TRUE(el);
        ASSERT_TRUE(run("arguments[0].select(); return true", {json{{kElement, *el}}}));
        ASSERT_TRUE(ui->driver().send_keys(*el, std::string(c.typed) + kTab));
        EXPECT_TRUE(saved([&](const json& s) {
            return s["logging"].value("max_records", 0) == c.stored;
        })) << c.typed
            << ": " << ui->saved_settings()["logging"].dump();
        auto now = run("return arguments[0].value", {json{{kElement, *el}}});
        EXPECT_EQ(now, std::to_string(c.stored)) << c.typed;
    }
}

TEST_F(SettingsTabs, ClearAllDataAsksFirstAndThenStartsOver) {
    ASSERT_NO_FATAL_FAILURE(start(base_settings()));
    open_tab("advanced");
    ASSERT_TRUE(ui->click(By::role("button", "Danger Zone")));
    ASSERT_TRUE(ui->click(By::role("button", "Clear All Data")));
    ASSERT_TRUE(ui->find(By::role("alertdialog")));
    ASSERT_TRUE(ui->screenshot("ui-settings-confirm-light.png"));
    // Escape answers no.
    ASSERT_TRUE(ui->driver().press_keys({kEscape}));
    ASSERT_TRUE(ui->wait_for("return document.querySelector('[role=alertdialog]') === null"));
    EXPECT_TRUE(ui->saved_settings().value("onboarding_complete", false));

    ASSERT_TRUE(ui->click(By::role("button", "Clear All Data")));
    auto question = ui->read(By::css("[role=alertdialog] p"));
    EXPECT_EQ(question.value_or(""),
              "Reset the entire application? This will delete all settings, history, and data.");
    ASSERT_TRUE(ui->click(By::css("[role=alertdialog] button.primary")));
    // The onboarding comes back and the settings are the defaults again.
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-face=onboarding]') !== null", 30s));
    EXPECT_FALSE(ui->saved_settings().value("onboarding_complete", true));
}

// The keys of a shortcut field sit in the middle of its box, as the text of
// every other control does, in both themes.
TEST_F(SettingsTabs, ShortcutKeysSitInTheMiddleOfTheirFields) {
    auto settings = base_settings();
    settings.hotkey = "Ctrl+Alt+Space";
    ASSERT_NO_FATAL_FAILURE(start(settings));
    open_tab("general");
    ASSERT_TRUE(ui->find(By::css("[data-shortcut-field] kbd")));
    for (const char* theme : {"light", "dark"}) {
        if (std::string(theme) == "dark") {
            ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
        }
        ASSERT_TRUE(ui->wait_for(
            fmt::format("return document.documentElement.dataset.theme === '{}'", theme)));
        // Each field's box and the band its keys (or its "Not set") take.
        auto measured = ui->driver().execute(R"JS(
return Array.from(document.querySelectorAll("[data-shortcut-field]")).map((f) => {
  const box = f.getBoundingClientRect();
  const marks = Array.from(f.querySelectorAll("kbd, .muted"));
  const tops = marks.map((m) => m.getBoundingClientRect().top);
  const bottoms = marks.map((m) => m.getBoundingClientRect().bottom);
  return { name: f.textContent.trim(), box: (box.top + box.bottom) / 2,
           keys: marks.length ? (Math.min(...tops) + Math.max(...bottoms)) / 2 : null };
});)JS");
        ASSERT_TRUE(measured) << measured.error().to_string();
        ASSERT_GE(measured->size(), 2u) << measured->dump();
        for (const auto& field : *measured) {
            ASSERT_FALSE(field["keys"].is_null()) << field.dump();
            EXPECT_NEAR(field["keys"].get<double>(), field["box"].get<double>(), 1.5)
                << theme << ": " << field.dump();
        }
        ASSERT_TRUE(ui->screenshot(fmt::format("ui-settings-shortcut-fields-{}.png", theme)));
    }
}

TEST_F(SettingsTabs, DiagnosticsAndAboutRunTheProbesAndCheckTheReleaseServer) {
    // A loopback release server offering a newer release on both channels.
    HttpServer releases;
    const json manifest = {
        {"version", "1.0.0"},
        {"notes", "The first stable release."},
        {"platforms",
         {{"linux-x86_64-deb", {{"url", releases.url("/pkg.deb")}, {"signature", "c2ln"}}}}}};
    releases.on("GET", "/app-releases/stable/latest.json", Reply::json(200, manifest));
    releases.on("GET", "/app-releases/beta/latest.json", Reply::json(200, manifest));
    ProgramUiOptions options;
    options.env = {{"ORVEL_RELEASE_BASE_URL", releases.base_url()}};
    ASSERT_NO_FATAL_FAILURE(start(base_settings(), std::move(options)));

    open_tab("diagnostics");
    // The runtime facts, the log and the capture status are all there.
    auto pid = ui->wait_for(
        "const d = Array.from(document.querySelectorAll('.facts dd')).map(e => e.textContent);"
        "return d.length ? d.join(' | ') : null",
        20s);
    ASSERT_TRUE(pid) << log_text();
    const std::string facts = pid->get<std::string>();
    EXPECT_NE(facts.find("PID "), std::string::npos) << facts;
    EXPECT_NE(facts.find("1.0.0-beta.5"), std::string::npos) << facts;
    EXPECT_TRUE(ui->find(By::label("Show"), 20s));
    EXPECT_TRUE(ui->find(By::text("Capture sessions: 0"), 20s)) << log_text();
    EXPECT_TRUE(ui->find(By::text("Off \u00b7 context + LLM profiles only")));
    for (const char* part : {"system-info", "capture", "log", "probes"})
        EXPECT_FALSE(ui->find(By::css(fmt::format("[data-unavailable='{}']", part)), 1s)) << part;

    // A probe runs and shows its answer.
    ASSERT_TRUE(ui->click(By::role("button", "Modifier snapshot")));
    EXPECT_TRUE(ui->find(By::css("[data-probe-result=done]"), 20s)) << log_text();
    ASSERT_TRUE(ui->click(By::role("button", "Install probe")));
    auto detail = ui->wait_for(
        "const t = document.querySelector('[aria-label=\"Diagnostic detail\"]')?.textContent;"
        "return t && t.includes('hook_handle') ? t : null",
        20s);
    ASSERT_TRUE(detail) << log_text();
    EXPECT_NE(detail->get<std::string>().find("\"N/A\""), std::string::npos) << *detail;

    // The report lands in the data folder with the probes' rows.
    ASSERT_TRUE(ui->click(By::role("button", "Export markdown")));
    auto exported = ui->wait_for(
        "const t = Array.from(document.querySelectorAll('p')).map(p => p.textContent)"
        ".find(t => t.includes('orvel-diagnostics-')); return t || null",
        20s);
    ASSERT_TRUE(exported) << log_text();
    std::vector<std::filesystem::path> reports;
    for (const auto& e : std::filesystem::directory_iterator(ui->data_dir() / "diagnostics"))
        reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string md = read_file(reports[0]);
    EXPECT_NE(md.find("### Modifier state snapshot"), std::string::npos) << md;
    EXPECT_NE(md.find("### Hook install probe"), std::string::npos) << md;
    ASSERT_TRUE(ui->screenshot("ui-settings-diagnostics-probes-light.png"));

    open_tab("about");
    auto version = ui->wait_for(
        "const v = document.querySelector('[data-version]')?.textContent; return v && "
        "!v.includes('…') ? v : null");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, "Orvel 1.0.0-beta.5");
    ASSERT_TRUE(ui->click(By::role("button", "Check now")));
    auto state = ui->wait_for(
        "const t = document.querySelector('[data-update-state]')?.textContent.trim();"
        "return t && t !== 'Checking…' ? t : null",
        20s);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, "Update 1.0.0 available!");
    EXPECT_GE(releases.request_count(), 1u);

    // Choosing a channel saves it, locks it against the build's default and
    // checks that channel at once.
    auto channel = ui->find(By::label("Update channel"));
    ASSERT_TRUE(channel);
    const std::string other =
        ui->saved_settings().value("update_channel", "stable") == "beta" ? "stable" : "beta";
    const std::size_t before = releases.request_count();
    ASSERT_TRUE(
        run("const s = arguments[0]; s.value = arguments[1]; "
            "s.dispatchEvent(new Event('change', {bubbles: true})); return true",
            {json{{kElement, *channel}}, json(other)}));
    EXPECT_TRUE(saved([&](const json& s) {
        return s.value("update_channel", "") == other && s.value("update_channel_locked", false);
    })) << ui->saved_settings().dump();
    EXPECT_TRUE(releases.wait_for_requests(before + 1, 20s));
    EXPECT_EQ(releases.requests().back().path, "/app-releases/" + other + "/latest.json");

    // A download's progress, as the updater sends it, shows in percent.
    auto sent = ui->driver().execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__ORVEL_SHELL__.emit('update-download-progress', [420, 1000, 42])"
        ".then(() => done(true), (e) => done(String(e)));");
    ASSERT_TRUE(sent);
    auto progress = ui->wait_for(
        "const p = document.querySelector('progress[aria-label=\"Update download progress\"]');"
        "return p && p.value === 42 ? "
        "document.querySelector('[data-update-state]').textContent.trim() "
        ": null");
    ASSERT_TRUE(progress) << progress.error().to_string();
    EXPECT_EQ(*progress, "Downloading & installing… 42%");
    ASSERT_TRUE(ui->screenshot("ui-settings-about-progress-light.png"));
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

// The page's frame and the General, Voice Input and AI & Models tabs in
// French, Spanish and Arabic: no phrase the English page shows is left, the
// key texts are the language's, a refused shortcut says why in it, the
// page's confirmation answers in it, and in
// Arabic the keys, the hold time and the sizes keep their left-to-right order.
TEST_F(SettingsTabs, GeneralVoiceInputAndModelsReadInFrenchSpanishAndArabic) {
    auto settings = base_settings();
    settings.hotkey = "Ctrl+Alt+Space";
    settings.provider_keys["groq"] = "gsk-stored-before-this-run-0123";
    ProgramUiOptions options;
    options.audio = true;
    ASSERT_NO_FATAL_FAILURE(start(settings, options));
    // Names no language translates: products, engines, models and keys.
    const std::vector<std::string> names = {
        "Sherpa-ONNX",     "Whisper.cpp",  "SenseVoice Small", "Parakeet TDT 0.6B",
        "Moonshine Small", "Whisper Base", "Ctrl+Alt+Space",   "Ctrl+Shift+M"};
    const std::vector<std::string> tabs = {"general", "dictation", "connections"};
    // Opens a tab by its place (its name is the language's), with every
    // section and the stored provider's card open once what it loads is in.
    const auto show = [&](const std::string& tab) {
        ASSERT_TRUE(ui->click(By::css("#settings-tab-" + tab)));
        ASSERT_TRUE(ui->wait_for(fmt::format(
            "return document.querySelector('[data-page=settings][data-tab={}]') !== null", tab)));
        if (tab == "connections") {
            ASSERT_TRUE(ui->find(
                By::css("[data-provider=groq][data-connected=true] [data-saved-key]"), 30s));
            ASSERT_TRUE(ui->find(By::css("[data-runtime] [data-model-state]"), 30s));
        }
        if (tab == "dictation") {
            ASSERT_TRUE(ui->find(By::css(".steps li"), 30s));
        }
        open_sections();
    };
    const auto phrases = [&](const std::string& tab) {
        std::set<std::string> out;
        show(tab);
        auto found = ui->english_phrases(".settings-page", names);
        EXPECT_TRUE(found) << found.error().to_string();
        if (found) out.insert(found->begin(), found->end());
        return out;
    };
    // A typing key refused by the hold field: the rule's sentence.
    const auto refusal = [&]() -> std::string {
        show("general");
        EXPECT_TRUE(ui->click(By::css("[data-shortcut-field]")));
        EXPECT_TRUE(ui->find(By::css("[data-shortcut-field].listening")));
        EXPECT_TRUE(chord({"k"}));
        auto problem = ui->wait_for(
            "return document.querySelector('[data-shortcut-problem]')?.textContent.trim()");
        return problem && problem->is_string() ? problem->get<std::string>() : "";
    };

    std::map<std::string, std::set<std::string>> english;
    for (const auto& tab : tabs) english[tab] = phrases(tab);
    EXPECT_EQ(refusal(), "K is used while typing. Add Ctrl, Alt, or Super, or use F1–F12.");
    ASSERT_FALSE(english["general"].empty());

    struct Language {
        std::string locale, title, voice_tab, shortcuts, badge, refusal, cancel;
    };
    const Language languages[] = {
        {"fr", "Réglages", "Entrée vocale", "Raccourcis clavier", "Pas encore vérifiée",
         "\u2068K\u2069 sert pendant la saisie. Ajoutez Ctrl, Alt ou Super, ou utilisez F1–F12.",
         "Annuler"},
        {"es", "Ajustes", "Entrada de voz", "Atajos de teclado", "Aún sin comprobar",
         "\u2068K\u2069 se usa al escribir. Añade Ctrl, Alt o Super, o usa F1–F12.", "Cancelar"},
        {"ar", "الإعدادات", "الإدخال الصوتي", "اختصارات لوحة المفاتيح", "لم يُتحقق منه بعد",
         "\u2068K\u2069 يُستخدم أثناء الكتابة. أضف Ctrl أو Alt أو Super، أو استخدم F1–F12.",
         "إلغاء"},
    };
    for (const auto& lang : languages) {
        ASSERT_TRUE(ui->use_locale(lang.locale)) << lang.locale;
        if (lang.locale == "ar") {
            // Arabic is looked at in the dark theme.
            ASSERT_TRUE(ui->click(By::css("[data-chip=theme]")));
            ASSERT_TRUE(ui->wait_for("return document.documentElement.dataset.theme === 'dark'"));
        }
        for (const auto& tab : tabs) {
            const auto shown = phrases(tab);
            // Arabic shows no Latin phrase at all; French and Spanish none
            // the English page showed.
            const auto left = still_english(lang.locale, shown, english[tab]);
            EXPECT_TRUE(left.empty()) << lang.locale << " " << tab << ": " << json(left).dump();
            const std::string shade = lang.locale == "ar" ? "dark" : "light";
            if (lang.locale != "es") {
                ASSERT_TRUE(ui->screenshot(
                    fmt::format("ui-settings-{}-{}-{}.png", tab, lang.locale, shade)));
                // And the tab's last section, further down.
                run("const s = document.querySelectorAll('#settings-panel [data-section]');"
                    "s[s.length - 1].scrollIntoView({block: 'start'})");
                ASSERT_TRUE(ui->screenshot(
                    fmt::format("ui-settings-{}-{}-{}-end.png", tab, lang.locale, shade)));
            }
        }
        EXPECT_EQ(ui->read(By::css("#page-title")).value_or(""), lang.title);
        EXPECT_EQ(ui->read(By::css("#settings-tab-dictation")).value_or(""), lang.voice_tab);
        show("connections");
        EXPECT_EQ(ui->read(By::css("[data-provider=groq] [data-key-state]")).value_or(""),
                  lang.badge);
        show("general");
        EXPECT_EQ(ui->read(By::css("[data-section=general_hotkeys] .section-toggle")).value_or(""),
                  lang.shortcuts);
        EXPECT_EQ(refusal(), lang.refusal) << lang.locale;
        auto problem = ui->english_phrases("[data-shortcut-problem]", names);
        ASSERT_TRUE(problem) << problem.error().to_string();
        if (lang.locale == "ar") {
            EXPECT_TRUE(problem->empty()) << json(*problem).dump();
        }
        // The page's confirmation answers no in the language too.
        show("advanced");
        // The button ends the page's own scrolling box, which the driver does
        // not always scroll far enough: it is brought to the middle first.
        ASSERT_TRUE(wait_until(
            [&] {
                run("document.querySelector('#settings-panel .btn.danger')"
                    "?.scrollIntoView({block: 'center'})");
                return bool(ui->click(By::css("#settings-panel .btn.danger")));
            },
            20s, 200ms))
            << lang.locale;
        EXPECT_EQ(ui->read(By::css("[role=alertdialog] button:not(.primary)")).value_or(""),
                  lang.cancel);
        ASSERT_TRUE(ui->driver().press_keys({kEscape}));
        ASSERT_TRUE(ui->wait_for("return document.querySelector('[role=alertdialog]') === null"));
        if (lang.locale != "ar") continue;
        EXPECT_EQ(run("return document.documentElement.dir"), json("rtl"));
        const auto direction = [&](const std::string& css) {
            return run(
                "const e = document.querySelector(arguments[0]);"
                "return e ? getComputedStyle(e).direction : null",
                {css});
        };
        show("general");
        EXPECT_EQ(direction("[data-shortcut-field] .keys"), json("ltr"));
        EXPECT_EQ(direction("[data-min-hold]"), json("ltr"));
        show("connections");
        EXPECT_EQ(direction("[data-model] [data-size]"), json("ltr"));
        show("dictation");
        EXPECT_EQ(direction("[data-unit]"), json("ltr"));
    }
}

}  // namespace
}  // namespace orvel::test
