/*
 * Sends a chat request with streaming on and turns the arriving bytes into a growing answer. The
 * coroutine builds the request and hands it to a worker thread, where stream_blocking routes the
 * body: a successful reply goes to StreamReader, a refusal into an error excerpt. StreamReader
 * rebuilds lines, collects their content and calls the progress at intervals. Providers without an
 * OpenAI-compatible base address take the plain completion path instead.
 */
#include "llm/streaming.hpp"

#include <optional>

#include "catalog/queries.hpp"
#include "common/text.hpp"
#include "llm/llm_http.hpp"
#include "llm/llm_replies.hpp"
#include "net/body_text.hpp"
#include "net/status.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::llm {
namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A line longer than this is no chunk of ours: it is dropped, not buffered.
constexpr std::size_t kMaxLineBytes = 1 << 20;
// Enough of a refusal's body for its excerpt.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// The events of one streamed reply, taken line by line. Lines are split on
// the raw bytes, so a character cut in two by the network survives.
class StreamReader {
public:
    // Keeps a reference to the callback, not a copy, so the callback must outlive the reader.
    StreamReader(const StreamProgress& progress, std::chrono::milliseconds interval)
        : progress_(progress), interval_(interval) {}

    // Restarts the interval when the response head arrives, so the wait for the server does not
    // count. With 30 ms, a chunk 10 ms after the head is only collected; one at 35 ms reports
    // both.
    void start() { since_progress_ = Clock::now(); }

    // Pieces may end anywhere: `data: {"a` followed by `":1}` and a line feed gives one line,
    // because buffer_ lasts from call to call.
    void feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto lf = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, lf);
            if (!discarding_) {
                // Tested before appending, so buffer_ never grows past the limit. discarding_
                // stays set over later pieces until a line feed ends the long line; the next line
                // is read normally.
                if (buffer_.size() + piece.size() > kMaxLineBytes) {
                    buffer_.clear();
                    discarding_ = true;
                } else {
                    buffer_.append(piece);
                }
            }
            if (lf == std::string_view::npos) return;
            if (!discarding_) line(net::lossy_utf8(buffer_));
            buffer_.clear();
            discarding_ = false;
            bytes.remove_prefix(lf + 1);
        }
    }

    // Calls the progress once more with the final text; the answer.
    PlainCompletion finish() {
        // The final call ignores the interval, so text that arrived since the last progress is
        // still shown. An empty answer makes no call.
        PlainCompletion out{std::string(text::trim(answer_)), hit_length_limit_};
        if (!out.text.empty() && progress_) progress_(out.text);
        return out;
    }

    std::string text_so_far() const { return std::string(text::trim(answer_)); }
    bool done_seen() const { return done_; }

private:
    void line(const std::string& raw) {
        const std::string_view text = text::trim(raw);
        // Blank lines and other event-stream fields are skipped; each "data:" line is decoded as a
        // chunk of its own.
        if (!text.starts_with("data:")) return;
        const std::string_view payload = text::trim(text.substr(5));
        if (payload == "[DONE]") {
            // Reading does not stop here. The flag only decides how stream_blocking treats a
            // transfer that fails later.
            done_ = true;
            return;
        }
        auto chunk = decode_stream_chunk(payload);
        // A payload that cannot be decoded is skipped and the stream goes on.
        if (!chunk) return;
        // Read before the content test, because a chunk may carry a finish reason and no content.
        if (provider_hit_length_limit(chunk->finish_reason)) hit_length_limit_ = true;
        if (!chunk->content || chunk->content->empty()) return;
        answer_ += *chunk->content;
        const auto now = Clock::now();
        if (now - since_progress_ >= interval_) {
            // Passes the whole answer, so chunks between two calls are not lost to the display.
            // Only the start is trimmed: a space at the end may belong before the next word.
            if (progress_) progress_(std::string(text::trim_start(answer_)));
            since_progress_ = now;
        }
    }

    const StreamProgress& progress_;
    std::chrono::milliseconds interval_;
    Clock::time_point since_progress_ = Clock::now();
    std::string buffer_;
    bool discarding_ = false;
    std::string answer_;
    bool hit_length_limit_ = false;
    bool done_ = false;
};

