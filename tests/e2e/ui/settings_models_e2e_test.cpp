// The AI & Models tab in the real program, with one loopback server standing
// in for the cloud services and the download hosts: a provider's key saved,
// shown masked, never written back masked, and tested against the stand-in;
// the speech runtime and a model downloaded with progress, started, and then
// used by a hotkey dictation into an xterm.

#include <cstring>
#include <mutex>

#include "peers/engine_fixture.hpp"
#include "peers/http_server.hpp"
#include "peers/private_network.hpp"
#include "peers/speech_fixture.hpp"
#include "peers/xvfb_display.hpp"
#include "settings_ui.hpp"

namespace orvel::test {
namespace {

constexpr const char* kGroqKey = "gsk-settings-page-key-0123456789";
constexpr const char* kGroqModels = "/groq/openai/v1/models";
constexpr const char* kSherpaAsset =
    "/releases/sherpa/v1.12.28/sherpa-onnx-v1.12.28-linux-x64-shared-no-tts.tar.bz2";
constexpr const char* kSenseVoiceAsset =
    "/models/sherpa/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17.tar.bz2";

// A body in `pieces` parts, `gap` apart, so the page has progress to show.
Reply in_pieces(const std::string& body, int pieces, std::chrono::milliseconds gap) {
    std::vector<ReplyChunk> chunks;
    const std::size_t size = (body.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < body.size(); at += size)
        chunks.push_back({body.substr(at, size), at == 0 ? 0ms : gap});
    return Reply::stream(std::move(chunks));
}

// One loopback server for every cloud service and download host.
struct Served {
    HttpServer services;

    ProgramUiOptions served_options() const {
        ProgramUiOptions options;
        options.env = {{"ORVEL_AUTOMATION_SERVICES", services.base_url()}};
        return options;
    }
    std::size_t requests_to(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : services.requests())
            if (r.path == path) ++n;
        return n;
    }
};

class SettingsModels : public SettingsPageTest, protected Served {
protected:
    // Where the key shows in the window (its text or a field's value); empty
    // when nowhere.
    std::string key_in_window(const std::string& key) {
        return run(R"JS(
const k = arguments[0];
const where = Array.from(document.querySelectorAll("input"))
  .filter((i) => i.value.includes(k)).map((i) => `field ${i.getAttribute("aria-label")}`);
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode())
  if (n.textContent.includes(k)) where.push(`text in ${n.parentElement.outerHTML.slice(0, 120)}`);
return where.join("; ");
)JS",
                   {key})
            .get<std::string>();
    }
};

