/*
 * Runs the window's model-list, model-test and completion calls as coroutines. Each takes its
 * arguments from the call, picks the service addresses out of the state, awaits one request and
 * turns the result into a reply or an error text. The two listings and the model test first pass
 * the key through unmasked_key, so a masked key can stand for the stored one; the two completions
 * use the key as given. The plain-text completion also checks the provider's address before it
 * sends a key.
 */
#include "commands/llm_cmds.hpp"

#include "app_state/app_state.hpp"
#include "common/text.hpp"
#include "config/provider_keys.hpp"
#include "config/settings_helpers.hpp"
#include "config/shared_config.hpp"
#include "ipc/settings_filter.hpp"
#include "llm/chat_completion.hpp"
#include "llm/model_listing.hpp"
#include "llm/structured_data.hpp"

// g++ 12 flags asio's recycled coroutine frames as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orvel::commands {

using ipc::Answer;
using ipc::Invocation;
using ipc::json;
using ipc::Reply;

namespace {

// The services' addresses of the state, or the vendors' own.
app_state::ServiceEndpoints endpoints_of(const Invocation& call) {
    // State and endpoints may each be absent; default addresses then serve, so a call works
    // without either. The result is a copy, so it does not depend on the state across a later
    // suspension.
    auto state = call.state();
    return state && state->endpoints ? *state->endpoints : app_state::ServiceEndpoints{};
}

// Both listings get the chat and the speech addresses, as they share one struct.
llm::ListingUrls listing_urls(const Invocation& call) {
    const app_state::ServiceEndpoints endpoints = endpoints_of(call);
    return llm::ListingUrls{endpoints.chat, endpoints.speech};
}

// An empty list is a success and reaches the window as an empty array; only a failed request
// becomes an error.
Answer ids_or_error(const Result<std::vector<std::string>>& ids) {
    if (!ids) return std::unexpected(ids.error().message());
    return Reply::value(json(*ids));
}

Answer text_or_error(const Result<std::string>& text) {
    if (!text) return std::unexpected(text.error().message());
    return Reply::value(json(*text));
}

// The API root a provider id reaches; none for an id of no family.
std::optional<std::string> completion_base(const llm::LlmUrls& urls, const std::string& provider) {
    // Lower-casing serves this lookup alone: "Anthropic" finds the same root as "anthropic", while
    // the caller still hands on the id as it was given.
    const std::string family = text::to_lower(provider);
    if (auto base = llm::openai_compatible_base(urls, family)) return base;
    if (family == "anthropic") return urls.anthropic;
    if (family == "gemini") return urls.gemini;
    return std::nullopt;
}

// Windows see stored keys only masked and send that form back; the key a
// masked form stands for is the stored one it was made from. Any other text
// is used exactly as given.
runtime::Task<std::string> unmasked_key(const Invocation& call, const std::string& provider,
                                        std::string key) {
    // A key that does not look masked skips the settings read below.
    if (!ipc::looks_masked(key)) co_return key;
    auto state = call.state();
    if (!state || !state->config) co_return key;
    const config::AppConfig settings = co_await config::current_config(*state->config);
    auto stored = config::provider_api_key(settings, provider);
    // Masking the stored key again and comparing shows that the window sent back this provider's
    // own key. If the stored key has changed so that its mask differs, or the provider has none,
    // the text goes on unchanged.
    if (stored && ipc::mask_secret(*stored) == key) co_return *stored;
    co_return key;
}

}  // namespace

runtime::Task<Answer> fetch_llm_models(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(given_key, call.args().required<std::string>("apiKey"));
    // This must finish before provider is moved into the request: unmasked_key holds provider by
    // reference and may suspend while reading the settings.
    std::string api_key = co_await unmasked_key(call, provider, std::move(given_key));
    auto pending =
        llm::fetch_llm_models(listing_urls(call), std::move(provider), std::move(api_key));
    auto ids = co_await std::move(pending);
    co_return ids_or_error(ids);
}

runtime::Task<Answer> fetch_stt_models(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(given_key, call.args().required<std::string>("apiKey"));
    std::string api_key = co_await unmasked_key(call, provider, std::move(given_key));
    auto pending =
        llm::fetch_stt_models(listing_urls(call), std::move(provider), std::move(api_key));
    auto ids = co_await std::move(pending);
    co_return ids_or_error(ids);
}

runtime::Task<Answer> test_llm_model(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(given_key, call.args().required<std::string>("apiKey"));
    std::string api_key = co_await unmasked_key(call, provider, std::move(given_key));
    ORVEL_CO_ARG(model, call.args().required<std::string>("model"));
    auto pending = llm::test_llm_model(endpoints_of(call).chat, std::move(provider),
                                       std::move(api_key), std::move(model));
    auto answer = co_await std::move(pending);
    co_return text_or_error(answer);
}

runtime::Task<Answer> generate_structured_data(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    ORVEL_CO_ARG(model, call.args().required<std::string>("model"));
    ORVEL_CO_ARG(system_prompt, call.args().required<std::string>("systemPrompt"));
    ORVEL_CO_ARG(user_text, call.args().required<std::string>("userText"));
    auto pending = llm::generate_structured_data(endpoints_of(call).chat, std::move(provider),
                                                 std::move(api_key), std::move(model),
                                                 std::move(system_prompt), std::move(user_text));
    auto answer = co_await std::move(pending);
    co_return text_or_error(answer);
}

runtime::Task<Answer> complete_plain_text_command(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    ORVEL_CO_ARG(model, call.args().required<std::string>("model"));
    ORVEL_CO_ARG(system_prompt, call.args().required<std::string>("systemPrompt"));
    ORVEL_CO_ARG(user_text, call.args().required<std::string>("userText"));
    // Taken once, so the address checked below and the one the request uses come from the same
    // set.
    const llm::LlmUrls urls = endpoints_of(call).chat;
    // The key crosses the network only encrypted, or stays on this host.
    if (!text::is_blank(api_key) && !text::is_blank(model)) {
        // A call with a blank key or model skips this check and leaves the answer to the
        // completion itself.
        auto base = completion_base(urls, provider);
        if (base && !config::account_service_base(*base))
            co_return std::unexpected("Refused to send the API key of " + provider +
                                      ": its address is neither https nor loopback");
    }
    // The refusal above still needs provider and the checks need the key and model, so the
    // arguments are moved only in this last step.
    auto pending =
        llm::complete_plain_text(urls, std::move(provider), std::move(api_key), std::move(model),
                                 std::move(system_prompt), std::move(user_text));
    auto done = co_await std::move(pending);
    if (!done) co_return std::unexpected(done.error().message());
    co_return Reply::value(json(done->text));
}

}  // namespace orvel::commands
