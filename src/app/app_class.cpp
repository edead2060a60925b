/*
 * Classifies the foreground application by asking a remote service and turns the answer into the
 * id of a built-in mode. request_app_class_mode drives it: the feature switch and decide_endpoint
 * come first, so nothing is sent when the feature is off or no credential may be used. The body is
 * then built once and posted through the transport passed in, which lets a caller replace both the
 * network and the waits. The reply passes through parse_decide_reply, a confidence threshold and
 * app_class_mode_id, and any of them can end the attempt with no mode.
 */
#include "app/app_class.hpp"

#include <algorithm>
#include <utility>

#include "common/text.hpp"
#include "config/settings_helpers.hpp"
#include "log/log.hpp"

// g++ 12 sees asio's recycling coroutine-frame allocator end in aligned_alloc
// and flags the frame's own operator delete as a mismatch: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::app {

namespace {

constexpr std::string_view kDecideTarget = "orvel_voice::decision::typesafe";
constexpr auto kAttemptTimeout = std::chrono::seconds(3);
// Counts the first try too. If each attempt ran just up to its 3 s limit, the whole question would
// take 3 x 3 s plus 0.2 s and 0.4 s of waiting, about 9.6 s.
constexpr int kAttempts = 3;
constexpr double kMinConfidence = 0.42;

// Built on first use and kept until the program ends, so the reference stays valid for requests
// still under way after the caller has returned.
const net::HttpClient& decide_client() {
    static const net::HttpClient client(
        net::ClientOptions{.timeout = kAttemptTimeout, .connect_timeout = kAttemptTimeout});
    return client;
}

struct AppClassAnswer {
    std::string model;
    std::optional<std::string> choice;
    double confidence = 0;
};

// Parses without exceptions. None means the reply lacks a string "model" or an object "answers". A
// missing or malformed "app_class" entry still gives an answer, with the model set but no choice,
// so the caller can log the model before giving up.
std::optional<AppClassAnswer> parse_decide_reply(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto model = doc.find("model");
    auto answers = doc.find("answers");
    if (model == doc.end() || !model->is_string()) return std::nullopt;
    if (answers == doc.end() || !answers->is_object()) return std::nullopt;
    AppClassAnswer out;
    out.model = model->get<std::string>();
    auto entry = answers->find("app_class");
    if (entry != answers->end() && entry->is_object()) {
        auto choice = entry->find("choice");
        auto confidence = entry->find("confidence");
        // Choice and confidence are taken together or not at all, so a choice never stands beside
        // a confidence the service did not send.
        if (choice != entry->end() && choice->is_string() && confidence != entry->end() &&
            confidence->is_number()) {
            out.choice = choice->get<std::string>();
            out.confidence = confidence->get<double>();
        }
    }
    return out;
}

}  // namespace

DecideTransport default_decide_transport() {
    DecideTransport t;
    t.send = [](net::Request request) {
        return net::send_async(decide_client(), std::move(request));
    };
    t.pause = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); };
    return t;
}

std::optional<DecideEndpoint> decide_endpoint(const config::AppConfig& settings) {
    auto secure = config::account_service_base(text::trim(settings.recipe_library_url));
    if (!secure) return std::nullopt;
    const std::string base = std::move(*secure);
    // Copied into a string within the statement because value_or makes a temporary that is gone at
    // its end.
    const std::string account(text::trim(settings.account_token.value_or("")));
    const std::string device(text::trim(settings.device_token.value_or("")));
    // The account token wins over the device token. With only a device token "d1", "d1" is both
    // the bearer and the device_token; with only an account token, device_token stays empty.
    std::string bearer = !account.empty() ? account : device;
    if (bearer.empty()) return std::nullopt;
    DecideEndpoint out{base + "/api/ai/decide", std::move(bearer), std::nullopt};
    if (!device.empty()) out.device_token = device;
    return out;
}

// The keys under "criteria" are the answers offered to the service. A key added here needs a
// branch in app_class_mode_id, or choosing it selects no mode.
nlohmann::json app_class_request_body(std::string_view app_name, std::string_view window_title) {
    nlohmann::json criteria = {
        {"email", "Mail"},
        {"code", "Code editor or terminal"},
        {"chat", "Chat or messaging"},
        {"browser", "Web browser"},
        {"notes", "Notes"},
        {"keep_current", "Anything else, or unclear"},
    };
    return {
        {"model", "wuxel-flash"},
        {"state",
         {{"app_label", std::string(app_name)}, {"window_title", std::string(window_title)}}},
        {"questions",
         {{"app_class",
           {{"type", "choice"},
            {"instructions", "What kind of app is in the foreground?"},
            {"criteria", std::move(criteria)}}}}},
    };
}

std::optional<std::string> app_class_mode_id(const config::AppConfig& settings,
                                             std::string_view choice) {
    std::string id;
    if (choice == "code")
        id = "coding";
    else if (choice == "chat")
        id = "message";
    else if (choice == "email")
        id = "email";
    else if (choice == "notes")
        id = "notes";
    else
        return std::nullopt;
    // The removed list is checked first, so a removed mode is not selected even if its record is
    // still among the modes.
    const auto& removed = settings.removed_builtin_ids;
    if (std::find(removed.begin(), removed.end(), id) != removed.end()) return std::nullopt;
    for (const auto& mode : settings.modes)
        if (mode.id == id) return id;
    return std::nullopt;
}

// The arguments are taken by value because the coroutine's frame must own them across each wait;
// settings is read again after the last one.
runtime::Task<std::optional<std::string>> request_app_class_mode(config::AppConfig settings,
                                                                 std::string app_name,
                                                                 std::string window_title,
                                                                 DecideTransport transport) {
    if (!settings.decision_features.smart_auto_switch) co_return std::nullopt;
    auto endpoint = decide_endpoint(settings);
    if (!endpoint) co_return std::nullopt;
    const auto body = app_class_request_body(app_name, window_title);

    std::optional<std::string> reply_text;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            const auto wait = std::chrono::milliseconds(attempt == 2 ? 200 : 400);
            co_await transport.pause(wait);
        }
        // Built anew for each attempt, since sending moves the request away; the body is copied
        // from the one made before the loop.
        auto request = net::Request::post(endpoint->url);
        request.add_header("authorization", "Bearer " + endpoint->bearer);
        request.add_header("cf-aig-collect-log-payload", "false");
        if (endpoint->device_token)
            request.add_header("x-orvel-device-token", *endpoint->device_token);
        request.set_json(body);
        request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kAttemptTimeout);
        auto reply = co_await transport.send(std::move(request));
        // A transport failure, a timeout included, ends the question at once; only the two
        // statuses below lead to another attempt.
        if (!reply) co_return std::nullopt;
        const int status = reply->status;
        if (status == 429 || status == 529) {
            if (attempt < kAttempts) continue;
            co_return std::nullopt;
        }
        if (status < 200 || status > 299) co_return std::nullopt;
        reply_text = reply->text();
        break;
    }
    if (!reply_text) co_return std::nullopt;
    auto answer = parse_decide_reply(*reply_text);
    if (!answer) co_return std::nullopt;
    log::info(kDecideTarget, "orvel-decide app-class model={}", answer->model);
    // A confidence of exactly 0.42 is enough. The model was logged before this test, so unsure
    // answers appear in the log too.
    if (!answer->choice || answer->confidence < kMinConfidence) co_return std::nullopt;
    if (*answer->choice == "browser" || *answer->choice == "keep_current") co_return std::nullopt;
    co_return app_class_mode_id(settings, *answer->choice);
}

}  // namespace orvel::app
