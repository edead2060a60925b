// The account page in the real program against a loopback account service:
// sign-in through the browser (a stand-in xdg-open records the page) with the
// pasted one-time code, the display name, a photo cropped and sent as WebP,
// sign-out; the sync tab's signed-out, signed-in and unavailable states; and
// the whole road from signing in through typing the account service
// credential to a sync cycle against the loopback sync service.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "common/base64.hpp"
#include "config/app_config.hpp"
#include "peers/account_service.hpp"
#include "peers/db_env.hpp"
#include "peers/program_ui.hpp"
#include "peers/sync_service.hpp"
#include "peers/test_env.hpp"

namespace orvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A whole settings record (a file missing keys is read as damaged and
// replaced): the defaults with these keys over them.
json full_record(const json& over) {
    auto s = json::parse(config::AppConfig::default_config().serialize(config::JsonForm::File));
    s.update(over);
    return s;
}

// A noisy PNG of the given size drawn by the page's own canvas, in hex.
constexpr const char* kNoisyPng = R"JS(
const done = arguments[arguments.length - 1];
const [w, h] = [arguments[0], arguments[1]];
const c = document.createElement("canvas");
c.width = w; c.height = h;
const ctx = c.getContext("2d");
const img = ctx.createImageData(w, h);
for (let at = 0; at < img.data.length; at += 65536)
  crypto.getRandomValues(img.data.subarray(at, Math.min(at + 65536, img.data.length)));
for (let i = 3; i < img.data.length; i += 4) img.data[i] = 255;
ctx.putImageData(img, 0, 0);
c.toBlob((b) => b.arrayBuffer().then((a) => {
  const u = new Uint8Array(a), parts = [];
  for (let i = 0; i < u.length; i++) parts.push(u[i].toString(16).padStart(2, "0"));
  done(parts.join(""));
}), "image/png");
)JS";

// Decodes image bytes (base64) in the page: its size, or the failure.
constexpr const char* kDecode = R"JS(
const done = arguments[arguments.length - 1];
const img = new Image();
img.onload = () => done([img.naturalWidth, img.naturalHeight]);
img.onerror = () => done("undecodable");
img.src = "data:image/webp;base64," + arguments[0];
)JS";

class AccountPageE2E : public ::testing::Test {
protected:
    void SetUp() override {
        auto& http = service.http();
        http.on("PATCH", "/api/me", [this](const ReceivedRequest& r) {
            std::lock_guard lock(mutex);
            names.push_back(r.json().value("name", json()));
            return Reply::json(200, {{"ok", true}});
        });
        http.on("PUT", "/api/me/avatar", [this](const ReceivedRequest& r) {
            std::lock_guard lock(mutex);
            avatar = r.body;
            avatar_type = r.header("Content-Type").value_or("");
            return Reply::json(200, {{"ok", true}});
        });
        http.on("GET", "/api/me/avatar", [this](const ReceivedRequest&) {
            std::lock_guard lock(mutex);
            if (avatar.empty()) return Reply::json(404, {{"error", "not_found"}});
            return Reply::text(200, avatar, "image/webp");
        });
    }

