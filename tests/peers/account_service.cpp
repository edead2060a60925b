/*
 * Answers the sign-in, profile, sync and usage requests of the program under test from handlers
 * registered on an HttpServer. A code issued for a challenge is spent by the token request, which
 * must bring the matching verifier; the profile and sync-secret paths then want that token as a
 * bearer header. Handlers run on the server's side while the test changes settings, so the shared
 * settings are guarded by mutex_, and the codes have a lock of their own.
 */
#include "peers/account_service.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>

#include "common/base64.hpp"

namespace orvel::test {

AccountService::AccountService() {
    server_.on("POST", "/api/device/token", [this](const ReceivedRequest& r) {
        nlohmann::json grant = {{"token", token()}, {"user", {{"email", email()}}}};
        {
            std::lock_guard lock(mutex_);
            if (account_token_grant_) grant["account_token"] = *account_token_grant_;
        }
        Reply reply = codes_.exchange(r, grant);
        // Only an accepted code waits at the gate; errors go out at once.
        if (reply.status == 200) {
            std::unique_lock lock(mutex_);
            ++tokens_waiting_;
            // Wakes wait_for_held_token(). The wait below gives up the mutex, so the test can get
            // in to release the reply. When nothing is held the wait returns without unlocking,
            // and the raised count is never seen outside.
            gate_.notify_all();
            gate_.wait(lock, [&] { return !hold_tokens_; });
            --tokens_waiting_;
        }
        return reply;
    });
    server_.on("GET", "/api/me/sync-secret", [this](const ReceivedRequest& r) {
        if (!authorised(r)) return Reply::json(401, {{"error", "unauthorized"}});
        return Reply::json(200, {{"secret", "sync-secret-55e1"}});
    });
    server_.on("GET", "/api/sync/summary", [this](const ReceivedRequest& r) {
        std::lock_guard lock(mutex_);
        // A set reply wins over the token check, so it also goes to requests without a token.
        if (summary_reply_) return *summary_reply_;
        if (!authorised(r)) return Reply::json(401, {{"error", "unauthorized"}});
        return Reply::json(200, {{"has_data", has_data_}, {"buckets", nlohmann::json::object()}});
    });
    server_.on("GET", "/api/me", [this](const ReceivedRequest& r) {
        if (!authorised(r)) return Reply::json(401, {{"error", "unauthorized"}});
        return Reply::json(200, {{"email", email()}, {"name", "Ada"}});
    });
    server_.on("POST", "/api/device/logout", Reply::json(200, {{"ok", true}}));
    server_.on("POST", "/api/analytics/ingest", [](const ReceivedRequest& r) {
        return allow_origin(Reply::json(200, {{"ok", true}}), r);
    });
    answer_cross_origin(server_, "/api/analytics/ingest");
}

void answer_cross_origin(HttpServer& server, const std::string& path) {
    // Browsers send this preflight before a cross-origin post with a JSON content type, and drop
    // the post if the answer doesn't allow that header.
    server.on("OPTIONS", path, [](const ReceivedRequest& r) {
        Reply reply = Reply::text(204, "");
        reply.header("Access-Control-Allow-Methods", "GET, POST")
            .header("Access-Control-Allow-Headers", "content-type")
            .header("Access-Control-Max-Age", "60");
        return allow_origin(std::move(reply), r);
    });
}

Reply allow_origin(Reply reply, const ReceivedRequest& request) {
    // Echoes the caller's origin, or "*" when the request names none.
    reply.header("Access-Control-Allow-Origin", request.header("Origin").value_or("*"));
    return reply;
}

std::string SignInCodes::challenge_of(std::string_view verifier) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
    // The 32-byte digest becomes 44 base64 characters, the last one "="; 43 remain once the
    // padding is gone.
    std::string text = base64_encode(std::span<const std::uint8_t>(digest.data(), size));
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

std::string SignInCodes::issue(const std::string& challenge) {
    std::lock_guard lock(mutex_);
    // The counter only goes up, so codes run "code-1", "code-2" and none is issued twice.
    std::string code = "code-" + std::to_string(next_code_++);
    codes_[code] = Code{challenge, false};
    return code;
}

bool AccountService::authorised(const ReceivedRequest& request) const {
    // A missing header compares unequal to the string, so it is refused like a wrong token.
    return request.header("Authorization") == "Bearer " + token();
}

Reply SignInCodes::exchange(const ReceivedRequest& request, const nlohmann::json& grant) {
    const auto body = request.json();
    // Each key is checked before it is read, because operator[] on a const json object must not be
    // given a missing key.
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string() ||
        !body.contains("verifier") || !body["verifier"].is_string())
        return Reply::json(400, {{"error", "empty_code"}});
    // Held from lookup to marking, so two requests at once can't both spend the same code.
    std::lock_guard lock(mutex_);
    auto it = codes_.find(body["code"].get<std::string>());
    if (it == codes_.end()) return Reply::json(400, {{"error", "invalid_code"}});
    if (it->second.used) return Reply::json(400, {{"error", "code_used"}});
    // A wrong verifier leaves the code unspent; the right one may still follow.
    if (challenge_of(body["verifier"].get<std::string>()) != it->second.challenge)
        return Reply::json(400, {{"error", "verifier_mismatch"}});
    // The entry stays in the map so that a second use is told apart from an unknown code.
    it->second.used = true;
    return Reply::json(200, grant);
}

}  // namespace orvel::test
