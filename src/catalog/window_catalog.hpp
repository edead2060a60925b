#pragma once
// The catalog as the settings window shows it: every provider with its card
// fields, and only the models a user may choose (first-class and
// experimental ones).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvel::catalog {

struct CatalogModel {
    std::string id;
    std::string name;  // the id when the document gives no name
    std::string capability;
    std::uint8_t speed_rating = 0;
    std::uint8_t quality_rating = 0;
    std::string cost_hint;
    bool is_default = false;
    std::uint64_t size_mb = 0;
    bool tested = true;
    std::string description;
};

struct CatalogProvider {
    std::string id;
    std::string name;
    std::string icon;
    std::vector<std::string> capabilities;
    std::string get_api_key_url;
    std::string auth_style;  // "BEARER" when the document gives none
    std::vector<CatalogModel> models;
};

struct SupportFile;

// Fresh copies on every call, providers and models in document order.
std::vector<CatalogProvider> get_model_catalog();
// The same from a given document.
std::vector<CatalogProvider> get_model_catalog(const SupportFile& document);

// Keys in the records' field order.
nlohmann::ordered_json to_json(const CatalogModel& model);
nlohmann::ordered_json to_json(const CatalogProvider& provider);
nlohmann::ordered_json to_json(const std::vector<CatalogProvider>& providers);

}  // namespace orvel::catalog
