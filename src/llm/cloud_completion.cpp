/*
 * Sends a prompt pair to the account service and turns its reply into the same PlainCompletion the
 * providers give. The address and credential are checked before anything is sent, then one request
 * goes out, and the reply passes the transport, status and decode steps in that order. A used-up
 * quota gets its own message; other failures go through the shared failure builders, which are
 * handed the credential as chat_completion.cpp hands them the key.
 */
#include "llm/cloud_completion.hpp"

#include "common/json_strict.hpp"
#include "common/text.hpp"
#include "config/settings_helpers.hpp"
#include "llm/llm_http.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {
namespace {

constexpr std::string_view kNeedsAccount =
    "Orvel Cloud needs the account service address and your account credential";

Result<PlainCompletion> decode_cloud_reply(std::string_view body) {
    return json_read::decode(body, [](const nlohmann::json& j) {
        json_read::expect_object(j);
        PlainCompletion out;
        out.text = std::string(text::trim(json_read::req_string(j, "text")));
        // A reply without the flag counts as complete.
        out.hit_length_limit = json_read::opt_bool(j, "truncated").value_or(false);
        return out;
    });
}

}  // namespace

runtime::Task<Result<PlainCompletion>> complete_plain_text_orvel_cloud(std::string base_url,
                                                                       std::string credential,
                                                                       std::string system_prompt,
                                                                       std::string user_message) {
    const std::string base = clean_base_url(base_url);
    const std::string bearer(text::trim(credential));
    // Tested before the https rule, so a blank address asks for the account details and does not
    // complain about https.
    if (base.empty() || bearer.empty()) co_return fail(std::string(kNeedsAccount));
    // The credential is readable on the way over plain http to another machine.
    if (!config::account_service_base(base)) {
        co_return fail(std::string("Orvel Cloud address must use https"));
    }

    // Keys sorted at every level, as the service expects.
    nlohmann::json body;
    body["max_tokens"] = kPlainMaxTokens;
    // Each inner list of string-first pairs becomes a JSON object, and the outer call makes the
    // list of messages an array.
    body["messages"] = nlohmann::json::array({{{"content", system_prompt}, {"role", "system"}},
                                              {{"content", user_message}, {"role", "user"}}});

    net::Request request = net::Request::post(base + "/api/ai/complete");
    request.add_header("Authorization", "Bearer " + bearer);
    request.set_json(body);
    auto pending = send_request(llm_http_client(), std::move(request));
    auto reply = co_await std::move(pending);
    if (!reply) co_return fail(transport_failure(reply.error(), bearer));
    if (!net::is_success(reply->status)) {
        // Both signs are needed: a 429 can also mean too many requests at once, and that one must
        // not tell the user to wait for next month.
        if (reply->status == 429 && reply->body.find("quota_exceeded") != std::string::npos) {
            co_return fail(std::string(kCloudQuotaMessage));
        }
        co_return fail(status_failure(reply->status, reply->body, bearer));
    }
    auto answer = decode_cloud_reply(reply->body);
    if (!answer) co_return fail(decode_failure(answer.error().message(), bearer));
    co_return std::move(*answer);
}

}  // namespace orvel::llm
