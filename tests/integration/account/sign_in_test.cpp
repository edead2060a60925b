// Browser sign-in against a loopback account service: the proof-key pair
// and the page, the callback URL's code, which deep links are taken up, the
// token exchange and its failures, and the first sign-in's sync decision.
#include <cctype>
#include <set>

#include "account_fixture.hpp"

namespace orvel::test {
namespace {

using commands::account::auth_code_from_deep_link;
using commands::account::pending_verifier;

// Accepts the base64url alphabet without "=" padding. An empty text passes, so callers check the
// length as well. The cast is needed because isalnum is undefined for negative char values.
bool url_safe(const std::string& text) {
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// 43 follows from 32 bytes: 256 bits at 6 per character fill 42 characters and leave 4 bits for
// one more, without padding. The challenge has the same length because a SHA-256 digest is also 32
// bytes.
TEST(AccountProofKey, VerifierAndChallengeAre43UrlSafeCharacters) {
    // The worked example of RFC 7636, appendix B.
    EXPECT_EQ(commands::account::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string v = commands::account::random_base64url_32();
        const std::string c = commands::account::pkce_challenge(v);
        EXPECT_EQ(v.size(), 43u) << v;
        EXPECT_EQ(c.size(), 43u) << c;
        EXPECT_TRUE(url_safe(v) && url_safe(c)) << v << " " << c;
        // insert reports false for a value already in the set, so a generator that repeats itself
        // within the 50 draws fails.
        EXPECT_TRUE(seen.insert(v).second);
        // The peer works out the challenge too, and the sign-in tests rely on both sides agreeing.
        EXPECT_EQ(c, AccountService::challenge_of(v));
    }
}

TEST(AccountDeepLink, TheCodeOfACallbackUrl) {
    // The scheme matches in any case and the host must be "auth", with or without a path. An empty
    // code is passed over for a later one: "code=&code=xyz" gives "xyz". Both "%20" and "+" decode
    // to a blank. "orvel:auth?code=abc" has no "//" and so no host, which makes it no callback.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"orvel://auth?code=abc", "abc"},
        {"orvel://auth/callback?code=abc", "abc"},
        {"ORVEL://auth?code=abc", "abc"},
        {"  orvel://auth?code=abc \n", "abc"},  // trimmed before parsing
        {"orvel://other?code=abc", std::nullopt},
        {"https://auth?code=abc", std::nullopt},
        {"orvel://auth?code=&code=xyz", "xyz"},
        {"orvel://auth?state=1&code=a%20b", "a b"},
        {"orvel://auth?code=a+b", "a b"},
        {"orvel://auth?code", std::nullopt},
        {"orvel://auth", std::nullopt},
        {"orvel:auth?code=abc", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [url, code] : cases) EXPECT_EQ(auth_code_from_deep_link(url), code) << url;
}

TEST(AccountPage, TheSignInPageAddress) {
    using commands::account::sign_in_page_url;
    // The base's own path is kept and its final slash is not doubled. The name is form-encoded, so
    // its blank becomes "+".
    EXPECT_EQ(sign_in_page_url("https://id.example.org/prefix/", "ch", "fp-1", "my host"),
              "https://id.example.org/prefix/auth/device?challenge=ch&fp=fp-1&name=my+host");
    // Several slashes at the end collapse into one, and without a name the parameter is left out
    // instead of being sent empty. Plain http is accepted here because the host is this machine.
    EXPECT_EQ(sign_in_page_url("http://127.0.0.1:9//", "c", "f", std::nullopt),
              "http://127.0.0.1:9/auth/device?challenge=c&fp=f");
    // "&", "=" and "/" are escaped; a bare "&" in a device name would otherwise start a new
    // parameter.
    EXPECT_EQ(sign_in_page_url("https://x.org", "c", "f", "a&b=c/d"),
              "https://x.org/auth/device?challenge=c&fp=f&name=a%26b%3Dc%2Fd");
    auto empty = sign_in_page_url("", "c", "f", std::nullopt);
    ASSERT_FALSE(empty);
    // Just the prefix is fixed; the text after it is detail that may vary.
    EXPECT_TRUE(empty.error().starts_with("bad_base_url: ")) << empty.error();
    // The code on that page buys the credential: no plain http across the network.
    EXPECT_EQ(sign_in_page_url("http://id.example.org", "c", "f", std::nullopt).error(),
              "insecure_account_service_url");
}

TEST_F(AccountTest, BeginSignInOpensThePageAndKeepsTheFingerprint) {
    start_with([&](config::AppConfig& c) {
        c.recipe_library_url = service.base_url() + "/prefix/";
        // With no id in the settings, the program has to make one. Its 36 characters are the text
        // form of a UUID: 32 digits and 4 hyphens.
        c.sync_device_id.reset();
    });
    env.set("COMPUTERNAME", "   ");  // blank: HOSTNAME is not consulted
    auto r = call("begin_sign_in");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    // The page is opened by another process, which may not have written its line when the command
    // replies, hence the wait.
    ASSERT_TRUE(wait_until([&] { return opened_urls().size() == 1; }, 30s));
    const auto fp = stored().sync_device_id;
    ASSERT_TRUE(fp);
    EXPECT_EQ(fp->size(), 36u);
    const std::string first = opened_urls()[0];
    EXPECT_TRUE(first.starts_with(service.base_url() + "/prefix/auth/device?challenge=")) << first;
    // The id shown to the service must be the one saved, or the token exchange would later name a
    // different device.
    EXPECT_EQ(query_value(first, "fp"), *fp);
    EXPECT_EQ(first.find("name="), std::string::npos) << first;
    const auto verifier = pending_verifier();
    ASSERT_TRUE(verifier);
    // The page carries the challenge alone; the verifier it was derived from stays in the program
    // until the exchange.
    EXPECT_EQ(query_value(first, "challenge"), AccountService::challenge_of(*verifier));

    // Unset differs from blank: now HOSTNAME is used and its "test host" appears in the second
    // page.
    env.unset("COMPUTERNAME");
    ASSERT_TRUE(call("begin_sign_in").ok);
    ASSERT_TRUE(wait_until([&] { return opened_urls().size() == 2; }, 30s));
    const std::string second = opened_urls()[1];
    EXPECT_EQ(query_value(second, "fp"), *fp);  // the same device
    EXPECT_EQ(query_value(second, "name"), "test+host");
    // A new sign-in gets a new verifier and so a new challenge, while the fingerprint stays with
    // the device.
    EXPECT_NE(query_value(second, "challenge"), query_value(first, "challenge"));
    EXPECT_EQ(stored().sync_device_id, fp);
}

TEST_F(AccountTest, BeginSignInRefusesUnusableBaseAddressesButKeepsTheVerifier) {
    for (const auto& [base, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"", "bad_base_url: "}, {"http://id.example.org", "insecure_account_service_url"}}) {
        // Without this the verifier left by the first round would satisfy the check below in the
        // second.
        commands::account::clear_pending_verifier();
        start_with([&](config::AppConfig& c) { c.recipe_library_url = base; });
        auto r = call("begin_sign_in");
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.text.starts_with(prefix)) << r.text;
        // The verifier is set before the address is judged, so it is pending even though no page
        // was opened.
        EXPECT_TRUE(pending_verifier()) << base;
        EXPECT_TRUE(opened_urls().empty());
    }
}

TEST_F(AccountTest, OnlyTheCodeOfThePendingSignInIsTakenUpOnce) {
    start_with();
    // No sign-in pending: nothing is sent.
    commands::account::handle_opened_urls(app, {"orvel://auth?code=code-99"});
    // handle_opened_urls returns nothing to the caller; its outcome is seen in the events.
    ASSERT_TRUE(wait_for_event("account-sign-in-failed"));
    EXPECT_EQ(app.events("account-sign-in-failed")[0].payload,
              json({{"error", "no_pending_sign_in"}}));
    EXPECT_EQ(token_requests(), 0u);
    EXPECT_TRUE(logs.has(log::Level::Warn, "Deep-link sign-in failed: no_pending_sign_in"));

    // A code the service issued for another sign-in's challenge.
    const std::string mine = begin_and_get_code();
    // The service ties a code to the challenge it was issued for. This challenge comes from a
    // fresh random verifier that the program does not hold, so the exchange is sent but cannot
    // match.
    const std::string foreign =
        service.issue_code(AccountService::challenge_of(commands::account::random_base64url_32()));
    commands::account::handle_opened_urls(app, {"orvel://auth?code=" + foreign});
    ASSERT_TRUE(wait_for_event("account-sign-in-failed", 2));
    EXPECT_EQ(app.events("account-sign-in-failed")[1].payload,
              json({{"error", "verifier_mismatch"}}));
    EXPECT_FALSE(live().device_token);
    // A mismatch must not use up the pending sign-in, otherwise a stray link could end it and the
    // right code below would fail.
    EXPECT_TRUE(pending_verifier());

    // The right code, handed over twice (a link without a code is ignored).
    const std::string link = "orvel://auth?code=" + mine;
    // The link appears twice in one call. The first one finishes the sign-in and clears the
    // verifier, so the second must not lead to another token request.
    commands::account::handle_opened_urls(app, {link, "orvel://auth?x=1", link});
    ASSERT_TRUE(wait_for_event("account-signed-in"));
    EXPECT_EQ(token_requests(), 2u);  // the foreign one and this one
    EXPECT_EQ(live().device_token, service.token());
    EXPECT_FALSE(pending_verifier());

    // Stale: the same link after the sign-in finished sends nothing.
    commands::account::handle_opened_urls(app, {link});
    // The third failure in all: the two before are the link without a sign-in and the foreign
    // code.
    ASSERT_TRUE(wait_for_event("account-sign-in-failed", 3));
    EXPECT_EQ(app.events("account-sign-in-failed")[2].payload,
              json({{"error", "no_pending_sign_in"}}));
    EXPECT_EQ(token_requests(), 2u);
    EXPECT_EQ(app.events("account-signed-in").size(), 1u);
}

TEST_F(AccountTest, ANewerSignInMakesTheEarlierPagesCodeFail) {
    start_with();
    // Both codes are issued before either is used. The second begin_sign_in replaces the verifier,
    // so the first code belongs to a challenge the program can no longer prove.
    const std::string first = begin_and_get_code();
    const std::string second = begin_and_get_code();
    auto r1 = call("complete_sign_in", {{"code", first}});
    EXPECT_EQ(r1.text, "verifier_mismatch");
    // The blanks and the tab show that a code is trimmed before it is sent.
    auto r2 = call("complete_sign_in", {{"code", "  " + second + "\t"}});
    EXPECT_TRUE(r2.ok) << r2.text;
    auto again = call("complete_sign_in", {{"code", second}});
    EXPECT_EQ(again.text, "no_pending_sign_in");
    // The third attempt adds nothing: with the verifier cleared by the success it is refused
    // before a request is made.
    EXPECT_EQ(token_requests(), 2u);
}

// "Open sign-in again" while the first code is being exchanged: the token
// the service already gave is kept, and the newer sign-in stays pending.
TEST_F(AccountTest, ASignInOpenedAgainDuringTheExchangeKeepsTheTokenAlreadyGiven) {
    start_with();
    const std::string code = begin_and_get_code();
    // Keeps the token reply back, so the next sign-in is sure to begin while the exchange is still
    // under way.
    service.hold_token_replies();
    // A failing ASSERT leaves the test at once, and the destructor then still lets the held reply
    // go. On the normal path the release happens twice, so a repeated call has to be harmless.
    struct Release {
        AccountService& service;
        ~Release() { service.release_token_replies(); }
    } release{service};
    // Sent without waiting for the reply, because the reply cannot come until the token is
    // released further down.
    auto exchange = send("complete_sign_in", {{"code", code}});
    ASSERT_TRUE(service.wait_for_held_token(30s));
    ASSERT_TRUE(call("begin_sign_in").ok);
    const auto newer = pending_verifier();
    service.release_token_replies();
    auto done = wait(exchange);
    EXPECT_TRUE(done.ok) << done.text;
    EXPECT_EQ(live().device_token, service.token());
    EXPECT_EQ(live().account_email, service.email());
    EXPECT_EQ(stored().device_token, service.token());
    EXPECT_EQ(app.events("account-signed-in").size(), 1u);
    EXPECT_TRUE(app.events("account-sign-in-failed").empty());
    // Finishing the older exchange may clear only the verifier it used itself. Clearing whatever
    // is pending would make the page just opened useless.
    EXPECT_EQ(pending_verifier(), newer);
}

// The trailing ": " marks a prefix, because what follows it is the parser's own wording.
struct ExchangeCase {
    const char* name;
    Reply reply;
    std::string expected;  // exact, or a prefix when ending in ": "
};

TEST_F(AccountTest, FailedExchangesKeepTheVerifierAndTheStoredAccount) {
    // A refused exchange gives the service's code if the body is JSON with a text "error", else
    // the status: {"error": 42} with 502 becomes "http_502". A 200 that lacks the user or the
    // email, or names the token twice, is "parse_failed". The doubled token is written as raw text
    // because a json object cannot hold the same key twice.
    const std::vector<ExchangeCase> cases = {
        {"code expired", Reply::json(400, {{"error", "code_expired"}}), "code_expired"},
        {"401 with a code", Reply::json(401, {{"error", "unauthorized"}}), "unauthorized"},
        {"html page", Reply::text(500, "<html>oops</html>", "text/html"), "http_500"},
        {"error not a string", Reply::json(502, {{"error", 42}}), "http_502"},
        {"no user", Reply::json(200, {{"token", "t"}}), "parse_failed: "},
        {"user without email", Reply::json(200, {{"token", "t"}, {"user", json::object()}}),
         "parse_failed: "},
        {"token twice",
         Reply::text(200, R"({"token":"a","token":"b","user":{"email":"e"}})", "application/json"),
         "parse_failed: "},
        {"empty body", Reply::text(200, "", "application/json"), "parse_failed: "},
    };
    // An email different from the service's own makes it visible if a failed exchange overwrites
    // the stored account.
    start_signed_in([](config::AppConfig& c) { c.account_email = "old@example.org"; });
    // One code serves all the cases: the replies are fixed ones and the verifier is expected to
    // survive each failure.
    const std::string code = begin_and_get_code();
    const auto verifier = pending_verifier();
    for (const auto& c : cases) {
        service.http().on("POST", "/api/device/token", c.reply);
        auto r = call("complete_sign_in", {{"code", code}});
        EXPECT_FALSE(r.ok) << c.name;
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(r.text.starts_with(c.expected)) << c.name << ": " << r.text;
        else
            EXPECT_EQ(r.text, c.expected) << c.name;
        EXPECT_EQ(pending_verifier(), verifier) << c.name;
        EXPECT_EQ(live().device_token, service.token()) << c.name;
        EXPECT_EQ(live().account_email, "old@example.org") << c.name;
        ASSERT_FALSE(app.events("account-sign-in-failed").empty());
        // The event carries the same text as the command's reply, so both ways of learning of the
        // failure agree.
        EXPECT_EQ(app.events("account-sign-in-failed").back().payload, json({{"error", r.text}}));
    }
    // Nobody listening: a transport failure, the verifier still pending.
    start_with([](config::AppConfig& c) {
        c.recipe_library_url = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    });
    auto dead = call("complete_sign_in", {{"code", code}});
    EXPECT_TRUE(dead.text.starts_with("network_error: ")) << dead.text;
    // The program was started again with other settings in between, and the verifier outlived that
    // too.
    EXPECT_EQ(pending_verifier(), verifier);
    // The address still leads nowhere, so "empty_code" instead of a network error shows that a
    // blank code is refused before a request is tried.
    EXPECT_EQ(call("complete_sign_in", {{"code", "   "}}).text, "empty_code");
}

TEST_F(AccountTest, TheTokenRequestCarriesCodeFingerprintAndVerifierInOrder) {
    // A fixed fingerprint lets the body below be compared as a whole text, which also fixes the
    // order of its members.
    start_with(
        [](config::AppConfig& c) { c.sync_device_id = "5b0c7a52-0000-4000-8000-00000000000a"; });
    const std::string code = begin_and_get_code();
    // Copied before the exchange, since a successful one clears it.
    const std::string verifier = *pending_verifier();
    ASSERT_TRUE(call("complete_sign_in", {{"code", code}}).ok);
    for (const auto& r : service.http().requests()) {
        if (r.path != "/api/device/token") continue;
        EXPECT_EQ(
            r.body,
            R"({"code":")" + code +
                R"(","device_fingerprint":"5b0c7a52-0000-4000-8000-00000000000a","verifier":")" +
                verifier + R"("})");
        // The exchange is what yields the token, so it is proven by code and verifier and carries
        // no credential of its own.
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_FALSE(r.header("User-Agent"));
    }
}

