/*
 * Gives account tests a running program whose service address points at the loopback peer, either
 * signed out or already holding a token. A test picks its settings through start_with or
 * start_signed_in, issues commands, then compares the replies with stored settings, events, logs
 * and recorded requests. The browser's part is played by reading the opened page's address from a
 * text file and asking the service for a code matching its challenge. The pending verifier lives
 * outside the fixture, so SetUp and TearDown both clear it.
 */
#pragma once
// The account commands through the dispatcher against a loopback account
// service, with a stand-in xdg-open on PATH that records the page the
// program asks the desktop to open.
#include <sys/stat.h>

#include <filesystem>

#include "commands/account.hpp"
#include "integration/commands/commands_fixture.hpp"
#include "peers/account_service.hpp"
#include "peers/log_capture.hpp"
#include "peers/peer_process.hpp"

namespace orvel::test {

class AccountTest : public CommandsTest {
protected:
    AccountService service;
    LogCapture logs;
    std::filesystem::path opened;  // one line per URL xdg-open was given

    void SetUp() override {
        CommandsTest::SetUp();
        commands::account::clear_pending_verifier();
        auto bin = env.make_dir("bin");
        opened = env.root() / "opened-urls.txt";
        write_file(bin / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\nexit 0\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.unset("COMPUTERNAME");
        // The blank in the name shows up in the page address as "test+host".
        env.set("HOSTNAME", "test host");
    }
    void TearDown() override {
        commands::account::clear_pending_verifier();
        CommandsTest::TearDown();
    }

    void start_with(const std::function<void(config::AppConfig&)>& edit = {}) {
        start([&](config::AppConfig& c) {
            c.recipe_library_url = service.base_url();
            c.onboarding_complete = true;
            // Runs last, so a test can override the address and the onboarding flag set above.
            if (edit) edit(c);
        });
    }
    void start_signed_in(const std::function<void(config::AppConfig&)>& edit = {}) {
        start_with([&](config::AppConfig& c) {
            c.device_token = service.token();
            c.account_email = service.email();
            c.sync_encryption_secret = "sync-secret";
            if (edit) edit(c);
        });
    }

    std::vector<std::string> opened_urls() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(opened)) return out;
        std::string text = read_file(opened);
        std::size_t at = 0;
        while (at < text.size()) {
            auto nl = text.find('\n', at);
            // Without a final newline the count is huge and substr stops at the end of the text.
            out.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    }

    // Returns the first match undecoded, so "+" and "%20" stay as they are. The "=" in the needle
    // keeps "fp" from matching "fpx=1".
    static std::string query_value(const std::string& url, const std::string& key) {
        const std::string needle = key + "=";
        auto q = url.find('?');
        if (q == std::string::npos) return {};
        std::size_t at = q + 1;
        while (at < url.size()) {
            auto amp = url.find('&', at);
            std::string pair = url.substr(at, amp - at);
            if (pair.starts_with(needle)) return pair.substr(needle.size());
            at = amp == std::string::npos ? url.size() : amp + 1;
        }
        return {};
    }

    // begin_sign_in, then the code the service hands out for the page opened.
    std::string begin_and_get_code() {
        const auto before = opened_urls().size();
        auto r = call("begin_sign_in");
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_TRUE(wait_until([&] { return opened_urls().size() > before; }, 30s));
        auto urls = opened_urls();
        // EXPECT_TRUE does not stop the helper, so a timeout must not reach back() on an empty
        // list.
        if (urls.size() <= before) return {};
        return service.issue_code(query_value(urls.back(), "challenge"));
    }

    std::size_t token_requests() const {
        std::size_t n = 0;
        for (const auto& r : const_cast<AccountService&>(service).http().requests())
            if (r.path == "/api/device/token") ++n;
        return n;
    }

    bool wait_for_event(const std::string& name, std::size_t count = 1) {
        // Counts since the last app.clear(), so a test waiting for a further event passes the
        // running total.
        return wait_until([&] { return app.events(name).size() >= count; }, 30s);
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : app.events()) names.push_back(e.name);
        return names;
    }
};

}  // namespace orvel::test
