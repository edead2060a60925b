// Profile, picture and sign-out against a loopback account service: which
// replies count as a rejected credential, the picture's size limits from
// the declared length and the running total, and a sign-out that signs out
// locally whatever the service does.
#include "account_fixture.hpp"

namespace orvel::test {
namespace {

using commands::account::account_avatar_data_url;

// Three of these bytes, "www", encode to "d3d3" in base64, which the picture test looks for at the
// start of the data.
std::string bytes_of(std::size_t n) {
    return std::string(n, 'w');
}

TEST(AccountAvatar, TheDataUrlNamesWebpOnly) {
    EXPECT_EQ(account_avatar_data_url("image/webp", "abc"), "data:image/webp;base64,YWJj");
    // The type is trimmed, compared without regard to case and cut at the semicolon. An empty
    // picture is no error here: the URL just ends after the comma.
    EXPECT_EQ(account_avatar_data_url(" IMAGE/WebP ; charset=binary", ""),
              "data:image/webp;base64,");
    EXPECT_EQ(account_avatar_data_url("image/png", "abc").error(), "invalid_avatar_content_type");
    EXPECT_EQ(account_avatar_data_url(std::nullopt, "abc").error(), "invalid_avatar_content_type");
    // The whole type must match; starting with "image/webp" is not enough.
    EXPECT_EQ(account_avatar_data_url("image/webpx", "abc").error(), "invalid_avatar_content_type");
    // The limit is inclusive: 512 * 1024 = 524288 bytes pass and one more is refused.
    EXPECT_TRUE(account_avatar_data_url("image/webp", bytes_of(524288)));
    EXPECT_EQ(account_avatar_data_url("image/webp", bytes_of(524289)).error(), "avatar_too_large");
}

TEST_F(AccountTest, SignedOutReadsAreNullAndChangesAreRefusedWithoutARequest) {
    // A token made of blanks counts as signed out, just like a missing one.
    start_with([](config::AppConfig& c) { c.device_token = "   "; });
    EXPECT_EQ(call("get_account").text, "null");
    EXPECT_EQ(call("update_account_profile", {{"name", "x"}}).text, "not_signed_in");
    EXPECT_EQ(call("get_account_avatar").text, "not_signed_in");
    EXPECT_EQ(call("remove_account_avatar").text, "not_signed_in");
    // The picture is checked before anything else.
    EXPECT_EQ(call("upload_account_avatar", {{"bytes", json::array()}}).text, "avatar_empty");
    EXPECT_EQ(call("upload_account_avatar", {{"bytes", std::vector<std::uint8_t>(524289, 7)}}).text,
              "avatar_too_large");
    // Covers all the calls above: each was answered locally, including the ones refused for the
    // picture's size.
    EXPECT_EQ(service.http().request_count(), 0u);
}

TEST_F(AccountTest, TheAccountRequestCarriesTheStoredTokenUnderTheBase) {
    start_signed_in([&](config::AppConfig& c) {
        // Two extra slashes at the end of the base must not reach the request, whose target is
        // expected to be "/api/me" and not "///api/me".
        c.recipe_library_url = service.base_url() + "//";
        c.device_token = service.token();
    });
    auto r = call("get_account");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value(), json({{"email", service.email()}, {"name", "Ada"}}));
    // The blanks around the name show that it is sent as typed, without trimming.
    service.http().on("PATCH", "/api/me", Reply::json(200, {{"name", " Ada "}}));
    ASSERT_TRUE(call("update_account_profile", {{"name", " Ada "}}).ok);
    // Leaving the name out is not the same as sending no member: the body then carries an explicit
    // null.
    ASSERT_TRUE(call("update_account_profile").ok);
    auto reqs = service.http().requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/api/me");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + service.token());
    EXPECT_FALSE(reqs[0].header("User-Agent"));
    EXPECT_EQ(reqs[1].body, R"({"name":" Ada "})");
    EXPECT_EQ(reqs[2].body, R"({"name":null})");
}

// The two commands report the same reply differently. get_account turns a rejected credential into
// "null" and names other failures by status alone, while update_account_profile passes on the
// service's error code and falls back to "http_" plus the status when there is none. A 403 coded
// "banned" thus gives "http_403" from one and "banned" from the other, and signs out in neither.
struct RejectionCase {
    const char* name;
    Reply reply;
    std::string get_account;     // its reply
    std::string update_profile;  // its reply
    bool signs_out;
};

TEST_F(AccountTest, OnlyA401OrAnExplicitUnauthorised403SignsOut) {
    const std::vector<RejectionCase> cases = {
        {"401 bare", Reply::text(401, "no"), "null", "http_401", true},
        {"401 coded", Reply::json(401, {{"error", "unauthorized"}}), "null", "unauthorized", true},
        {"403 unauthorised", Reply::json(403, {{"error", "unauthorized"}}), "null", "unauthorized",
         true},
        {"403 banned", Reply::json(403, {{"error", "banned"}}), "http_403", "banned", false},
        {"403 bare", Reply::text(403, "forbidden"), "http_403", "http_403", false},
        {"500 rate limited", Reply::json(500, {{"error", "rate_limited"}}), "http_500",
         "rate_limited", false},
        {"404", Reply::json(404, {{"error", "not_found"}}), "http_404", "not_found", false},
    };
    for (const auto& c : cases) {
        for (const char* command : {"get_account", "update_account_profile"}) {
            // Drops the previous round's events, as the count of settings_updated below is meant
            // for one command.
            app.clear();
            // Starting again puts back the token, email and secret that a rejection in the round
            // before has cleared.
            start_signed_in([](config::AppConfig& cfg) {
                cfg.onboarding_complete = true;
                cfg.provider_keys = {{"groq", "gsk-kept"}};
                cfg.sync_enabled = true;
            });
            service.http().on("GET", "/api/me", c.reply);
            service.http().on("PATCH", "/api/me", c.reply);
            auto r = call(command, {{"name", "n"}});
            const std::string expected =
                std::string(command) == "get_account" ? c.get_account : c.update_profile;
            EXPECT_EQ(r.text, expected) << c.name << " " << command;
            const auto saved = stored();
            // The three account values go together or stay together, so each is compared with the
            // same flag.
            EXPECT_EQ(!saved.device_token, c.signs_out) << c.name << " " << command;
            EXPECT_EQ(!saved.account_email, c.signs_out) << c.name;
            EXPECT_EQ(!saved.sync_encryption_secret, c.signs_out) << c.name;
            // A sign-out is announced once; a failure that keeps the account must not announce a
            // change that never happened.
            EXPECT_EQ(app.events("settings_updated").size(), c.signs_out ? 1u : 0u) << c.name;
            // Onboarding was complete: keys and sync stay.
            EXPECT_EQ(saved.provider_keys.size(), 1u) << c.name;
            EXPECT_TRUE(saved.sync_enabled) << c.name;
        }
    }
}

TEST_F(AccountTest, ASecondRejectionFindsNothingToClear) {
    start_signed_in();
    service.http().on("GET", "/api/me", Reply::text(401, ""));
    // Set up so that a request sent by mistake would be answered with a 401; the expected
    // "not_signed_in" shows that the command stopped before sending.
    service.http().on("DELETE", "/api/me/avatar", Reply::text(401, ""));
    EXPECT_EQ(call("get_account").text, "null");
    // Signed out now: no second request, nothing saved again.
    EXPECT_EQ(call("remove_account_avatar").text, "not_signed_in");
    EXPECT_EQ(app.events("settings_updated").size(), 1u);
}

struct AvatarCase {
    const char* name;
    Reply reply;
    std::string expected;  // "ok:" prefix for a data URL
};

TEST_F(AccountTest, ThePictureIsBoundedByItsDeclaredLengthAndTheRunningTotal) {
    // Swaps the type for one in mixed case with a parameter, so the accepted pictures also go
    // through the type's clean-up. The old header is erased first, otherwise the reply would carry
    // two Content-Type headers.
    auto webp = [](Reply r) {
        std::erase_if(r.headers, [](const auto& h) { return h.first == "Content-Type"; });
        return r.header("Content-Type", "IMAGE/WEBP; charset=binary");
    };
    std::vector<ReplyChunk> over;
    for (int i = 0; i < 9; ++i) over.push_back({bytes_of(65536), 0ms});  // 589,824 bytes
    std::vector<ReplyChunk> exact;
    // 8 * 65536 = 524288 bytes, exactly the limit, sent both with a declared length and chunked,
    // where the running total is the only measure.
    for (int i = 0; i < 8; ++i) exact.push_back({bytes_of(65536), 0ms});
    // The body is four bytes but the declared length is 600000. The expected "avatar_too_large"
    // can therefore come only from the header, not from counting what arrived.
    Reply declared = webp(Reply::text(200, "tiny", "image/webp"));
    declared.headers.clear();
    declared.header("Content-Type", "image/webp");
    declared.content_length = 600000;
    // Not having a picture (404 with "no_avatar") and being rejected (401) both read as "null",
    // while another failure gives the service's own code. The type is judged too: a small png is
    // refused although its size is fine.
    const std::vector<AvatarCase> cases = {
        {"exactly the limit", webp(Reply::stream(exact, false, "image/webp")), "ok:"},
        {"exactly the limit, chunked", webp(Reply::stream(exact, true, "image/webp")), "ok:"},
        {"one byte over", webp(Reply::text(200, bytes_of(524289), "image/webp")),
         "avatar_too_large"},
        {"declared 600000", declared, "avatar_too_large"},
        {"chunked, running total over", Reply::stream(over, true, "image/webp"),
         "avatar_too_large"},
        {"png", Reply::text(200, "abc", "image/png"), "invalid_avatar_content_type"},
        {"no picture", Reply::json(404, {{"error", "no_avatar"}}), "null"},
        {"service code", Reply::json(500, {{"error", "rate_limited"}}), "rate_limited"},
        {"rejected", Reply::text(401, ""), "null"},
    };
    for (const auto& c : cases) {
        // Signs in afresh for each case, so no case depends on what the one before did to the
        // account.
        start_signed_in();
        service.http().on("GET", "/api/me/avatar", c.reply);
        auto r = call("get_account_avatar");
        if (c.expected == "ok:") {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
            const std::string url = r.value().get<std::string>();
            EXPECT_TRUE(url.starts_with("data:image/webp;base64,d3d3")) << c.name;
            // Base64 turns each started group of three bytes into four characters: (524288 + 2) /
            // 3 = 174763 groups, times 4 is 699052 characters. With the 23 of the prefix the URL
            // is 699075 long, so a cut or padded picture would show.
            EXPECT_EQ(url.size(),
                      std::string("data:image/webp;base64,").size() + (524288 + 2) / 3 * 4)
                << c.name;
        } else {
            EXPECT_EQ(r.text, c.expected) << c.name;
        }
    }
}

TEST_F(AccountTest, TheUploadSendsTheBytesAsWebp) {
    start_signed_in();
    service.http().on("PUT", "/api/me/avatar", Reply::json(200, {{"avatar_url", "/a.webp"}}));
    service.http().on("DELETE", "/api/me/avatar", Reply::json(200, {{"removed", true}}));
    // The command takes the picture as an array of numbers. The zero and the 255 are there because
    // a conversion through C strings or text would lose or change them.
    auto up = call("upload_account_avatar", {{"bytes", {82, 73, 70, 70, 0, 255}}});
    ASSERT_TRUE(up.ok) << up.text;
    EXPECT_EQ(up.value(), json({{"avatar_url", "/a.webp"}}));
    EXPECT_EQ(call("remove_account_avatar").value(), json({{"removed", true}}));
    auto reqs = service.http().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("Content-Type"), "image/webp");
    // The explicit length 6 is needed: without it the expected string would end at the zero byte,
    // after "RIFF".
    EXPECT_EQ(reqs[0].body, std::string("RIFF\0\xff", 6));
    EXPECT_EQ(reqs[1].method, "DELETE");
}

