/*
 * Answers questions about speech and language models by searching the loaded support document from
 * front to back. Most field lookups go through `find_model`, so for a retired id they read the
 * replacement's entry. `remap_retired_cloud_llm` and `default_llm_model_for_provider_test` look at
 * the entries as they stand instead. Fallback values are applied here, so a caller cannot tell an
 * unknown provider, an unknown model and an unset field apart. Results point into the document
 * rather than copying it, so its entries must stay in place while a result is in use.
 */
#include "catalog/queries.hpp"

#include <string>

#include "common/text.hpp"

namespace orvel::catalog {
namespace {

using text::eq_ignore_ascii_case;
using text::trim;

// Takes the optional by reference because the result points into its string. Pass a catalog field,
// never a temporary, or the view dangles.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// Expects the id already in lower case. "whisper-1" gives `whisper_pack`, while an id that also
// contains "transcribe", or contains neither word, gives `otherwise`.
StrategyKind openai_rule(const std::string& model_lower, StrategyKind otherwise) {
    const bool whisper = model_lower.find("whisper") != std::string::npos;
    const bool transcribe = model_lower.find("transcribe") != std::string::npos;
    return whisper && !transcribe ? StrategyKind::whisper_pack : otherwise;
}

}  // namespace

const SupportProvider* find_provider(std::string_view provider) {
    const std::string_view id = trim(provider);
    for (const auto& p : support_file().providers) {
        // The loop variable must stay a reference, since its address is handed out.
        if (eq_ignore_ascii_case(p.id, id)) return &p;
    }
    return nullptr;
}

const SupportModel* resolved_model(std::span<const SupportModel> models, std::string_view model) {
    const std::string_view id = trim(model);
    const SupportModel* found = nullptr;
    for (const auto& m : models) {
        // Model ids are compared with case, unlike provider ids.
        if (m.id == id) {
            found = &m;
            break;
        }
    }
    if (!found) return nullptr;
    // An entry that names itself as its replacement counts as not retired.
    if (!found->retire_to || *found->retire_to == found->id) return found;
    // The target is searched only in the same list and its own `retire_to` is not followed. With A
    // retiring to B and B to C, asking for A gives B, so a cycle cannot loop.
    const std::string_view target = trim(*found->retire_to);
    for (const auto& m : models) {
        if (m.id == target) return &m;
    }
    // The named replacement is not in this list, so the retired entry keeps answering.
    return found;
}

const SupportModel* find_model(std::string_view provider, std::string_view model) {
    const SupportProvider* p = find_provider(provider);
    if (!p) return nullptr;
    return resolved_model(p->models, model);
}

std::optional<std::string_view> default_llm_model_for_provider_test(std::string_view provider) {
    const SupportProvider* p = find_provider(provider);
    if (!p) return std::nullopt;
    // Document order decides when several models are marked as default. A default at another
    // support level is passed over.
    for (const auto& m : p->models) {
        if (m.capability == Capability::Llm && m.is_default &&
            (m.support == SupportLevel::FirstClass || m.support == SupportLevel::Experimental)) {
            return std::string_view(m.id);
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> remap_retired_cloud_llm(std::string_view provider,
                                                        std::string_view model) {
    const SupportProvider* p = find_provider(provider);
    if (!p) return std::nullopt;
    const std::string_view id = trim(model);
    for (const auto& m : p->models) {
        if (m.id != id) continue;
        // Gives the replacement's id as the document writes it, without checking that such a model
        // exists. No value means there is nothing to remap: unknown provider, unknown model or no
        // replacement.
        if (m.retire_to && !m.retire_to->empty()) return std::string_view(*m.retire_to);
        return std::nullopt;
    }
    return std::nullopt;
}

StrategyKind stt_strategy_for(std::string_view provider, std::string_view model) {
    // The "openai" and "local" comparisons use the text as passed, untrimmed.
    const std::string provider_lower = text::to_ascii_lower(provider);
    // The name rule looks at the id the caller passed, not at the id of a replacement model.
    const std::string model_lower = text::to_ascii_lower(model);
    if (const SupportProvider* p = find_provider(provider)) {
        const SupportModel* m = resolved_model(p->models, model);
        // The model's own strategy wins over every provider rule, but only for a speech-to-text
        // entry.
        if (m && m->capability == Capability::Stt && m->strategy) return *m->strategy;
        if (provider_lower == "openai") {
            return openai_rule(model_lower,
                               p->stt_fallback_strategy.value_or(StrategyKind::single_shot));
        }
        if (p->stt_fallback_strategy) return *p->stt_fallback_strategy;
    }
    if (provider_lower == "local") return StrategyKind::single_shot_local;
    // Reached for "openai" only when the catalog has no such provider, because the branch above
    // returns otherwise.
    if (provider_lower == "openai") return openai_rule(model_lower, StrategyKind::single_shot);
    return StrategyKind::whisper_pack;
}

std::optional<std::string_view> stt_language_field(std::string_view provider,
                                                   std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    return m ? view(m->language_field) : std::nullopt;
}

std::optional<std::string_view> stt_response_format(std::string_view provider,
                                                    std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    return m ? view(m->response_format) : std::nullopt;
}

float stt_max_window_sec(std::string_view provider, std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    // Tests whether the field is present, not its value, so a stored 0 is returned as 0. The
    // overlap and temperature lookups work the same way.
    return m && m->max_window_sec ? *m->max_window_sec : 30.0f;
}

std::optional<float> stt_max_duration_sec(std::string_view provider, std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    // No default here: an empty result leaves it to the caller to decide what an unstated limit
    // means.
    return m ? m->max_duration_sec : std::nullopt;
}

float stt_overlap_sec(std::string_view provider, std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    return m && m->overlap_sec ? *m->overlap_sec : 0.5f;
}

float llm_temperature(std::string_view provider, std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    return m && m->temperature ? *m->temperature : 0.2f;
}

std::optional<std::string_view> llm_reasoning_effort(std::string_view provider,
                                                     std::string_view model) {
    const SupportModel* m = find_model(provider, model);
    return m ? view(m->reasoning_effort) : std::nullopt;
}

}  // namespace orvel::catalog