TEST_F(SettingsModels, AProviderKeyIsSavedMaskedAndTestedAgainstTheService) {
    std::mutex mutex;
    std::string accepted = kGroqKey;
    services.on("GET", kGroqModels, [&](const ReceivedRequest& r) {
        std::lock_guard lock(mutex);
        if (r.header("Authorization").value_or("") == "Bearer " + accepted)
            return Reply::json(200, {{"object", "list"}, {"data", json::array()}});
        return Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}});
    });
    ASSERT_NO_FATAL_FAILURE(start(base_settings(), served_options()));
    open_tab("connections");

    ASSERT_TRUE(ui->find(By::css("[data-provider=groq][data-connected=false]"), 20s));
    ASSERT_TRUE(ui->click(By::role("button", "Expand Groq")));
    ASSERT_TRUE(ui->type(By::label("Groq API key"), kGroqKey));
    ASSERT_TRUE(ui->click(By::role("button", "Save Groq key")));

    // Saved through the command and read back from the file.
    ASSERT_TRUE(saved([](const json& s) {
        return s.contains("provider_keys") && s["provider_keys"].value("groq", "") == kGroqKey;
    })) << ui->saved_settings().value("provider_keys", json()).dump();
    ASSERT_TRUE(ui->find(By::css("[data-provider=groq][data-connected=true]")));
    // Once the reply is in, the field is empty again and the window only
    // holds the masked form.
    ASSERT_TRUE(
        ui->wait_for("return document.querySelector('[data-provider=groq] input')?.value === ''"));
    EXPECT_EQ(key_in_window(kGroqKey), "");
    auto replace = ui->find(By::css("[data-provider=groq] .hint"));
    ASSERT_TRUE(replace);
    const auto replace_text = ui->driver().element_text(*replace).value_or("");
    EXPECT_TRUE(replace_text.starts_with("Saved key: gsk-")) << replace_text;
    EXPECT_EQ(replace_text.find(kGroqKey), std::string::npos);
    ASSERT_TRUE(ui->screenshot("ui-settings-connections-key-light.png"));

    // The test of the stored key goes to the stand-in with the real key.
    ASSERT_TRUE(ui->click(By::role("button", "Test Groq key")));
    auto result = ui->wait_for(
        "const r = document.querySelector('[data-provider=groq] [data-test-result]');"
        "return r && r.dataset.testResult !== 'testing' ? r.textContent.trim() : null",
        30s);
    ASSERT_TRUE(result) << result.error().to_string() << "\n" << log_text();
    EXPECT_EQ(*result, "Key looks valid.");
    ASSERT_GE(requests_to(kGroqModels), 1u);
    EXPECT_EQ(services.requests().back().header("Authorization").value_or(""),
              std::string("Bearer ") + kGroqKey);

    // A key the service refuses: the check's own error.
    {
        std::lock_guard lock(mutex);
        accepted = "another key";
    }
    ASSERT_TRUE(ui->click(By::role("button", "Test Groq key")));
    result = ui->wait_for(
        "const r = document.querySelector('[data-provider=groq] [data-test-result]');"
        "return r && r.dataset.testResult !== 'testing' ? r.textContent.trim() : null",
        30s);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result,
              "Groq refused this key. Check that you copied all of it, or create a new key.");
    EXPECT_TRUE(ui->find(By::css("[data-provider=groq] [data-test-result=error]")));

    // Any other change saves the whole record, masked key and all: the file
    // keeps the real key.
    open_tab("general");
    open_sections();
    ASSERT_TRUE(ui->click(By::role("switch", "Show errors")));
    ASSERT_TRUE(saved([](const json& s) {
        return s.contains("notifications") &&
               s["notifications"].value("show_errors", true) == false;
    }));
    EXPECT_EQ(ui->saved_settings()["provider_keys"].value("groq", ""), kGroqKey);

    // Remove leaves no key behind.
    open_tab("connections");
    ASSERT_TRUE(ui->click(By::role("button", "Remove Groq")));
    EXPECT_TRUE(saved([](const json& s) {
        return !s.contains("provider_keys") || s["provider_keys"].value("groq", "") == "";
    })) << ui->saved_settings().value("provider_keys", json()).dump();
}

