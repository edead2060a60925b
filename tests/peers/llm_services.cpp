/*
 * Plays several LLM and speech providers plus an account service from one server_, each under its
 * own path prefix, with replies scripted by a test. The constructor ties the routes to handlers,
 * and the URL getters give a client the matching bases. The setters store what to answer, and the
 * handlers turn it into each provider's JSON after checking that provider's key. Both sides take
 * mutex_, so a script can change while requests come in. What was actually sent can be read back
 * with requests_to.
 */
#include "peers/llm_services.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvel::test {
namespace {

using nlohmann::json;

// Cuts the 7 characters of "Bearer " off, so "Bearer abc" gives "abc". A missing header and
// another scheme both give an empty string, which callers can't tell from an empty token. The
// match is case-sensitive.
std::string bearer_of(const ReceivedRequest& req) {
    auto h = req.header("authorization");
    if (!h || !h->starts_with("Bearer ")) return {};
    return h->substr(7);
}

// Shared by the chat and model routes of OpenAI, Groq and OpenRouter. The refused key is repeated
// in the message; with no bearer token the text reads "provided: ." and the status is still 401.
Reply openai_style_refusal(std::string_view given) {
    return Reply::json(
        401, {{"error",
               {{"message", fmt::format("Incorrect API key provided: {}. You can find your API key "
                                        "in your account settings.",
                                        given)},
                {"type", "invalid_request_error"},
                {"param", nullptr},
                {"code", "invalid_api_key"}}}});
}

// Index just past the entry with this id, or 0.
std::size_t after(const std::vector<std::string>& ids, const std::optional<std::string>& id) {
    // No id means the first page. An id that isn't in the list gives ids.size(), so the page comes
    // out empty instead of starting over. The search stops at the first match, so ids should be
    // unique: with a, b, a, c, asking for what follows the second a leads back to b.
    if (!id) return 0;
    auto it = std::find(ids.begin(), ids.end(), *id);
    return it == ids.end() ? ids.size() : static_cast<std::size_t>(it - ids.begin()) + 1;
}

}  // namespace

// The handlers capture this, so the object has to stay at its address for as long as server_ can
// call them. The prefixes here must agree with those in chat_urls, speech_urls and account_base;
// changing one side alone sends clients to a path nobody answers.
LlmServices::LlmServices() {
    auto& s = server_;
    s.on("POST", "/openai/v1/chat/completions",
         [this](const ReceivedRequest& r) { return openai_chat(r, kOpenAiKey); });
    s.on("POST", "/groq/openai/v1/chat/completions",
         [this](const ReceivedRequest& r) { return openai_chat(r, kGroqKey); });
    s.on("POST", "/openrouter/api/v1/chat/completions",
         [this](const ReceivedRequest& r) { return openai_chat(r, kOpenRouterKey); });
    s.on("GET", "/openai/v1/models", [this](const ReceivedRequest& r) {
        // openai_models takes no lock itself and gets the id list by reference, so the lock has to
        // be held here for the whole call. The other two routes that use it do the same.
        std::lock_guard lock(mutex_);
        return openai_models(r, kOpenAiKey, openai_models_, false);
    });
    s.on("GET", "/groq/openai/v1/models", [this](const ReceivedRequest& r) {
        std::lock_guard lock(mutex_);
        return openai_models(r, kGroqKey, groq_models_, false);
    });
    s.on("GET", "/openrouter/api/v1/models", [this](const ReceivedRequest& r) {
        std::lock_guard lock(mutex_);
        return openai_models(r, kOpenRouterKey, openrouter_models_, true);
    });
    s.on("POST", "/anthropic/v1/messages",
         [this](const ReceivedRequest& r) { return anthropic_messages(r); });
    s.on("GET", "/anthropic/v1/models",
         [this](const ReceivedRequest& r) { return anthropic_models(r); });
    s.on("POST", "/gemini/v1beta/models/*",
         [this](const ReceivedRequest& r) { return gemini_generate(r); });
    s.on("GET", "/gemini/v1beta/models",
         [this](const ReceivedRequest& r) { return gemini_models(r); });
    s.on("GET", "/xai/v1/models", [this](const ReceivedRequest& r) { return xai_models(r); });
    s.on("GET", "/deepgram/v1/models",
         [this](const ReceivedRequest& r) { return deepgram_models(r); });
    s.on("GET", "/elevenlabs/v1/models",
         [this](const ReceivedRequest& r) { return elevenlabs_models(r); });
    s.on("POST", "/account/api/ai/complete",
         [this](const ReceivedRequest& r) { return cloud_complete(r); });
    s.on("POST", "/account/api/ai/decide", [this](const ReceivedRequest& r) { return decide(r); });
}