TEST_F(AccountTest, TheCredentialGoesOnlyToHttpsOrThisHost) {
    // The account has a valid token here, so the refusals below come from the address: plain http
    // to a host that is not this machine.
    start_signed_in([](config::AppConfig& c) { c.recipe_library_url = "http://id.example.org"; });
    EXPECT_EQ(call("get_account").text, "insecure_account_service_url");
    EXPECT_EQ(call("get_account_avatar").text, "insecure_account_service_url");
    EXPECT_EQ(call("update_account_profile").text, "insecure_account_service_url");
    // Signing out still forgets the account here.
    auto out = call("sign_out");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_FALSE(stored().device_token);
    // The address is refused for the revoke as well, but sign_out turns that into a warning
    // instead of an error, since the local clearing does not depend on it.
    EXPECT_TRUE(
        logs.has(log::Level::Warn, "sign_out: token revoke failed (clearing locally anyway): "));
}

TEST_F(AccountTest, SignOutAgainstADeadPortStillSignsOutLocally) {
    start_signed_in([](config::AppConfig& c) {
        // Nothing listens on this port, so the revoke fails in transport and no reply comes back
        // at all.
        c.recipe_library_url = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    });
    auto r = call("sign_out");
    ASSERT_TRUE(r.ok) << r.text;
    // Exactly one warning: the failed revoke is reported once, not once per attempt.
    EXPECT_EQ(
        logs.count(log::Level::Warn, "sign_out: token revoke failed (clearing locally anyway): "),
        1u)
        << logs.dump();
    // sign_out replies with the settings as they are after the clearing. The const matters:
    // indexing a non-const json with a missing key inserts a null, and the is_null() checks would
    // then pass for members that were never sent.
    const json reply = r.value();
    EXPECT_TRUE(reply["device_token"].is_null());
    EXPECT_TRUE(reply["account_email"].is_null());
    EXPECT_TRUE(reply["sync_encryption_secret"].is_null());
    EXPECT_EQ(reply["beta_build"], true);  // this build is 1.0.0-beta.5
    EXPECT_EQ(reply["telemetry_forced"], true);
    EXPECT_EQ(reply["privacy"]["telemetry_enabled"], true);
    const auto saved = stored();
    // Joined with "or", so a single value left behind in the file is enough to fail.
    EXPECT_FALSE(saved.device_token || saved.account_email || saved.sync_encryption_secret);
    auto names = event_names();
    auto updated = std::find(names.begin(), names.end(), "settings_updated");
    auto out = std::find(names.begin(), names.end(), "account-signed-out");
    ASSERT_NE(out, names.end());
    // The settings are announced before the sign-out, so a listener to the second event finds the
    // new state. A missing settings_updated fails here too, because its iterator would be end(),
    // which is not before out.
    EXPECT_LT(updated, out);
    EXPECT_EQ(app.events("account-signed-out")[0].payload, json::object());
}