    void start(const std::string& theme, json extra = json::object(),
               std::optional<std::string> base = std::nullopt) {
        ProgramUiOptions options;
        options.binary = ORVEL_VOICE_BIN;
        options.settings = {{"onboarding_complete", true},
                            {"theme_preference", theme},
                            {"recipe_library_url", base.value_or(service.base_url())},
                            {"sync_enabled", false},
                            {"sync_preference_set", false}};
        options.settings.update(extra);
        options.settings = full_record(options.settings);
        opened = dir / "urls.txt";
        std::filesystem::remove(opened);
        const auto bin = dir / "bin";
        std::filesystem::create_directories(bin);
        write_file(bin / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\nexit 0\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        options.env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
        options.ready_script = "return document.querySelector('[data-face=frame]') !== null";
        auto started = ProgramUi::start(std::move(options));
        ASSERT_TRUE(started) << started.error().to_string();
        ui = std::move(*started);
        ASSERT_TRUE(ui->open_page("account"));
        ASSERT_TRUE(ui->wait_for(
            "return document.querySelector('[data-page=account][data-loaded=true]') !== null",
            30s));
    }

    std::size_t opened_count() {
        if (!std::filesystem::exists(opened)) return 0;
        const std::string text = read_file(opened);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    std::string last_opened() {
        std::string text = std::filesystem::exists(opened) ? read_file(opened) : "";
        while (!text.empty() && text.back() == '\n') text.pop_back();
        auto nl = text.rfind('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }
    static std::string query_value(const std::string& url, const std::string& key) {
        auto at = url.find(key + "=");
        if (at == std::string::npos) return {};
        at += key.size() + 1;
        return url.substr(at, url.find('&', at) - at);
    }
    std::size_t requests_to(const std::string& method, const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : service.http().requests())
            if (r.method == method && r.path == path) ++n;
        return n;
    }
    json run_async(const std::string& script, json args = json::array()) {
        auto r = ui->driver().execute_async(script, std::move(args));
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : json();
    }
    std::string log_text() const { return read_file(ui->program_log()); }
    std::string page_text() {
        return ui->driver()
            .execute("return document.querySelector('[data-page=account]')?.innerText ?? ''")
            .value_or(json(""))
            .get<std::string>();
    }

    // Through the browser page of the service at `base`, which issues the code.
    void sign_in(std::function<std::string(const std::string&)> issue = {},
                 std::optional<std::string> base = std::nullopt) {
        const auto before = opened_count();
        ASSERT_TRUE(ui->click(By::role("button", "Sign in")));
        ASSERT_TRUE(wait_until([&] { return opened_count() > before; }, 30s)) << log_text();
        const std::string url = last_opened();
        EXPECT_TRUE(url.starts_with(base.value_or(service.base_url()) + "/auth/device?challenge="))
            << url;
        const std::string challenge = query_value(url, "challenge");
        const std::string code = issue ? issue(challenge) : service.issue_code(challenge);
        ASSERT_TRUE(ui->click(By::role("button", "Paste code")));
        ASSERT_TRUE(ui->type(By::label("One-time sign-in code"), "  " + code + "  "));
        ASSERT_TRUE(ui->click(By::role("button", "Link code")));
        ASSERT_TRUE(ui->wait_for(
            "return document.querySelector('[data-page=account][data-signed-in=true]') !== null",
            30s))
            << log_text();
    }

    static std::string from_hex(const std::string& hex) {
        std::string out;
        out.reserve(hex.size() / 2);
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }

    // French and Spanish share their letters with English, so a phrase the
    // English page showed is what must not stay there; in Arabic no Latin
    // phrase may stay at all. English views are read first, in the same state.
    void read_view(const std::string& locale, const std::string& scope, const std::string& where) {
        auto found = ui->english_phrases(scope, {"Orvel", "JPEG", "PNG", "WebP"});
        ASSERT_TRUE(found) << where << ": " << found.error().to_string();
        if (locale == "en") {
            EXPECT_FALSE(found->empty()) << where;
            english_seen.insert(found->begin(), found->end());
            return;
        }
        const auto left = still_english(locale, *found, english_seen);
        EXPECT_TRUE(left.empty()) << where << " (" << locale << "): " << json(left).dump();
    }
    std::string text_of(const std::string& css) {
        auto r = ui->driver().execute(
            "return document.querySelector(arguments[0])?.textContent.trim() ?? null",
            json::array({css}));
        return r && r->is_string() ? r->get<std::string>() : std::string("<none>");
    }
    std::set<std::string> english_seen;
    TempDir dir{"orvel-account-page"};
    AccountService service;
    std::mutex mutex;
    std::vector<json> names;
    std::string avatar, avatar_type;
    std::filesystem::path opened;
    std::unique_ptr<ProgramUi> ui;
};

TEST_F(AccountPageE2E, SignInEditProfileUploadAPhotoAndSignOut) {
    ASSERT_NO_FATAL_FAILURE(start("Light"));
    ASSERT_TRUE(ui->screenshot("ui-account-signed-out-light.png"));
    // A wrong code first: the mapped message, the field stays open.
    ASSERT_TRUE(ui->click(By::role("button", "Sign in")));
    ASSERT_TRUE(wait_until([&] { return !last_opened().empty(); }, 30s)) << log_text();
    ASSERT_TRUE(ui->click(By::role("button", "Paste code")));
    ASSERT_TRUE(ui->type(By::label("One-time sign-in code"), "not-a-code"));
    ASSERT_TRUE(ui->click(By::role("button", "Link code")));
    ASSERT_TRUE(ui->find(By::text("The sign-in link expired. Start sign-in again."), 30s))
        << log_text();
    EXPECT_TRUE(ui->find(By::label("One-time sign-in code")));
    ASSERT_TRUE(ui->click(By::role("button", "Cancel")));

    sign_in();
    ASSERT_TRUE(ui->find(By::text(service.email())));
    ASSERT_TRUE(ui->screenshot("ui-account-profile-light.png"));

    // A name of 81 characters never reaches the service.
    ASSERT_TRUE(
        ui->driver().execute("const f = document.querySelector('.profile input[type=text]');"
                             "f.value = ''; f.dispatchEvent(new Event('input')); return true"));
    ASSERT_TRUE(ui->type(By::label("Display name"), std::string(81, 'n')));
    ASSERT_TRUE(ui->click(By::role("button", "Save name")));
    ASSERT_TRUE(ui->find(By::text("Display name must be 80 characters or fewer.")));
    EXPECT_EQ(requests_to("PATCH", "/api/me"), 0u);
    ASSERT_TRUE(ui->click(By::role("button", "Use email")));
    ASSERT_TRUE(ui->find(By::text("Display name cleared. Orvel will use your email."), 30s));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].is_null());
    }