// These bases already contain the version part, so a client adds only the endpoint: u.groq plus
// "/chat/completions" reaches the Groq chat route.
llm::LlmUrls LlmServices::chat_urls() const {
    const std::string base = server_.base_url();
    llm::LlmUrls u;
    u.openai = base + "/openai/v1";
    u.groq = base + "/groq/openai/v1";
    u.anthropic = base + "/anthropic/v1";
    u.gemini = base + "/gemini/v1beta";
    u.openrouter = base + "/openrouter/api/v1";
    return u;
}

// Apart from Gemini, these bases stop before the version part, unlike those in chat_urls. A client
// has to add "/v1/models" to u.openai, but "/openai/v1/models" to u.groq.
stt::ServiceUrls LlmServices::speech_urls() const {
    const std::string base = server_.base_url();
    stt::ServiceUrls u;
    u.openai = base + "/openai";
    u.groq = base + "/groq";
    u.xai = base + "/xai";
    u.deepgram = base + "/deepgram";
    u.assemblyai = base + "/assemblyai";
    u.elevenlabs = base + "/elevenlabs";
    u.gemini = base + "/gemini/v1beta";
    return u;
}

std::string LlmServices::account_base() const {
    return server_.base_url() + "/account";
}

// One text serves all chat formats, and hit_limit is translated for each: "length" for the OpenAI
// style, "max_tokens" for Anthropic, "MAX_TOKENS" for Gemini and truncated for the account
// service.
void LlmServices::set_answer(std::string text, bool hit_limit) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(text);
    hit_limit_ = hit_limit;
}

// The script isn't used up by a request: it applies to each streamed chat until the next call
// replaces it as a whole. Requests that don't ask for a stream ignore it.
void LlmServices::set_stream(StreamScript script) {
    std::lock_guard lock(mutex_);
    stream_ = std::move(script);
}

void LlmServices::set_openai_models(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    openai_models_ = std::move(ids);
}
void LlmServices::set_groq_models(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    groq_models_ = std::move(ids);
}
void LlmServices::set_openrouter_models(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    openrouter_models_ = std::move(ids);
}
void LlmServices::set_anthropic_models(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    anthropic_models_ = std::move(ids);
}
void LlmServices::set_gemini_models(std::vector<GeminiModel> models) {
    std::lock_guard lock(mutex_);
    gemini_models_ = std::move(models);
}
void LlmServices::set_xai_models(std::vector<XaiModel> models) {
    std::lock_guard lock(mutex_);
    xai_models_ = std::move(models);
}
void LlmServices::set_deepgram_models(nlohmann::json stt) {
    std::lock_guard lock(mutex_);
    deepgram_models_ = std::move(stt);
}
void LlmServices::set_elevenlabs_models(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    elevenlabs_models_ = std::move(ids);
}
// Clamped to at least 1, because a page of 0 entries would never move on: gemini_models would hand
// out the same token again, and anthropic_models would report more entries without an id to
// continue from.
void LlmServices::set_page_size(std::size_t n) {
    std::lock_guard lock(mutex_);
    page_size_ = std::max<std::size_t>(1, n);
}

// A null reply switches cloud_complete back to the text from set_answer; status is then ignored
// and 200 is sent.
void LlmServices::set_cloud_reply(nlohmann::json reply, int status) {
    std::lock_guard lock(mutex_);
    cloud_reply_ = std::move(reply);
    cloud_status_ = status;
}

// statuses_first is a queue with one entry per accepted request. Calling this again drops whatever
// is left of the old queue.
void LlmServices::set_decide_reply(nlohmann::json answers, std::string model,
                                   std::vector<int> statuses_first) {
    std::lock_guard lock(mutex_);
    decide_answers_ = std::move(answers);
    decide_model_ = std::move(model);
    decide_statuses_ = std::move(statuses_first);
}

std::vector<ReceivedRequest> LlmServices::requests_to(std::string_view path_prefix) const {
    std::vector<ReceivedRequest> out;
    for (auto& r : server_.requests()) {
        // Only the start of the path counts, so "/openai" doesn't pick up requests to
        // "/groq/openai/v1/models".
        if (r.path.starts_with(path_prefix)) out.push_back(std::move(r));
    }
    return out;
}

// ---- OpenAI-compatible ---------------------------------------------------------