TEST_F(AccountTest, AFirstSignInWithSyncedDataAsksBeforeSignedIn) {
    // Both flags off means that the user has not decided about sync yet, which is what makes this
    // a first sign-in.
    start_with([](config::AppConfig& c) { c.sync_enabled = c.sync_preference_set = false; });
    service.set_has_synced_data(true);
    ASSERT_TRUE(call("complete_sign_in", {{"code", begin_and_get_code()}}).ok);
    ASSERT_TRUE(wait_for_event("account-signed-in"));
    auto names = event_names();
    auto restore = std::find(names.begin(), names.end(), "sync-restore-needed");
    auto signed_in = std::find(names.begin(), names.end(), "account-signed-in");
    ASSERT_NE(restore, names.end());
    // The question about restoring has to come before the news of the sign-in, so a listener to
    // the latter already knows that a decision is open.
    EXPECT_LT(restore, signed_in);
    // The token first, announced; then the sync secret, announced again.
    auto updated = std::find(names.begin(), names.end(), "settings_updated");
    EXPECT_LT(updated, restore);
    EXPECT_EQ(app.events("account-signed-in")[0].payload, json({{"email", service.email()}}));
    EXPECT_EQ(app.events("sync-restore-needed")[0].payload, json::object());
    const auto saved = stored();
    // With data already on the service, sync waits for the user's answer instead of being switched
    // on.
    EXPECT_FALSE(saved.sync_enabled);
    EXPECT_EQ(saved.device_token, service.token());
    EXPECT_EQ(saved.account_email, service.email());
    EXPECT_EQ(saved.sync_encryption_secret, "sync-secret-55e1");
    EXPECT_TRUE(logs.has(log::Level::Info, "Account sign-in complete"));
}