    // A 1.5 MB PNG is cropped to a square and sent as WebP.
    auto hex = run_async(kNoisyPng, {800, 560});
    ASSERT_TRUE(hex.is_string());
    const std::string png = from_hex(hex.get<std::string>());
    EXPECT_GT(png.size(), 1'000'000u);
    EXPECT_LT(png.size(), 2u * 1024 * 1024);
    const auto file = dir / "photo.png";
    write_file(file, png);
    auto input = ui->find(By::css("input[type=file]"));
    ASSERT_TRUE(input);
    ASSERT_TRUE(ui->driver().send_keys(*input, file.string()));
    ASSERT_TRUE(ui->find(By::text("Profile photo updated."), 60s)) << log_text();
    std::string sent;
    {
        std::lock_guard lock(mutex);
        sent = avatar;
        EXPECT_EQ(avatar_type, "image/webp");
    }
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent.substr(0, 4), "RIFF");
    EXPECT_EQ(sent.substr(8, 4), "WEBP");
    EXPECT_LE(sent.size(), 512u * 1024);
    // "VP8 " from the web view's own encoder, "VP8L" from the page's fallback.
    RecordProperty("avatar_chunk", sent.substr(12, 4));
    RecordProperty("avatar_bytes", static_cast<int>(sent.size()));
    const auto size =
        run_async(kDecode, {base64_encode(std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size()))});
    EXPECT_EQ(size, json::array({512, 512})) << size.dump();
    ASSERT_TRUE(ui->find(By::role("button", "Replace photo"), 30s));
    ASSERT_TRUE(ui->screenshot("ui-account-photo-light.png"));

    // Sign out, after the confirmation: the service hears it, the page offers sign-in.
    ASSERT_TRUE(ui->click(By::role("button", "Sign out")));
    auto dialog_button = ui->find(By::css("[role=alertdialog] .primary"));
    ASSERT_TRUE(dialog_button);
    ASSERT_TRUE(ui->driver().click(*dialog_button));
    ASSERT_TRUE(ui->wait_for(
        "return document.querySelector('[data-page=account][data-signed-in=false]') !== null",
        30s));
    EXPECT_GE(requests_to("POST", "/api/device/logout"), 1u);
    EXPECT_FALSE(ui->saved_settings().value("device_token", json()).is_string());
}