// The key's row tells a passed check, an unreachable service, a refused key
// and a key nobody checked yet apart, and the sidebar and the status bar
// read the same readiness from it.
TEST_F(SettingsModels, AKeyShowsConnectedOnlyAfterACheckPassed) {
    constexpr const char* kRefused = "gsk-refused-by-the-service-0123";
    constexpr const char* kUnreachable = "gsk-while-the-service-is-away-01";
    services.on("GET", kGroqModels, [&](const ReceivedRequest& r) {
        const auto auth = r.header("Authorization").value_or("");
        if (auth == std::string("Bearer ") + kGroqKey)
            return Reply::json(200, {{"object", "list"}, {"data", json::array()}});
        if (auth == std::string("Bearer ") + kUnreachable) return Reply::dropped();
        return Reply::json(401, {{"error", {{"message", "Invalid API Key"}}}});
    });
    auto settings = base_settings();
    settings.voice_model = config::ModeModelRef{"groq", "whisper-large-v3-turbo"};
    settings.provider_keys["groq"] = "gsk-stored-before-this-run-0123";
    ASSERT_NO_FATAL_FAILURE(start(settings, served_options()));
    const auto badge = [&] { return ui->read(By::css("[data-provider=groq] [data-key-state]")); };
    const auto sidebar = [&] { return ui->read(By::css(".dictation .state")).value_or(""); };
    const auto chip = [&] { return ui->read(By::css("[data-chip=engine]")).value_or(""); };
    const auto badge_reads = [&](const std::string& text) {
        return wait_until([&] { return badge().value_or("") == text; }, 30s, 100ms);
    };
    open_tab("connections");

    // A key from before this run: stored, but nobody has checked it.
    ASSERT_TRUE(ui->find(By::css("[data-provider=groq][data-connected=true]"), 20s));
    EXPECT_TRUE(badge_reads("Not checked yet")) << badge().value_or("");
    EXPECT_EQ(sidebar(), "Ready");
    EXPECT_EQ(chip(), "Groq");

    // A key the service refuses can be saved, but its row says so, and the
    // sidebar and the status bar say the same.
    ASSERT_TRUE(ui->type(By::label("Groq API key"), kRefused));
    ASSERT_TRUE(ui->click(By::role("button", "Test Groq key")));
    auto tested = ui->wait_for(
        "const r = document.querySelector('[data-provider=groq] [data-test-result]');"
        "return r && r.dataset.testResult !== 'testing' ? r.textContent.trim() : null",
        30s);
    ASSERT_TRUE(tested) << log_text();
    EXPECT_EQ(*tested,
              "Groq refused this key. Check that you copied all of it, or create a new key.");
    ASSERT_TRUE(ui->click(By::role("button", "Save Groq key")));
    ASSERT_TRUE(saved([&](const json& s) {
        return s.contains("provider_keys") && s["provider_keys"].value("groq", "") == kRefused;
    }));
    EXPECT_TRUE(badge_reads("Key refused")) << badge().value_or("");
    EXPECT_FALSE(ui->find(By::css("[data-provider=groq] [data-key-state=ok]"), 1s));
    EXPECT_TRUE(wait_until([&] { return chip() == "Groq key refused"; }, 20s, 100ms)) << chip();
    EXPECT_EQ(sidebar(), "Groq key refused");
    EXPECT_TRUE(ui->find(By::css("[data-chip=engine].error")));
    ASSERT_TRUE(ui->screenshot("ui-settings-connections-key-refused-light.png"));
    {
        SCOPED_TRACE("dark");
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok"));
        json record = (*current)["ok"];
        record["theme_preference"] = "Dark";
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        ASSERT_TRUE(ui->wait_for("return document.documentElement.dataset.theme === 'dark'"));
        ASSERT_TRUE(ui->screenshot("ui-settings-connections-key-refused-dark.png"));
        record["theme_preference"] = "Light";
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        ASSERT_TRUE(ui->wait_for("return document.documentElement.dataset.theme === 'light'"));
    }

    // Saved while the service cannot be reached: not refused, not connected.
    ASSERT_TRUE(ui->type(By::label("Groq API key"), kUnreachable));
    ASSERT_TRUE(ui->click(By::role("button", "Save Groq key")));
    EXPECT_TRUE(badge_reads("Can't reach Groq")) << badge().value_or("");
    EXPECT_EQ(ui->read(By::css("[data-provider=groq] [data-key-check-text]")).value_or(""),
              "Couldn't reach Groq. Check your internet connection, then test the key again.");
    EXPECT_TRUE(wait_until([&] { return sidebar() == "Ready"; }, 20s, 100ms)) << sidebar();
    EXPECT_EQ(chip(), "Groq");

    // A key the check passes: now, and only now, connected.
    ASSERT_TRUE(ui->type(By::label("Groq API key"), kGroqKey));
    ASSERT_TRUE(ui->click(By::role("button", "Save Groq key")));
    EXPECT_TRUE(badge_reads("Connected")) << badge().value_or("");
    EXPECT_EQ(key_in_window(kGroqKey), "");
    ASSERT_TRUE(ui->screenshot("ui-settings-connections-key-connected-light.png"));
}