TEST_F(AccountTest, AFirstSignInSwitchesSyncOnAlsoWhenTheProbeFails) {
    // The order of the rounds matters: logs are not cleared in between, so a warning from a
    // failing first round would still be found in the second.
    for (bool probe_fails : {false, true}) {
        commands::account::clear_pending_verifier();
        app.clear();
        start_with([](config::AppConfig& c) { c.sync_enabled = c.sync_preference_set = false; });
        // An empty optional leaves the summary to the service's normal answer; the other round
        // replaces it with a 500.
        service.set_summary_reply(probe_fails ? std::optional(Reply::json(500, {})) : std::nullopt);
        ASSERT_TRUE(call("complete_sign_in", {{"code", begin_and_get_code()}}).ok);
        EXPECT_TRUE(app.events("sync-restore-needed").empty());
        EXPECT_TRUE(stored().sync_enabled) << probe_fails;
        // Saved along with the switch, so the next sign-in is no longer a first one and does not
        // decide again.
        EXPECT_TRUE(stored().sync_preference_set) << probe_fails;
        EXPECT_EQ(logs.has(log::Level::Warn, "sync: summary probe failed ("), probe_fails);
        EXPECT_TRUE(logs.has(log::Level::Info, "Sync auto-enabled after first eligible sign-in"));
    }
    // A later sign-in leaves the user's choice alone.
    commands::account::clear_pending_verifier();
    start_with([](config::AppConfig& c) {
        c.sync_enabled = false;
        // The user has decided, and decided against sync. The same service that led to switching
        // on above must now change nothing.
        c.sync_preference_set = true;
    });
    ASSERT_TRUE(call("complete_sign_in", {{"code", begin_and_get_code()}}).ok);
    EXPECT_FALSE(stored().sync_enabled);
}