TEST_F(AccountPageE2E, SyncTabSignedOutThenTheStatusTurnedOffAndOnAgain) {
    for (const char* theme : {"Light", "Dark"}) {
        SCOPED_TRACE(theme);
        const std::string t = theme == std::string("Light") ? "light" : "dark";
        // The summary command reads the account service credential, which
        // the sign-in hands out (one kept from before it is no account's).
        service.set_account_token_grant(service.token());
        ASSERT_NO_FATAL_FAILURE(start(theme, {{"sync_last_at", "2026-01-02T10:00:00Z"}}));
        ASSERT_TRUE(ui->click(By::role("tab", "Sync")));
        ASSERT_TRUE(ui->find(By::css("[data-sync-state=signed-out]")));
        ASSERT_TRUE(ui->screenshot("ui-account-sync-signed-out-" + t + ".png"));
        ASSERT_TRUE(ui->click(By::role("button", "Go to sign-in")));
        sign_in();
        ASSERT_TRUE(ui->screenshot("ui-account-profile-" + t + ".png"));
        ASSERT_TRUE(ui->click(By::role("tab", "Sync")));
        // The status line comes from get_sync_status.
        auto shown = ui->wait_for(
            "return document.querySelector('[data-sync-status]')?.textContent.trim() || null", 30s);
        ASSERT_TRUE(shown);
        // The first sign-in with nothing in the cloud turned sync on.
        EXPECT_EQ(*shown, "On") << page_text();
        auto last = ui->read(By::css("[data-last-synced]"));
        ASSERT_TRUE(last);
        EXPECT_NE(last->find("2026"), std::string::npos) << *last;
        ASSERT_TRUE(ui->click(By::role("button", "Turn off")));
        ASSERT_TRUE(ui->find(By::text("Sync disabled."), 30s)) << page_text();
        ASSERT_TRUE(ui->wait_for(
            "return document.querySelector('[data-sync-status]')?.textContent.trim() === 'Off'",
            30s));
        // Turning on with nothing in the cloud asks the summary, then enables.
        const auto summaries = requests_to("GET", "/api/sync/summary");
        ASSERT_TRUE(ui->click(By::role("button", "Turn on")));
        auto said = ui->find(By::text("Sync enabled."), 30s);
        EXPECT_TRUE(said) << page_text();
        EXPECT_TRUE(ui->wait_for(
            "return document.querySelector('[data-sync-status]')?.textContent.trim() === 'On'",
            30s));
        EXPECT_GT(requests_to("GET", "/api/sync/summary"), summaries);
        ASSERT_TRUE(ui->screenshot("ui-account-sync-" + t + ".png"));
        // The arrow keys move between the tabs.
        auto tab = ui->find(By::role("tab", "Sync"));
        ASSERT_TRUE(tab);
        ASSERT_TRUE(ui->driver().send_keys(*tab, "\xEE\x80\x92"));  // ArrowLeft
        EXPECT_TRUE(ui->wait_for(
            "return document.querySelector('[data-page=account][data-tab=profile]') !== null"));
        ui.reset();
    }
}