// A provider's card opens from anywhere on its head, by mouse and by
// keyboard, and each provider's mark stands out from the card in both themes.
TEST_F(SettingsModels, AProviderCardOpensFromItsHeadAndItsMarkShowsInBothThemes) {
    ASSERT_NO_FATAL_FAILURE(start(base_settings(), served_options()));
    open_tab("connections");
    ASSERT_TRUE(ui->find(By::css("[data-provider=openai][data-connected=false]"), 20s));
    const auto expanded = [&](const std::string& id) {
        return ui
            ->attribute(By::css(fmt::format("[data-provider={}] [aria-expanded]", id)),
                        "aria-expanded")
            .value_or("");
    };
    EXPECT_EQ(expanded("openai"), "false");
    // The name, not the chevron.
    ASSERT_TRUE(ui->click(By::css("[data-provider=openai] .card-title strong")));
    EXPECT_TRUE(ui->find(By::label("OpenAI API key"), 10s));
    EXPECT_EQ(expanded("openai"), "true");
    // The keyboard: the head is one control that Enter opens.
    ASSERT_TRUE(
        run("document.querySelector('[data-provider=groq] [aria-expanded]').focus(); "
            "return true"));
    ASSERT_TRUE(ui->driver().press_keys({kEnter}));
    EXPECT_TRUE(ui->find(By::label("Groq API key"), 10s));
    EXPECT_EQ(expanded("groq"), "true");
    auto head = ui->find(By::css("[data-provider=groq] [aria-expanded]"));
    ASSERT_TRUE(head);
    EXPECT_EQ(ui->accessible_name(*head).value_or(""), "Collapse Groq");

    // The mark's edge against the card behind it, as contrast ratios.
    const char* kMarkContrast = R"JS(
const done = arguments[arguments.length - 1];
const lum = ([r, g, b]) => { const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
const behind = (el) => { for (; el; el = el.parentElement) { const c = getComputedStyle(el).backgroundColor.match(/[\d.]+/g).map(Number);
  if (c.length < 4 || c[3] > 0.5) return c.slice(0, 3); } return [255, 255, 255]; };
const out = {};
const marks = Array.from(document.querySelectorAll('[data-provider] img.logo'));
Promise.all(marks.map((img) => img.decode().then(() => {
  const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d'); g.drawImage(img, 0, 0);
  // The outermost opaque pixel on the mark's middle row.
  const row = g.getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
  let edge = null;
  for (let x = 0; x < c.width; ++x) if (row[x * 4 + 3] > 200) { edge = [row[x * 4], row[x * 4 + 1], row[x * 4 + 2]]; break; }
  const id = img.closest('[data-provider]').dataset.provider;
  out[id] = edge ? ratio(edge, behind(img.closest('.card'))) : 99;
}))).then(() => done(out), (e) => done({ error: String(e) }));
)JS";
    for (const std::string theme : {"Light", "Dark"}) {
        SCOPED_TRACE(theme);
        auto current = ui->invoke("get_settings");
        ASSERT_TRUE(current && current->contains("ok"));
        json record = (*current)["ok"];
        record["theme_preference"] = theme;
        ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
        ASSERT_TRUE(
            ui->wait_for(fmt::format("return document.documentElement.dataset.theme === '{}'",
                                     theme == "Dark" ? "dark" : "light")));
        auto contrast = ui->driver().execute_async(kMarkContrast);
        ASSERT_TRUE(contrast) << contrast.error().to_string();
        ASSERT_TRUE(contrast->contains("openai")) << contrast->dump();
        // A filled mark's own edge is what sets it apart from the card.
        for (const auto& [id, value] : contrast->items()) {
            if (value.is_number() && value.get<double>() < 98) {
                EXPECT_GE(value.get<double>(), 1.5) << id << " mark on the card";
            }
        }
        EXPECT_GE((*contrast)["openai"].get<double>(), 3.0) << contrast->dump();
        ASSERT_TRUE(ui->screenshot("ui-settings-connections-heads-" +
                                   std::string(theme == "Dark" ? "dark" : "light") + ".png"));
    }
}

// The private network comes before the server that listens in it.
class SettingsLocalModel : public SettingsPageTest, private NetworkOfItsOwn, protected Served {};

