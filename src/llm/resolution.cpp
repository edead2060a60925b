#include "llm/resolution.hpp"

#include "catalog/queries.hpp"
#include "common/text.hpp"
#include "config/mode_resolution.hpp"
#include "config/settings_helpers.hpp"
#include "stt/provider_factory.hpp"

namespace orvel::llm {

std::optional<ResolvedLlm> resolved_orvel_cloud_llm(const config::AppConfig& settings) {
    if (!settings.account_token || text::is_blank(*settings.account_token)) return std::nullopt;
    auto base = config::account_service_base(text::trim(settings.recipe_library_url));
    if (!base) return std::nullopt;
    return CloudLlm{std::move(*base), std::string(text::trim(*settings.account_token))};
}

std::optional<ResolvedLlm> resolve_llm_for_ref(const config::AppConfig& settings,
                                               const config::ModeModelRef& ref) {
    if (ref.is_default()) return std::nullopt;
    const std::string provider(text::trim(ref.provider));
    if (text::eq_ignore_ascii_case(provider, "orvel_cloud")) {
        return resolved_orvel_cloud_llm(settings);
    }
    auto key = stt::provider_api_key(settings, provider);
    if (!key || text::is_blank(*key)) return std::nullopt;
    std::string model = ref.model_id;
    if (text::is_blank(model)) {
        auto fallback = catalog::default_llm_model_for_provider_test(provider);
        if (!fallback) return std::nullopt;
        model = std::string(*fallback);
    }
    if (auto replacement = catalog::remap_retired_cloud_llm(provider, model)) {
        model = std::string(*replacement);
    }
    if (text::is_blank(model)) return std::nullopt;
    return ProviderLlm{provider, std::string(text::trim(*key)), model};
}

std::optional<ResolvedLlm> resolve_llm_for_dictation_mode(const config::AppConfig& settings,
                                                          const config::DictationMode& mode) {
    return resolve_llm_for_ref(settings, config::resolve_llm_ref(settings, mode));
}

}  // namespace orvel::llm