TEST_F(AccountTest, TheDeviceTokenStaysSecret) {
    start_with();
    ASSERT_TRUE(call("complete_sign_in", {{"code", begin_and_get_code()}}).ok);
    ASSERT_TRUE(wait_for_event("account-signed-in"));
    struct stat st {};
    ASSERT_EQ(::stat((data.dir() / "config.json").c_str(), &st), 0);
    // The file holds the token, so its owner alone may read or write it. The mask drops the file
    // type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // Confirms that the value searched for below is the one really in use.
    EXPECT_EQ(stored().device_token, service.token());
    for (const auto& e : app.events())
        EXPECT_EQ(e.payload.dump().find(service.token()), std::string::npos) << e.name;
    EXPECT_EQ(logs.dump().find(service.token()), std::string::npos) << logs.dump();
    auto settings = call("get_settings");
    ASSERT_TRUE(settings.ok);
    // The raw text of the reply is searched, so the token is found under whatever member it might
    // appear.
    EXPECT_EQ(settings.text.find(service.token()), std::string::npos);
}

// A token reply that also hands out the sync data endpoints' credential
// stores it (trimmed), kept secret like the device token. A reply without
// one keeps a credential set earlier only for the same account: another
// account never syncs with the one before it.
TEST_F(AccountTest, TheSignInStoresTheSyncCredentialTheServiceHandsOut) {
    // An empty "after" means the earlier credential must be gone, not merely unchanged. A blank
    // grant counts as none, so "   " keeps "acct-old" for the same email and clears it for
    // another. With no email stored, the account cannot be shown to be the same, and the
    // credential is cleared as well.
    struct Case {
        std::optional<std::string> granted;
        std::optional<std::string> before;
        std::optional<std::string> email_before;
        std::optional<std::string> after;
    };
    const std::string same = service.email();
    const Case cases[] = {
        {" acct-cred-31d7\n", std::nullopt, std::nullopt, "acct-cred-31d7"},
        {"acct-new", "acct-old", "grace@example.org", "acct-new"},
        {std::nullopt, "acct-old", same, "acct-old"},
        {"   ", "acct-old", same, "acct-old"},
        {std::nullopt, "acct-old", "grace@example.org", std::nullopt},
        {"   ", "acct-old", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the grant and the earlier email in a failure's message, as the rows have no name
        // of their own.
        SCOPED_TRACE(c.granted.value_or("(none)") + " after " + c.email_before.value_or("(none)"));
        commands::account::clear_pending_verifier();
        // Events are judged per row, and a row's credential must not be looked for in the events
        // of another.
        app.clear();
        start_with([&](config::AppConfig& r) {
            r.account_token = c.before;
            r.account_email = c.email_before;
        });
        service.set_account_token_grant(c.granted);
        auto r = call("complete_sign_in", {{"code", begin_and_get_code()}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(stored().account_token, c.after);
        EXPECT_EQ(stored().device_token, service.token());
        // Nothing is stored in these rows, so there is no text to search for, and c.after must not
        // be dereferenced.
        if (!c.after) continue;
        for (const auto& e : app.events())
            EXPECT_EQ(e.payload.dump().find(*c.after), std::string::npos) << e.name;
        EXPECT_EQ(logs.dump().find(*c.after), std::string::npos);
    }
    // A credential that is not text makes the reply unreadable, as any
    // member of the wrong kind does.
    commands::account::clear_pending_verifier();
    start_with();
    service.http().on(
        "POST", "/api/device/token",
        Reply::json(200, {{"token", "t"}, {"user", {{"email", "a@b.c"}}}, {"account_token", 5}}));
    // The code is dropped on purpose. The call is made for its pending verifier, without which the
    // exchange below would stop at "no_pending_sign_in"; the fixed reply is the same for any code.
    begin_and_get_code();
    const auto before = stored();
    auto bad = call("complete_sign_in", {{"code", "code-x"}});
    EXPECT_TRUE(bad.text.starts_with("parse_failed: ")) << bad.text;
    // The reply did contain a readable token, "t". Nothing of it may be saved when another member
    // cannot be read, so both credentials are compared with their state before.
    EXPECT_EQ(stored().device_token, before.device_token);
    EXPECT_EQ(stored().account_token, before.account_token);
}

TEST_F(AccountTest, NoCodeGoesToAPlainHttpServiceAcrossTheNetwork) {
    start_with();
    // The code is fetched while the address is still the loopback one, because begin_sign_in would
    // open no page for the address set next.
    const std::string code = begin_and_get_code();
    start_with([](config::AppConfig& c) { c.recipe_library_url = "http://id.example.org"; });
    EXPECT_EQ(call("complete_sign_in", {{"code", code}}).text, "insecure_account_service_url");
    // The refusal comes before the verifier is used up, so the sign-in is still pending
    // afterwards.
    EXPECT_TRUE(pending_verifier());
}

}  // namespace
}  // namespace orvel::test
