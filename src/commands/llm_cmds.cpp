#include "commands/llm_cmds.hpp"

#include "app/app_state.hpp"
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
app::ServiceEndpoints endpoints_of(const Invocation& call) {
    auto state = call.state();
    return state && state->endpoints ? *state->endpoints : app::ServiceEndpoints{};
}

llm::ListingUrls listing_urls(const Invocation& call) {
    const app::ServiceEndpoints endpoints = endpoints_of(call);
    return llm::ListingUrls{endpoints.chat, endpoints.speech};
}

Answer ids_or_error(const Result<std::vector<std::string>>& ids) {
    if (!ids) return std::unexpected(ids.error().message());
    return Reply::value(json(*ids));
}

Answer text_or_error(const Result<std::string>& text) {
    if (!text) return std::unexpected(text.error().message());
    return Reply::value(json(*text));
}

}  // namespace

runtime::Task<Answer> fetch_llm_models(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    auto pending =
        llm::fetch_llm_models(listing_urls(call), std::move(provider), std::move(api_key));
    auto ids = co_await std::move(pending);
    co_return ids_or_error(ids);
}

runtime::Task<Answer> fetch_stt_models(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
    auto pending =
        llm::fetch_stt_models(listing_urls(call), std::move(provider), std::move(api_key));
    auto ids = co_await std::move(pending);
    co_return ids_or_error(ids);
}

runtime::Task<Answer> test_llm_model(Invocation call) {
    ORVEL_CO_ARG(provider, call.args().required<std::string>("provider"));
    ORVEL_CO_ARG(api_key, call.args().required<std::string>("apiKey"));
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

}  // namespace orvel::commands