TEST_F(AccountTest, SignOutRevokesAndIgnoresTheReplysStatus) {
    // The leading blank belongs to the stored token. It is sent as stored, which gives two blanks
    // after "Bearer" in the header below.
    start_signed_in([](config::AppConfig& c) { c.device_token = " tok"; });
    // Any answer counts as a revoke that was delivered, even a 500. The warning is for a request
    // that could not be made, as with the dead port above.
    service.http().on("POST", "/api/device/logout", Reply::json(500, {{"error", "boom"}}));
    ASSERT_TRUE(call("sign_out").ok);
    bool revoked = false;
    // Searches by path instead of taking the first request, because the background usage event may
    // be among them at any position.
    for (const auto& r : service.http().requests()) {
        if (r.path != "/api/device/logout") continue;
        revoked = true;
        EXPECT_EQ(r.header("Authorization"), "Bearer  tok");  // untrimmed
    }
    EXPECT_TRUE(revoked);
    EXPECT_FALSE(logs.has(log::Level::Warn, "token revoke failed")) << logs.dump();
    EXPECT_FALSE(stored().device_token);
    // The usage event goes out in the background.
    EXPECT_TRUE(wait_until(
        [&] {
            // The path is compared first, so the body of an unrelated request is not parsed as
            // JSON.
            for (const auto& r : service.http().requests())
                if (r.path == "/api/analytics/ingest" &&
                    r.json()["event_name"] == "account_signed_out")
                    return true;
            return false;
        },
        30s));
}

