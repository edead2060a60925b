#pragma once
// Questions the rest of the program asks of the model catalog. Providers are
// found by id ignoring ASCII case (white space around the id removed), models
// by exact id through `resolved_model`. None of them fails: an unknown
// provider or model gets the fixed answer each function names. Text results
// are views into the catalog, valid for the life of the process.
#include <optional>
#include <span>
#include <string_view>

#include "catalog/catalog.hpp"

namespace orvel::catalog {

// The first provider whose id equals the trimmed text ignoring ASCII case.
const SupportProvider* find_provider(std::string_view provider);

// The model to use for an id among one provider's models: the first with the
// trimmed id, or the model it retires to (one step), or none.
const SupportModel* resolved_model(std::span<const SupportModel> models, std::string_view model);

// The resolved model of a provider, or none.
const SupportModel* find_model(std::string_view provider, std::string_view model);

std::optional<std::string_view> default_llm_model_for_provider_test(std::string_view provider);
std::optional<std::string_view> remap_retired_cloud_llm(std::string_view provider,
                                                        std::string_view model);

StrategyKind stt_strategy_for(std::string_view provider, std::string_view model);
std::optional<std::string_view> stt_language_field(std::string_view provider,
                                                   std::string_view model);
std::optional<std::string_view> stt_response_format(std::string_view provider,
                                                    std::string_view model);
float stt_max_window_sec(std::string_view provider, std::string_view model);  // 30.0
std::optional<float> stt_max_duration_sec(std::string_view provider, std::string_view model);
float stt_overlap_sec(std::string_view provider, std::string_view model);  // 0.5
float llm_temperature(std::string_view provider, std::string_view model);  // 0.2
std::optional<std::string_view> llm_reasoning_effort(std::string_view provider,
                                                     std::string_view model);

}  // namespace orvel::catalog