TEST_F(AccountPageE2E, TurningOnWithCloudDataOpensTheRestoreDialog) {
    service.set_has_synced_data(true);
    // The summary command reads the account service credential the sign-in hands out.
    service.set_account_token_grant(service.token());
    ASSERT_NO_FATAL_FAILURE(start("Light", {{"sync_preference_set", true}}));
    sign_in();
    ASSERT_TRUE(ui->click(By::role("tab", "Sync")));
    ASSERT_TRUE(ui->click(By::role("button", "Turn on")));
    ASSERT_TRUE(ui->find(By::role("heading", "Restore your settings?"), 30s)) << page_text();
    ASSERT_TRUE(ui->screenshot("ui-account-restore-light.png"));
    ASSERT_TRUE(ui->click(By::role("button", "Cancel")));
    EXPECT_TRUE(ui->wait_for("return document.querySelector('[data-restore-dialog]') === null"));
}

// Signed in, sync is on but has no credential for the data endpoints; typed
// into the Sync tab, it is checked in words, kept in config.json (0600) and
// never shown; a manual sync then pulls the cloud's dictionary term and
// pushes this device's records.
TEST_F(AccountPageE2E, TheTypedCredentialCarriesSignInThroughToASyncCycle) {
    SyncService cloud;
    cloud.put({"dictionary", "d-1",
               json({{"id", "d-1"},
                     {"term", "Grafana"},
                     {"created_at", "2025-01-01T00:00:00+00:00"},
                     {"updated_at", "2025-04-05T00:00:00+00:00"}})
                   .dump(),
               "2025-04-05T00:00:00Z"});
    ASSERT_NO_FATAL_FAILURE(start("Light", json::object(), cloud.base_url()));
    sign_in([&](const std::string& challenge) { return cloud.issue_code(challenge); },
            cloud.base_url());
    ASSERT_TRUE(ui->click(By::role("tab", "Sync")));
    ASSERT_TRUE(ui->find(By::css("[data-credential=none]"), 30s)) << page_text();
    ASSERT_TRUE(ui->click(By::role("button", "Check credential")));
    ASSERT_TRUE(ui->find(By::text("No credential is stored yet. Paste it above and save."), 30s))
        << page_text();

    ASSERT_TRUE(ui->type(By::label("Account service credential"), SyncService::credential()));
    ASSERT_TRUE(ui->click(By::role("button", "Save credential")));
    ASSERT_TRUE(ui->find(By::text("The account service accepted this credential. The account "
                                  "holds Dictionary (1)."),
                         30s))
        << page_text();
    ASSERT_TRUE(ui->find(By::css("[data-credential=stored]")));
    EXPECT_EQ(ui->saved_settings().value("account_token", json()), SyncService::credential());
    struct stat st {};
    ASSERT_EQ(::stat((ui->data_dir() / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    auto field = ui->find(By::label("Account service credential"));
    ASSERT_TRUE(field);
    EXPECT_EQ(ui->driver()
                  .execute("return arguments[0].value",
                           json::array({json{{"element-6066-11e4-a52e-4f735466cecf", *field}}}))
                  .value_or(json("?")),
              "");
    EXPECT_EQ(page_text().find(SyncService::credential()), std::string::npos);
    auto window_record = ui->invoke("get_settings");
    ASSERT_TRUE(window_record);
    EXPECT_EQ((*window_record)["ok"].value("account_token", json()), "••••••••");
    ASSERT_TRUE(ui->screenshot("ui-account-sync-credential-light.png"));

    // The first sign-in turned sync on; a manual cycle pulls and pushes.
    ASSERT_TRUE(ui->find(By::role("button", "Sync now"), 30s)) << page_text();
    ASSERT_TRUE(ui->click(By::role("button", "Sync now")));
    ASSERT_TRUE(ui->find(By::text("Sync complete."), 60s)) << page_text();
    EXPECT_FALSE(cloud.pushes().empty());
    for (const auto& r : cloud.http().requests()) {
        if (r.path != "/api/sync/pull" && r.path != "/api/sync/push") continue;
        EXPECT_EQ(r.header("Authorization"), "Bearer " + SyncService::credential()) << r.path;
    }
    auto db = raw_connection(ui->data_dir() / "data.db");
    EXPECT_EQ(count_sql(db, "SELECT COUNT(*) FROM dictionary WHERE term = 'Grafana'"), 1);
    ASSERT_TRUE(ui->find(By::css("[data-sync-status]")));
    EXPECT_EQ(ui->read(By::css("[data-sync-status]")).value_or(""), "On");
    // Dark as well, the credential card as it stands now.
    auto current = ui->invoke("get_settings");
    ASSERT_TRUE(current);
    json record = (*current)["ok"];
    record["theme_preference"] = "Dark";
    ASSERT_TRUE(ui->invoke("save_settings", {{"newConfig", record}}));
    ASSERT_TRUE(ui->wait_for("return document.documentElement.dataset.theme === 'dark'"));
    // The shot is of a painted frame, not the one before the theme changed.
    run_async(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
    ASSERT_TRUE(ui->screenshot("ui-account-sync-credential-dark.png"));
    // Saving the whole record from the window kept the credential.
    EXPECT_EQ(ui->saved_settings().value("account_token", json()), SyncService::credential());

    ASSERT_TRUE(ui->click(By::role("button", "Forget credential")));
    ASSERT_TRUE(ui->find(By::css("[data-credential=none]"), 30s));
    EXPECT_FALSE(ui->saved_settings().value("account_token", json()).is_string());
}

// A user who reads French, Spanish or Arabic finds no English on the account
// page: signed out with the sign-in waiting and the code field open, signed
// in on both tabs with the stored credential, the credential check's answer
// and the restore dialog; in Arabic the device id keeps left-to-right order.
TEST_F(AccountPageE2E, ReadsWholeInFrenchSpanishAndArabic) {
    service.set_has_synced_data(true);
    service.set_account_token_grant(service.token());
    ASSERT_NO_FATAL_FAILURE(start("Light", {{"sync_preference_set", true}}));
    struct Language {
        std::string locale, title, sign_in, signed_out_note, off, restore, missing;
    };
    const std::vector<Language> languages = {
        {"en", "Account", "Sign in",
         "Sign in to sync your profiles, commands, dictionary and settings across devices.", "Off",
         "Restore your settings?", "The account service accepted this credential."},
        {"fr", "Compte", "Se connecter",
         "Connectez-vous pour synchroniser vos profils, commandes, dictionnaire et réglages entre "
         "vos appareils.",
         "Désactivée", "Restaurer vos réglages ?",
         "Le service de compte a accepté cet identifiant."},
        {"es", "Cuenta", "Iniciar sesión",
         "Inicia sesión para sincronizar tus perfiles, comandos, diccionario y ajustes entre "
         "dispositivos.",
         "Desactivada", "¿Restaurar tus ajustes?",
         "El servicio de cuentas aceptó esta credencial."},
        {"ar", "الحساب", "تسجيل الدخول",
         "سجّل الدخول لمزامنة ملفاتك الشخصية وأوامرك وقاموسك وإعداداتك بين أجهزتك.", "متوقفة",
         "استعادة إعداداتك؟", "قبلت خدمة الحساب بيانات الاعتماد هذه."},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.locale);
        ASSERT_TRUE(ui->use_locale(l.locale));
        ASSERT_TRUE(ui->click(By::css("#account-tab-profile")));
        EXPECT_EQ(text_of("#account-title"), l.title);
        EXPECT_EQ(text_of("[data-sign-in] .btn.primary"), l.sign_in);
        read_view(l.locale, ".account-page", "signed out");
        // The browser opens (the stand-in records it); the code field too.
        ASSERT_TRUE(ui->click(By::css("[data-sign-in] .btn.primary")));
        ASSERT_TRUE(ui->find(By::css("[data-sign-in=waiting] [data-paste-code]"), 30s))
            << page_text();
        ASSERT_TRUE(ui->click(By::css("[data-paste-code]")));
        ASSERT_TRUE(ui->find(By::css("[data-sign-in] input[autocomplete=one-time-code]")));
        read_view(l.locale, ".account-page", "waiting for the browser");
        if (l.locale == "fr") {
            ASSERT_TRUE(ui->screenshot("ui-account-sign-in-fr-light.png"));
        }
        ASSERT_TRUE(ui->click(By::css("[data-sign-in-cancel]")));
        ASSERT_TRUE(ui->find(By::css("[data-sign-in=idle]")));
        ASSERT_TRUE(ui->click(By::css("#account-tab-sync")));
        ASSERT_TRUE(ui->find(By::css("[data-sync-state=signed-out]")));
        EXPECT_EQ(text_of("[data-sync-note]"), l.signed_out_note);
        read_view(l.locale, ".account-page", "sync signed out");
    }
    ASSERT_TRUE(ui->use_locale("en"));
    ASSERT_TRUE(ui->click(By::css("#account-tab-profile")));
    sign_in();
    for (const auto& l : languages) {
        SCOPED_TRACE(l.locale);
        ASSERT_TRUE(ui->use_locale(l.locale));
        if (l.locale == "ar") {
            ASSERT_TRUE(ui->use_theme("Dark"));
        }
        ASSERT_TRUE(ui->click(By::css("#account-tab-profile")));
        ASSERT_TRUE(ui->find(By::css("[data-account-email]")));
        read_view(l.locale, ".account-page", "profile");
        ASSERT_TRUE(ui->screenshot("ui-account-profile-" + l.locale + ".png"));
        // Switching accounts asks first; the question is in the language too.
        ASSERT_TRUE(ui->click(By::css(".account-page .row.end .btn:not(.ghost):not(.danger)")));
        ASSERT_TRUE(ui->find(By::css("[role=alertdialog]")));
        read_view(l.locale, "[role=alertdialog]", "switch account question");
        ASSERT_TRUE(ui->click(By::css("[role=alertdialog] .buttons .btn:not(.primary)")));
        ASSERT_TRUE(ui->wait_for("return document.querySelector('[role=alertdialog]') === null"));
        ASSERT_TRUE(ui->click(By::css("#account-tab-sync")));
        ASSERT_TRUE(ui->find(By::css("[data-credential=stored]"), 30s)) << page_text();
        EXPECT_EQ(text_of("[data-sync-status]"), l.off);
        ASSERT_TRUE(ui->click(By::css("[data-check-credential]")));
        // The answer of the check in this language (the last one may still show).
        EXPECT_TRUE(ui->wait_for(
            "return document.querySelector('[data-credential-check=ok]')?.textContent.trim()"
            ".startsWith(" +
                json(l.missing).dump() + ")",
            30s))
            << text_of("[data-credential-check]");
        read_view(l.locale, ".account-page", "sync");
        if (l.locale == "ar") {
            auto dir = ui->driver().execute(
                "const b = document.querySelector('[data-device] bdi');"
                "return b ? getComputedStyle(b).direction : null");
            ASSERT_TRUE(dir);
            EXPECT_EQ(*dir, "ltr");
        }
        ASSERT_TRUE(ui->screenshot("ui-account-sync-" + l.locale + ".png"));
        // Turning on with data in the cloud asks what to restore.
        ASSERT_TRUE(ui->click(By::css("[data-sync-toggle]")));
        ASSERT_TRUE(ui->find(By::css("[data-restore-dialog]"), 30s)) << page_text();
        EXPECT_EQ(text_of("#restore-title"), l.restore);
        read_view(l.locale, "[data-restore-dialog]", "restore dialog");
        ASSERT_TRUE(ui->screenshot("ui-account-restore-" + l.locale + ".png"));
        ASSERT_TRUE(ui->click(By::css("[data-restore-dialog] .actions .btn.ghost")));
        ASSERT_TRUE(
            ui->wait_for("return document.querySelector('[data-restore-dialog]') === null"));
    }
}

}  // namespace
}  // namespace orvel::test
