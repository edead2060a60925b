#pragma once
// A stand-in for the maker's account service on a loopback port: it hands
// out one-time sign-in codes bound to a proof-key challenge, exchanges them
// for a device token only with the matching verifier, and answers the
// profile, sync-secret, summary, logout and usage-event paths. Every
// request stays recorded in the underlying HttpServer.
//
//   test::AccountService service;
//   std::string code = service.issue_code(challenge_from_the_page);
//   ... the program posts code + verifier to /api/device/token ...
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "peers/http_server.hpp"

namespace orvel::test {

// One-time sign-in codes bound to the proof-key challenge of the page they
// were issued for, and the token exchange that spends them. Shared by the
// stand-ins that sign a device in.
class SignInCodes {
public:
    std::string issue(const std::string& challenge);
    // The reply to POST /api/device/token: `grant` once the code and the
    // verifier check out, the service's error otherwise.
    Reply exchange(const ReceivedRequest& request, const nlohmann::json& grant);
    // URL-safe base64 (no padding) of the SHA-256 of the text.
    static std::string challenge_of(std::string_view verifier);

private:
    struct Code {
        std::string challenge;
        bool used = false;
    };
    std::mutex mutex_;
    std::map<std::string, Code> codes_;
    int next_code_ = 1;
};

// Lets a page of the program's web views read the replies (the usage-event
// post and the logo requests are cross-origin for it).
void answer_cross_origin(HttpServer& server, const std::string& path);
Reply allow_origin(Reply reply, const ReceivedRequest& request);

class AccountService {
public:
    AccountService();

    HttpServer& http() { return server_; }
    std::string base_url() const { return server_.base_url(); }

    // A fresh code for the page opened with this challenge.
    std::string issue_code(const std::string& challenge) { return codes_.issue(challenge); }
    // What the service answers a token request with once the code checks out.
    std::string token() const { return "device-token-7f3a9c"; }
    std::string email() const { return "ada@example.org"; }
    void set_has_synced_data(bool has) {
        std::lock_guard lock(mutex_);
        has_data_ = has;
    }
    // The sync data endpoints' credential the token reply also hands out
    // ("account_token"); none by default.
    void set_account_token_grant(std::optional<std::string> credential) {
        std::lock_guard lock(mutex_);
        account_token_grant_ = std::move(credential);
    }
    // Replaces the summary path's answer (a failure, a slow reply).
    void set_summary_reply(std::optional<Reply> reply) {
        std::lock_guard lock(mutex_);
        summary_reply_ = std::move(reply);
    }

    // While held, an accepted code's token reply waits until it is released
    // (the code is already used up by then).
    void hold_token_replies() {
        std::lock_guard lock(mutex_);
        hold_tokens_ = true;
    }
    void release_token_replies() {
        std::lock_guard lock(mutex_);
        hold_tokens_ = false;
        gate_.notify_all();
    }
    // Waits up to `limit` until a token reply is held back.
    bool wait_for_held_token(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return gate_.wait_for(lock, limit, [&] { return tokens_waiting_ > 0; });
    }

    static std::string challenge_of(std::string_view verifier) {
        return SignInCodes::challenge_of(verifier);
    }

private:
    bool authorised(const ReceivedRequest& request) const;

    mutable std::mutex mutex_;
    SignInCodes codes_;
    std::optional<std::string> account_token_grant_;
    bool has_data_ = false;
    std::optional<Reply> summary_reply_;
    std::condition_variable gate_;
    bool hold_tokens_ = false;
    int tokens_waiting_ = 0;
    // Last, so it is destroyed first: its thread may still be answering a
    // request (the program's background posts) with the state above.
    HttpServer server_;
};

}  // namespace orvel::test