Reply LlmServices::openai_chat(const ReceivedRequest& req, std::string_view key) {
    const std::string given = bearer_of(req);
    // The key is checked before the body is parsed, so a wrong key gives 401 even when the body is
    // broken too.
    if (given != key) return openai_style_refusal(given);
    const json body = req.json();
    // body is const, and nlohmann's operator[] on a const object is undefined for a missing key,
    // so this check must come before body["model"] is read.
    if (!body.is_object() || !body.contains("model") || !body.contains("messages")) {
        return Reply::json(400, {{"error",
                                  {{"message", "model and messages are required"},
                                   {"type", "invalid_request_error"}}}});
    }
    const std::string model = body["model"].get<std::string>();
    std::lock_guard lock(mutex_);
    const std::string finish = hit_limit_ ? "length" : "stop";
    if (!body.value("stream", false)) {
        return Reply::json(200, {{"id", "chatcmpl-stand-in"},
                                 {"object", "chat.completion"},
                                 {"created", 1700000000},
                                 {"model", model},
                                 {"choices",
                                  {{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", answer_}}},
                                    {"logprobs", nullptr},
                                    {"finish_reason", finish}}}},
                                 {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}});
    }
    // Builds one server-sent event; the blank line at the end is what closes it. dump() without
    // indentation escapes line breaks, so text containing them can't split the event. It throws on
    // invalid UTF-8, so a character cut in half between two chunks can only be sent through
    // stream_.raw.
    auto chunk = [&](json delta, json reason) {
        json c = {
            {"id", "chatcmpl-stand-in"},
            {"object", "chat.completion.chunk"},
            {"created", 1700000000},
            {"model", model},
            {"choices",
             {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(reason)}}}}};
        return "data: " + c.dump() + "\n\n";
    };
    std::vector<ReplyChunk> out;
    // Raw pieces go out exactly as given, without the role chunk, the finish chunk or [DONE]. That
    // allows cut-off events and streams that end early.
    if (stream_.raw) {
        for (const auto& piece : *stream_.raw) out.push_back({piece, stream_.gap});
    } else {
        // A copy, so that falling back to answer_ leaves stream_ alone. Otherwise the first answer
        // would stick in the script and later calls of set_answer would not show in streams.
        std::vector<std::string> pieces = stream_.pieces;
        if (pieces.empty()) pieces = {answer_};
        out.push_back({chunk({{"role", "assistant"}, {"content", ""}}, nullptr), 0ms});
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto delay = stream_.gap;
            // The stall replaces the gap on that one piece and isn't added to it. With stall_after
            // 2, pieces 0 and 1 carry the gap and piece 2 carries the stall. An index at or past
            // the number of pieces never matches.
            if (stream_.stall_after && i == *stream_.stall_after) delay = stream_.stall;
            out.push_back({chunk({{"content", pieces[i]}}, nullptr), delay});
        }
        // json::object() makes delta an empty object; a default json would be sent as null.
        out.push_back({chunk(json::object(), finish), stream_.gap});
        out.push_back({"data: [DONE]\n\n", 0ms});
    }
    // Matters for raw scripts, whose first piece was given the gap above. A raw script may also be
    // empty, and front() on an empty vector is undefined.
    if (!out.empty()) out.front().delay = 0ms;
    Reply r = Reply::stream(std::move(out), true, "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

Reply LlmServices::openai_models(const ReceivedRequest& req, std::string_view key,
                                 const std::vector<std::string>& ids, bool openrouter) {
    const std::string given = bearer_of(req);
    if (given != key) return openai_style_refusal(given);
    // Starts as an array so that an empty list is sent as [] and not as null.
    json data = json::array();
    for (const auto& id : ids) {
        if (openrouter) {
            data.push_back({{"id", id},
                            {"name", id},
                            {"context_length", 128000},
                            {"pricing", {{"prompt", "0.000001"}, {"completion", "0.000002"}}}});
        } else {
            data.push_back(
                {{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "system"}});
        }
    }
    json body = {{"data", std::move(data)}};
    if (!openrouter) body["object"] = "list";
    return Reply::json(200, body);
}

// ---- Anthropic -------------------------------------------------------------------

Reply LlmServices::anthropic_messages(const ReceivedRequest& req) {
    // header() gives an optional, and an empty one differs from any string, so a missing key is
    // refused just like a wrong one. In that case the message below ends right after the colon.
    if (req.header("x-api-key") != std::string(kAnthropicKey)) {
        return Reply::json(
            401, {{"type", "error"},
                  {"error",
                   {{"type", "authentication_error"},
                    {"message", "invalid x-api-key: " + req.header("x-api-key").value_or("")}}}});
    }
    // Compared exactly, so a different version gets the same 400 as a missing header.
    if (req.header("anthropic-version") != "2023-06-01") {
        return Reply::json(400, {{"type", "error"},
                                 {"error",
                                  {{"type", "invalid_request_error"},
                                   {"message", "anthropic-version: header is required"}}}});
    }
    const json body = req.json();
    std::lock_guard lock(mutex_);
    return Reply::json(200, {{"id", "msg_stand_in"},
                             {"type", "message"},
                             {"role", "assistant"},
                             {"model", body.value("model", "")},
                             {"content", {{{"type", "text"}, {"text", answer_}}}},
                             {"stop_reason", hit_limit_ ? "max_tokens" : "end_turn"},
                             {"stop_sequence", nullptr},
                             {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}});
}

Reply LlmServices::anthropic_models(const ReceivedRequest& req) {
    if (req.header("x-api-key") != std::string(kAnthropicKey)) {
        return Reply::json(
            401, {{"type", "error"},
                  {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}});
    }
    std::lock_guard lock(mutex_);
    std::size_t limit = page_size_;
    // A client can ask for less than page_size_ but not for more. With page_size_ 2, limit=100
    // still gives 2 entries, which makes the client follow has_more.
    if (auto l = req.query_value("limit")) limit = std::min<std::size_t>(limit, std::stoul(*l));
    // With a, b, c, d, e and a page of 2, after_id=b gives start 2 and end 4: c and d are sent,
    // last_id is d and has_more is true. after_id=d then gives start 4 and end 5, and has_more is
    // false.
    const std::size_t start = after(anthropic_models_, req.query_value("after_id"));
    const std::size_t end = std::min(anthropic_models_.size(), start + limit);
    json data = json::array();
    for (std::size_t i = start; i < end; ++i) {
        data.push_back({{"type", "model"},
                        {"id", anthropic_models_[i]},
                        {"display_name", anthropic_models_[i]},
                        {"created_at", "2025-01-01T00:00:00Z"}});
    }
    json body = {{"data", data}, {"has_more", end < anthropic_models_.size()}};
    // An empty page has no ends to name, and front() or back() on an empty array is undefined, so
    // both ids become null.
    body["first_id"] = data.empty() ? json(nullptr) : data.front()["id"];
    body["last_id"] = data.empty() ? json(nullptr) : data.back()["id"];
    return Reply::json(200, body);
}

// ---- Gemini ---------------------------------------------------------------------

namespace {

// Either place is enough: a wrong header doesn't matter when the parameter holds the right key.
bool gemini_key_ok(const ReceivedRequest& req) {
    // The service takes the key as a header or as the `key` parameter.
    return req.header("x-goog-api-key") == std::string(LlmServices::kGeminiKey) ||
           req.query_value("key") == std::string(LlmServices::kGeminiKey);
}

// A bad key is a 400 here, not a 401, so a client has to look at the message to tell it from other
// bad requests.
Reply gemini_refusal() {
    return Reply::json(400, {{"error",
                              {{"code", 400},
                               {"message", "API key not valid. Please pass a valid API key."},
                               {"status", "INVALID_ARGUMENT"}}}});
}

}  // namespace

Reply LlmServices::gemini_generate(const ReceivedRequest& req) {
    if (!gemini_key_ok(req)) return gemini_refusal();
    // The route's wildcard lets other methods through, so they are turned away here;
    // ":streamGenerateContent" gets the 404. The model name in the path isn't compared with
    // gemini_models_.
    if (!req.path.ends_with(":generateContent")) {
        return Reply::json(404, {{"error", {{"code", 404}, {"status", "NOT_FOUND"}}}});
    }
    std::lock_guard lock(mutex_);
    return Reply::json(200,
                       {{"candidates",
                         {{{"content", {{"parts", {{{"text", answer_}}}}, {"role", "model"}}},
                           {"finishReason", hit_limit_ ? "MAX_TOKENS" : "STOP"},
                           {"index", 0}}}},
                        {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}}},
                        {"modelVersion", "stand-in"}});
}

