/*
 * Turns the settings into one callable model, or into nothing when no usable one is configured.
 * The provider choices go through resolve_llm_for_ref, which checks provider, key and model in
 * turn; the account service has its own path. An empty result is no error: the voice command takes
 * it as the sign to try its next candidate, while a dictation mode simply has no model.
 */
#include "llm/resolution.hpp"

#include <array>

#include "catalog/queries.hpp"
#include "common/text.hpp"
#include "config/mode_catalog.hpp"
#include "config/mode_resolution.hpp"
#include "config/provider_keys.hpp"
#include "config/settings_helpers.hpp"

namespace orvel::llm {

namespace {

constexpr std::string_view kCloudProvider = "orvel_cloud";

// Tried in this order by a voice command when neither the active mode nor
// the older global setting names a model.
constexpr std::array<std::string_view, 6> kVoiceCommandProviderOrder = {
    "groq", "openai", "anthropic", "gemini", "openrouter", "custom_openai"};

}  // namespace

// A ResolvedLlm that is not a ProviderLlm is labelled as the account service, so a third
// alternative in the variant would need its own branch here.
std::pair<std::string, std::string> resolved_llm_labels(const ResolvedLlm& resolved) {
    if (const auto* p = std::get_if<ProviderLlm>(&resolved)) return {p->provider, p->model};
    return {std::string(kCloudProvider), "server"};
}

// Ignores letter case but is meant for a trimmed id; both callers in this file trim first.
bool completion_serves_provider(std::string_view provider) {
    const std::string id = text::to_lower(provider);
    return id == "openai" || id == "groq" || id == "openrouter" || id == "anthropic" ||
           id == "gemini";
}

std::optional<std::string> unknown_llm_provider_message(std::string_view provider) {
    const std::string_view id = text::trim(provider);
    if (id.empty() || text::eq_ignore_ascii_case(id, kCloudProvider) ||
        completion_serves_provider(id))
        return std::nullopt;
    return "Unknown LLM provider: " + std::string(id);
}

std::optional<ResolvedLlm> resolved_orvel_cloud_llm(const config::AppConfig& settings) {
    if (!settings.account_token || text::is_blank(*settings.account_token)) return std::nullopt;
    std::string_view url = text::trim(settings.recipe_library_url);
    // `url` may become a view of this string, so it needs a name and must live until
    // account_service_base has read it.
    const std::string fallback = config::default_recipe_library_url();
    if (url.empty()) url = fallback;
    auto base = config::account_service_base(url);
    if (!base) return std::nullopt;
    return CloudLlm{std::move(*base), std::string(text::trim(*settings.account_token))};
}

std::optional<ResolvedLlm> resolve_llm_for_ref(const config::AppConfig& settings,
                                               const config::ModeModelRef& ref) {
    if (ref.is_default()) return std::nullopt;
    const std::string provider(text::trim(ref.provider));
    // Has to come before the completion_serves_provider test, which does not know this id and
    // would refuse it. The reference's model id plays no part here.
    if (text::eq_ignore_ascii_case(provider, kCloudProvider)) {
        return resolved_orvel_cloud_llm(settings);
    }
    // A target the completion client would refuse is no target at all: the
    // mode then reads as having no model instead of failing every polish.
    if (!completion_serves_provider(provider)) return std::nullopt;
    auto key = config::provider_api_key(settings, provider);
    if (!key || text::is_blank(*key)) return std::nullopt;
    std::string model = ref.model_id;
    // A blank model id means the provider's catalog default. The voice command relies on this: its
    // loop sets the provider alone.
    if (text::is_blank(model)) {
        auto fallback = catalog::default_llm_model_for_provider_test(provider);
        if (!fallback) return std::nullopt;
        model = std::string(*fallback);
    }
    // Runs after the default is filled in, so a stored model id and a default one are both
    // replaced when retired.
    if (auto replacement = catalog::remap_retired_cloud_llm(provider, model)) {
        model = std::string(*replacement);
    }
    if (text::is_blank(model)) return std::nullopt;
    // The provider keeps the letter case of the settings: "Groq" passes the check above and stays
    // "Groq".
    return ProviderLlm{provider, std::string(text::trim(*key)), model};
}

std::optional<ResolvedLlm> resolve_llm_for_dictation_mode(const config::AppConfig& settings,
                                                          const config::DictationMode& mode) {
    return resolve_llm_for_ref(settings, config::resolve_llm_ref(settings, mode));
}

std::optional<ResolvedLlm> resolve_llm_for_voice_command(const config::AppConfig& settings) {
    if (auto r = resolve_llm_for_dictation_mode(settings, config::find_active_mode(settings)))
        return r;
    if (settings.default_llm_provider && !text::is_blank(*settings.default_llm_provider)) {
        config::ModeModelRef legacy;
        legacy.provider = std::string(text::trim(*settings.default_llm_provider));
        // A provider stored without a model gets an empty id, which resolve_llm_for_ref turns into
        // the catalog default.
        legacy.model_id = settings.default_llm_model.value_or("");
        if (auto r = resolve_llm_for_ref(settings, legacy)) return r;
    }
    for (const std::string_view provider : kVoiceCommandProviderOrder) {
        // A key that is present but blank passes this test; resolve_llm_for_ref then refuses it
        // and the loop goes on to the next provider.
        if (!config::provider_api_key(settings, provider)) continue;
        config::ModeModelRef ref;
        ref.provider = std::string(provider);
        if (auto r = resolve_llm_for_ref(settings, ref)) return r;
    }
    return resolved_orvel_cloud_llm(settings);
}

}  // namespace orvel::llm
