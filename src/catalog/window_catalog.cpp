/*
 * Flattens the support document into plain records for the settings window and turns those records
 * into JSON. `get_model_catalog` filters the models and replaces enum values by their names, and
 * the `to_json` overloads then nest from list to provider to model. Fields are copied by hand at
 * both stages, so a new one has to be added to the record, the copying loop and `to_json`.
 */
#include "catalog/window_catalog.hpp"

#include "catalog/catalog.hpp"

namespace orvel::catalog {
namespace {

// `default_llm_model_for_provider_test` tests for the same two levels. Keep both in step, or a
// default could be a model the window does not list.
bool offered(SupportLevel level) {
    return level == SupportLevel::FirstClass || level == SupportLevel::Experimental;
}

}  // namespace

std::vector<CatalogProvider> get_model_catalog() {
    return get_model_catalog(support_file());
}

std::vector<CatalogProvider> get_model_catalog(const SupportFile& document) {
    std::vector<CatalogProvider> out;
    // A provider whose models are all filtered out is still listed, with an empty model list.
    for (const auto& p : document.providers) {
        CatalogProvider provider;
        provider.id = p.id;
        provider.name = p.name;
        provider.icon = p.icon;
        for (auto c : p.capabilities) provider.capabilities.emplace_back(capability_name(c));
        provider.get_api_key_url = p.get_api_key_url;
        provider.auth_style =
            std::string(auth_style_name(p.auth_style.value_or(AuthStyle::Bearer)));
        for (const auto& m : p.models) {
            if (!offered(m.support)) continue;
            CatalogModel model;
            model.id = m.id;
            model.name = m.name.empty() ? m.id : m.name;
            model.capability = std::string(capability_name(m.capability));
            model.speed_rating = m.speed_rating;
            model.quality_rating = m.quality_rating;
            model.cost_hint = m.cost_hint;
            model.is_default = m.is_default;
            model.size_mb = m.size_mb;
            model.tested = m.tested;
            model.description = m.description;
            provider.models.push_back(std::move(model));
        }
        out.push_back(std::move(provider));
    }
    return out;
}

nlohmann::ordered_json to_json(const CatalogModel& m) {
    // `ordered_json` keeps insertion order, so the order of these statements is the order of the
    // keys in the output.
    nlohmann::ordered_json j;
    j["id"] = m.id;
    j["name"] = m.name;
    j["capability"] = m.capability;
    j["speed_rating"] = m.speed_rating;
    j["quality_rating"] = m.quality_rating;
    j["cost_hint"] = m.cost_hint;
    j["is_default"] = m.is_default;
    j["size_mb"] = m.size_mb;
    j["tested"] = m.tested;
    j["description"] = m.description;
    return j;
}

nlohmann::ordered_json to_json(const CatalogProvider& p) {
    nlohmann::ordered_json j;
    j["id"] = p.id;
    j["name"] = p.name;
    j["icon"] = p.icon;
    j["capabilities"] = p.capabilities;
    j["get_api_key_url"] = p.get_api_key_url;
    j["auth_style"] = p.auth_style;
    // Starts as an explicit array because a default-made JSON value is null, and a provider
    // without models must give [] instead.
    auto models = nlohmann::ordered_json::array();
    for (const auto& m : p.models) models.push_back(to_json(m));
    j["models"] = std::move(models);
    return j;
}

nlohmann::ordered_json to_json(const std::vector<CatalogProvider>& providers) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& p : providers) out.push_back(to_json(p));
    return out;
}

}  // namespace orvel::catalog