Reply LlmServices::gemini_models(const ReceivedRequest& req) {
    if (!gemini_key_ok(req)) return gemini_refusal();
    std::lock_guard lock(mutex_);
    std::size_t size = page_size_;
    if (auto p = req.query_value("pageSize")) size = std::min<std::size_t>(size, std::stoul(*p));
    std::size_t start = 0;
    if (auto t = req.query_value("pageToken")) {
        if (!t->starts_with("page-")) {
            return Reply::json(400, {{"error", {{"code", 400}, {"status", "INVALID_ARGUMENT"}}}});
        }
        // The number after "page-" is the index of the first model not sent yet. With 5 models and
        // pages of 2, the tokens are "page-2" and "page-4", and the third page carries none. A
        // number past the end gives an empty last page.
        start = std::stoul(t->substr(5));
    }
    const std::size_t end = std::min(gemini_models_.size(), start + size);
    json models = json::array();
    for (std::size_t i = start; i < end; ++i) {
        models.push_back({{"name", gemini_models_[i].name},
                          {"version", "001"},
                          {"displayName", gemini_models_[i].name},
                          {"supportedGenerationMethods", gemini_models_[i].methods}});
    }
    json body = json::object();
    // With nothing to list the key is left out altogether, so an empty listing is {} and a client
    // can't count on "models" being there.
    if (!models.empty()) body["models"] = models;
    if (end < gemini_models_.size()) body["nextPageToken"] = fmt::format("page-{}", end);
    return Reply::json(200, body);
}