TEST_F(SettingsLocalModel, ADownloadedModelRunsAndTakesAHotkeyDictation) {
    services.on("GET", kSherpaAsset, in_pieces(sherpa_runtime_asset(), 10, 400ms));
    services.on("GET", kSenseVoiceAsset, in_pieces(sensevoice_model_asset(), 10, 400ms));
    auto settings = base_settings();
    settings.hotkey = "Ctrl+Alt+Space";
    settings.stt_config.provider = "local";
    settings.stt_config.mode = config::STTMode::Local;
    settings.stt_config.local_model = "sensevoice";
    settings.voice_model = config::ModeModelRef{"local", "sensevoice"};
    auto options = served_options();
    options.audio = true;
    ASSERT_NO_FATAL_FAILURE(start(settings, options));
    open_tab("connections");

    // The runtime first: progress while it comes, then it is installed.
    ASSERT_TRUE(ui->click(By::role("button", "Install runtime Sherpa-ONNX")));
    auto runtime_progress = ui->wait_for(
        "const p = document.querySelector('[data-runtime=\"sherpa-onnx\"] "
        "progress[aria-label=\"Sherpa-ONNX install progress\"]');"
        "return p && p.value > 0 ? p.value : null",
        60s);
    EXPECT_TRUE(runtime_progress) << log_text();
    ASSERT_TRUE(ui->find(By::role("button", "Uninstall runtime Sherpa-ONNX"), 60s)) << log_text();
    EXPECT_EQ(requests_to(kSherpaAsset), 1u);

    // Then the model: its progress, then it starts by itself.
    ASSERT_TRUE(ui->click(By::role("button", "Download SenseVoice Small")));
    auto model_progress = ui->wait_for(
        "const m = document.querySelector('[data-model=sensevoice]');"
        "const p = m?.querySelector('progress'); const t = "
        "m?.querySelector('[data-progress-text]');"
        "return p && p.value > 0 && t ? t.textContent.trim() : null",
        60s);
    ASSERT_TRUE(model_progress) << log_text();
    EXPECT_NE(model_progress->get<std::string>().find('%'), std::string::npos)
        << model_progress->dump();
    ASSERT_TRUE(ui->screenshot("ui-settings-connections-download-light.png"));
    auto running = ui->wait_for(
        "return document.querySelector('[data-model=sensevoice]')?.dataset.state === 'Running'",
        120s);
    ASSERT_TRUE(running) << log_text();
    EXPECT_TRUE(ui->find(By::role("button", "Stop SenseVoice Small")));
    ASSERT_TRUE(ui->screenshot("ui-settings-connections-running-light.png"));

    // A dictation with the hotkey goes through the downloaded model.
    auto target = ui->display().open_target("Orvel Terminal Target", TargetMode::Raw);
    target->focus();
    SpeechFixture speech;
    SpeechOptions o;
    o.lead_seconds = 0.3;
    o.trail_seconds = 0.8;
    // Silence after the phrase: once the pipe took it all, the phrase reached
    // the recording (the pipe holds about two seconds).
    const auto phrase = read_file(speech.speech("open the door", AudioFormat::RawS16, o)) +
                        std::string(3 * PipeWireStack::kMicRate * 2, '\0');
    ui->pipewire()->drain_microphone();
    const std::string pressed = "Hold hotkey pressed - callback invoked";
    ASSERT_TRUE(wait_until(
        [&] {
            run_command({"xdotool", "keydown", "ctrl+alt+space"}, 10s);
            const bool seen = log_has(pressed, 3s);
            if (!seen) run_command({"xdotool", "keyup", "space", "alt", "ctrl"}, 10s);
            return seen;
        },
        60s, 500ms))
        << log_text();
    ASSERT_TRUE(log_has("Audio recording started")) << log_text();
    ASSERT_TRUE(ui->pipewire()->feed_bytes(phrase, 30s));
    run_command({"xdotool", "keyup", "space", "alt", "ctrl"}, 10s);
    EXPECT_TRUE(target->wait_for(
        [](const std::string& got) { return got.find("open the door") != std::string::npos; },
        180s))
        << "window got: " << target->text() << "\n"
        << log_text();
    // Nothing went to a cloud service.
    for (const auto& r : services.requests())
        EXPECT_TRUE(r.path == kSherpaAsset || r.path == kSenseVoiceAsset) << r.path;
}

}  // namespace
}  // namespace orvel::test
