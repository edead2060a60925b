#pragma once
// A completion whose answer is shown while it arrives: OpenAI-compatible
// providers ("openai", "groq", "openrouter") stream it as server-sent events;
// every other provider is answered by complete_plain_text without progress.
//
//   auto done = co_await llm::complete_plain_text_streaming(
//       urls, provider, key, model, system, user,
//       [&](const std::string& so_far) { show(so_far); });
//   if (!done) {
//       if (const auto* cut = llm::stream_cut_off(done.error())) show(cut->text);
//       report(done.error().message());
//   }
#include <chrono>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "llm/chat_completion.hpp"
#include "llm/endpoints.hpp"
#include "runtime/runtime.hpp"

namespace orvel::llm {

// Receives the whole answer so far (leading white space removed), at most
// once per `progress_interval` while the reply streams and once more with the
// final text. Called on the transfer's worker thread, one call at a time,
// never after the completion has returned.
using StreamProgress = std::function<void(const std::string& text_so_far)>;

struct StreamOptions {
    // Silence allowed before the first piece and between two pieces.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(20);
    // The whole request, however steadily the answer arrives.
    std::chrono::milliseconds overall_timeout = std::chrono::seconds(120);
    std::chrono::milliseconds progress_interval = std::chrono::milliseconds(30);
};

// The cause of the error of a stream that stopped before its end (idle
// timer, overall cap, lost connection): the answer received until then,
// trimmed, possibly empty.
struct StreamCutOff {
    std::string text;
};
inline const StreamCutOff* stream_cut_off(const Error& error) {
    return error.cause_as<StreamCutOff>();
}

runtime::Task<Result<PlainCompletion>> complete_plain_text_streaming(
    LlmUrls urls, std::string provider, std::string api_key, std::string model,
    std::string system_prompt, std::string user_message, StreamProgress on_progress,
    StreamOptions options = {});

}  // namespace orvel::llm