// ---- Speech listings ---------------------------------------------------------------

Reply LlmServices::xai_models(const ReceivedRequest& req) {
    const std::string given = bearer_of(req);
    // This service also refuses a key with 400, and its error is a plain string beside code, not
    // an object as in the OpenAI style.
    if (given != kXaiKey) {
        return Reply::json(400, {{"code", "Client specified an invalid argument"},
                                 {"error", "Incorrect API key provided: " + given}});
    }
    std::lock_guard lock(mutex_);
    json data = json::array();
    for (const auto& m : xai_models_) {
        json entry = {
            {"id", m.id}, {"created", 1700000000}, {"object", "model"}, {"owned_by", "xai"}};
        // Models without aliases have no aliases key at all, rather than an empty array.
        if (!m.aliases.empty()) entry["aliases"] = m.aliases;
        data.push_back(std::move(entry));
    }
    return Reply::json(200, {{"data", data}, {"object", "list"}});
}

Reply LlmServices::deepgram_models(const ReceivedRequest& req) {
    // The scheme is "Token", so bearer_of can't be used; the whole header value is compared, and
    // the right key sent as "Bearer" is refused.
    if (req.header("authorization") != "Token " + std::string(kDeepgramKey)) {
        return Reply::json(401, {{"err_code", "INVALID_AUTH"},
                                 {"err_msg", "Invalid credentials."},
                                 {"request_id", "stand-in"}});
    }
    std::lock_guard lock(mutex_);
    return Reply::json(200, {{"stt", deepgram_models_}, {"tts", json::array()}});
}

Reply LlmServices::elevenlabs_models(const ReceivedRequest& req) {
    if (req.header("xi-api-key") != std::string(kElevenLabsKey)) {
        return Reply::json(
            401, {{"detail", {{"status", "invalid_api_key"}, {"message", "Invalid API key"}}}});
    }
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& id : elevenlabs_models_) {
        out.push_back({{"model_id", id}, {"name", id}, {"can_do_text_to_speech", false}});
    }
    return Reply::json(200, out);
}

// ---- The account service -------------------------------------------------------------

Reply LlmServices::cloud_complete(const ReceivedRequest& req) {
    if (bearer_of(req) != kAccountToken) {
        return Reply::json(401, {{"error", "unauthorized"}});
    }
    const json body = req.json();
    if (!body.is_object() || !body.contains("messages")) {
        return Reply::json(400, {{"error", "messages required"}});
    }
    std::lock_guard lock(mutex_);
    // A scripted reply, even an error, is reached only with the account token and a body that has
    // messages; otherwise the 401 or 400 above wins.
    if (!cloud_reply_.is_null()) return Reply::json(cloud_status_, cloud_reply_);
    return Reply::json(200, {{"text", answer_}, {"truncated", hit_limit_}});
}

Reply LlmServices::decide(const ReceivedRequest& req) {
    const std::string bearer = bearer_of(req);
    // Instead of the account token, any token will do if it is sent both as bearer and in the
    // device header. The check for empty keeps a request with an empty device header and no bearer
    // from passing as a match. cloud_complete doesn't accept this form.
    const bool device_ok = !bearer.empty() && req.header("x-orvel-device-token") == bearer;
    if (bearer != kAccountToken && !device_ok) {
        return Reply::json(401, {{"error", "unauthorized"}});
    }
    std::lock_guard lock(mutex_);
    // Refused requests return before this and use up no status. With {503, 200}, the first
    // accepted request gets 503, the second takes the 200 and falls through to the answers, and
    // from the third on the queue is empty and the answers are sent directly.
    if (!decide_statuses_.empty()) {
        const int status = decide_statuses_.front();
        decide_statuses_.erase(decide_statuses_.begin());
        if (status < 200 || status > 299) return Reply::json(status, {{"error", "busy"}});
    }
    return Reply::json(200, {{"model", decide_model_}, {"answers", decide_answers_}});
}

}  // namespace orvel::test