// The blocking half: sends the request and reads the stream to its end.
Result<PlainCompletion> stream_blocking(const net::HttpClient& client, net::Request request,
                                        const std::string& key, const StreamProgress& progress,
                                        const StreamOptions& options,
                                        const runtime::CancellationToken& cancel) {
    request.cancel = cancel;
    StreamReader reader(progress, options.progress_interval);
    // Set by on_head and read by on_data and the error handling below: it tells a broken answer
    // from a request that never got one. The handlers hold references to these locals, which stay
    // alive while send_streaming blocks.
    bool streaming = false;
    std::string error_body;
    net::StreamHandlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) {
        streaming = head.ok();
        if (streaming) reader.start();
        // True for a refusal as well, since its body is wanted for the error message.
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        if (streaming) {
            reader.feed(piece);
        } else if (error_body.size() < kMaxErrorBodyBytes) {
            // Takes only the room left: with 60 KiB held, a 10 KiB piece adds 4 KiB, and later
            // pieces are dropped.
            error_body.append(piece.substr(0, kMaxErrorBodyBytes - error_body.size()));
        }
        return true;
    };
    auto head = client.send_streaming(request, handlers);
    if (!head) {
        const net::HttpError& e = head.error();
        if (streaming) {
            // Whatever ends the body after its "[DONE]" takes nothing away.
            if (reader.done_seen()) return reader.finish();
            // The partial answer travels as the error's cause, where stream_cut_off finds it, so
            // the caller can still show it.
            return std::unexpected(Error::with_cause("answer cut off: " + transport_failure(e, key),
                                                     StreamCutOff{reader.text_so_far()}));
        }
        // The server had already refused when the transfer broke, so its status and the body so
        // far are reported, not the transport failure.
        if (e.head_received && !net::is_success(e.status)) {
            return fail(status_failure(e.status, error_body, key));
        }
        return fail(transport_failure(e, key));
    }
    if (!net::is_success(head->status)) return fail(status_failure(head->status, error_body, key));
    // A transfer that ends without an error counts as complete, whether or not "[DONE]" was seen.
    return reader.finish();
}

}  // namespace

runtime::Task<Result<PlainCompletion>> complete_plain_text_streaming(
    LlmUrls urls, std::string provider, std::string api_key, std::string model,
    std::string system_prompt, std::string user_message, StreamProgress on_progress,
    StreamOptions options) {
    if (text::is_blank(api_key) || text::is_blank(model)) {
        co_return fail("API key and model are required");
    }
    const std::string family = text::to_lower(provider);
    // The lower-case copy serves this lookup; the calls further down get the provider as the
    // caller wrote it.
    auto base_url = openai_compatible_base(urls, family);
    if (!base_url) {
        // Moving the parameters out is fine because this branch always returns. on_progress is not
        // passed on, so it is never called here.
        auto pending = complete_plain_text(std::move(urls), std::move(provider), std::move(api_key),
                                           std::move(model), std::move(system_prompt),
                                           std::move(user_message));
        auto plain = co_await std::move(pending);
        co_return plain;
    }

    const std::string base = clean_base_url(*base_url);
    const std::string key(text::trim(api_key));
    ordered_json body;
    body["model"] = model;
    ordered_json system;
    system["role"] = "system";
    system["content"] = system_prompt;
    ordered_json user;
    user["role"] = "user";
    user["content"] = user_message;
    body["messages"] = ordered_json::array({system, user});
    body["stream"] = true;
    body["temperature"] = json_float(catalog::llm_temperature(provider, model));
    // The field is left out altogether when the catalog names no effort for this model.
    if (auto effort = catalog::llm_reasoning_effort(provider, model)) {
        body["reasoning_effort"] = *effort;
    }
    body["max_completion_tokens"] = kPlainMaxTokens;

    net::Request request = net::Request::post(base + "/chat/completions");
    request.add_header("Authorization", "Bearer " + key);
    request.add_header("Accept", "text/event-stream");
    add_openrouter_headers_if_wanted(request, provider, base);
    request.set_ordered_json(body);
    request.timeout = options.overall_timeout;
    request.idle_timeout = options.idle_timeout;

    // The closure owns all it needs, as it runs on another thread. It is mutable so that the
    // request can be moved out, which makes it good for one call; `progress` lives in it and
    // outlasts the reader that refers to it.
    auto work = [client = llm_http_client(), request = std::move(request), key,
                 progress = std::move(on_progress),
                 options](const runtime::CancellationToken& cancel) mutable {
        return stream_blocking(client, std::move(request), key, progress, options, cancel);
    };
    auto done = co_await runtime::blocking_cancellable(std::move(work));
    co_return done;
}

}  // namespace orvel::llm