TEST_F(AccountTest, SignOutWhileSignedOutSavesNothingButStillTells) {
    start_with();
    // Taken after the start, which may itself write the file, so the comparison below sees just
    // what sign_out does.
    const auto before = read_file(data.dir() / "config.json");
    auto r = call("sign_out");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(read_file(data.dir() / "config.json"), before);
    EXPECT_TRUE(app.events("settings_updated").empty());
    EXPECT_EQ(app.events("account-signed-out").size(), 1u);
    // Other requests, such as a usage event, may be there; without a token there is nothing to
    // revoke, so no logout may be.
    for (const auto& req : service.http().requests()) EXPECT_NE(req.path, "/api/device/logout");
}

TEST_F(AccountTest, SignOutDuringOnboardingTakesBackOnlyWhatSyncFilledIn) {
    // The merge time tells where the keys came from. With it set, they are taken to be sync's and
    // removed with the account; without it, they stay. The expected emptiness is therefore the
    // flag itself.
    for (bool merged : {false, true}) {
        start_signed_in([&](config::AppConfig& c) {
            c.onboarding_complete = false;
            // Signed in on the wizard's first step, agreements ticked.
            c.agreements_accepted = true;
            c.provider_keys = {{"openai", "sk-typed-or-synced"}};
            if (merged) c.sync_last_merged_keys_at = "2024-05-01T10:00:00+00:00";
            c.sync_enabled = c.sync_preference_set = true;
            c.hotkey = "Super+D";
        });
        ASSERT_TRUE(call("sign_out").ok);
        const auto saved = stored();
        // Without a merge the key was typed in by the user: it stays.
        EXPECT_EQ(saved.provider_keys.empty(), merged) << merged;
        // Both sync flags are taken back in either run, unlike a rejected credential after
        // onboarding, where sync stays on.
        EXPECT_FALSE(saved.sync_enabled || saved.sync_preference_set) << merged;
        EXPECT_FALSE(saved.sync_last_merged_keys_at) << merged;
        EXPECT_EQ(saved.hotkey, "Super+D");
        // The device's id is not part of the account and outlives the sign-out.
        EXPECT_TRUE(saved.sync_device_id);
    }
}

TEST_F(AccountTest, SkippingOnboardingKeepsEverySettingAndAnnounces) {
    start_with([](config::AppConfig& c) {
        c.onboarding_complete = false;
        c.hotkey = "Super+H";
    });
    // The second call finds onboarding already complete and still succeeds and announces, which is
    // why two events are expected.
    for (int i = 0; i < 2; ++i) {
        auto r = call("skip_onboarding_with_defaults");
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
    }
    EXPECT_EQ(app.events("settings_updated").size(), 2u);
    const auto saved = stored();
    EXPECT_TRUE(saved.onboarding_complete);
    // The name speaks of defaults, but a setting changed before the skip is kept and not reset.
    EXPECT_EQ(saved.hotkey, "Super+H");
}

}  // namespace
}  // namespace orvel::test
