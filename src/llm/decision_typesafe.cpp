/*
 * Carries a decide request over HTTP and reads the typed answers out of the reply.
 * post_json_timeout does the sending through the two functions of DecideTransport, so the retry
 * logic runs unchanged on the real client or on substitutes. parse_response is a separate step on
 * the returned text and tolerates odd single answers, failing only when the reply as a whole is
 * unusable. The default transport shares one client across the process.
 */
#include "llm/decision_typesafe.hpp"

#include "llm/llm_http.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm::decision {
namespace {

// Counts the first try as well, so there are at most two pauses: 200 ms and 400 ms.
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kFirstBackOff{200};

}  // namespace

net::ClientOptions decide_client_options(std::chrono::milliseconds idle_limit) {
    net::ClientOptions options;
    options.timeout = std::chrono::milliseconds(4000);
    options.connect_timeout = std::chrono::milliseconds(2500);
    options.user_agent = product_user_agent();
    // Each call makes a new pool, so connections are reused only by requests that go through the
    // same client.
    options.pool = std::make_shared<net::ConnectionPool>(idle_limit);
    return options;
}

const net::HttpClient& decide_http_client() {
    static const net::HttpClient client = [] {
        auto built = net::HttpClient::create(decide_client_options());
        return built ? *built
                     : net::HttpClient(net::ClientOptions{.timeout = std::nullopt,
                                                          .connect_timeout = std::nullopt});
    }();
    return client;
}

DecideTransport default_decide_transport() {
    DecideTransport t;
    t.send = [](net::Request request) {
        return send_request(decide_http_client(), std::move(request));
    };
    t.pause = [](std::chrono::milliseconds d) {
        const std::chrono::steady_clock::duration wait = d;
        return runtime::sleep_for(wait);
    };
    return t;
}

runtime::Task<Result<std::string>> post_json_timeout(DecideTransport transport, DecideTarget target,
                                                     nlohmann::json body,
                                                     std::chrono::milliseconds timeout) {
    std::chrono::milliseconds back_off = kFirstBackOff;
    for (int attempt = 1;; ++attempt) {
        // Built anew for each attempt because send takes the request over. The target and the body
        // stay whole in this coroutine for the next round.
        net::Request request = net::Request::post(target.endpoint);
        // Our client never logs headers, so the bearer needs no extra marking.
        request.add_header("Authorization", "Bearer " + target.bearer);
        request.add_header("cf-aig-collect-log-payload", "false");
        if (!target.device_token.empty()) {
            request.add_header("x-orvel-device-token", target.device_token);
        }
        request.set_json(body);
        request.timeout = timeout;
        auto pending = transport.send(std::move(request));
        auto reply = co_await std::move(pending);
        if (!reply) co_return fail(transport_failure(reply.error(), target.bearer));
        const int status = reply->status;
        // On the third attempt this test fails and the status is reported as an error below. With
        // a limit of 3000 ms per attempt, the worst case is about 9.6 s: three slow replies plus
        // 600 ms of pauses.
        if ((status == 429 || status == 529) && attempt < kAttempts) {
            auto wait = transport.pause(back_off);
            co_await std::move(wait);
            back_off *= 2;
            continue;
        }
        if (net::is_success(status)) co_return reply->text();
        co_return fail("decide status " + status_with_reason(status));
    }
}

Result<ParsedAnswers> parse_response(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());  // the reader's own description of the fault
    }
    ParsedAnswers out;
    const auto model = doc.is_object() ? doc.find("model") : doc.end();
    // The model name is only informative, so a missing or non-string one becomes "unknown" and
    // does not fail the reply.
    out.model = doc.is_object() && model != doc.end() && model->is_string()
                    ? model->get<std::string>()
                    : std::string("unknown");
    if (!doc.is_object()) return fail("missing answers");
    const auto answers = doc.find("answers");
    if (answers == doc.end() || !answers->is_object()) return fail("missing answers");

    for (const auto& [id, answer] : answers->items()) {
        enum class Kind { Noul, Choice, Skip } kind = Kind::Skip;
        const auto type = answer.is_object() ? answer.find("type") : answer.end();
        // A non-empty type string decides alone: {"type":"rank","noul":0.9} is skipped although it
        // holds a number. Without one, the shape of the answer decides below.
        if (answer.is_object() && type != answer.end() && type->is_string() &&
            !type->get_ref<const std::string&>().empty()) {
            const auto& t = type->get_ref<const std::string&>();
            kind = t == "choice" ? Kind::Choice : t == "noul" ? Kind::Noul : Kind::Skip;
        } else if (answer.is_number() || (answer.is_object() && answer.contains("noul"))) {
            // A bare number is accepted too, so "has_filler": 0.1 is stored as 0.1. An untyped
            // object with both keys is read as noul, since that is tested first.
            kind = Kind::Noul;
        } else if (answer.is_object() && answer.contains("choice")) {
            kind = Kind::Choice;
        }
        if (kind == Kind::Noul) {
            const nlohmann::json* number = nullptr;
            if (answer.is_object()) {
                auto it = answer.find("noul");
                if (it != answer.end() && it->is_number()) number = &*it;
            } else if (answer.is_number()) {
                number = &answer;
            }
            // Without a number the id stays out of the map, and the reader of the answers applies
            // its own fallback.
            if (number) out.noul[id] = number->get<double>();
        } else if (kind == Kind::Choice && answer.is_object()) {
            ChoiceAnswer c;
            auto choice = answer.find("choice");
            if (choice != answer.end() && choice->is_string())
                c.choice = choice->get<std::string>();
            auto confidence = answer.find("confidence");
            // The choice is stored even when its text is missing and c.choice stays empty. The
            // default of 0.85 lets an answer without a confidence count as a fairly sure one.
            c.confidence = confidence != answer.end() && confidence->is_number()
                               ? confidence->get<double>()
                               : 0.85;
            out.choice[id] = std::move(c);
        }
    }
    return out;
}

}  // namespace orvel::llm::decision
