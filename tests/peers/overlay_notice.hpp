#pragma once
// An overlay event as a test reads it: its kind and its JSON fields.
#include <nlohmann/json.hpp>
#include <string>

#include "overlay_model/event.hpp"

namespace orvel::test {

struct OverlayNotice {
    std::string kind;
    nlohmann::json fields;

    static OverlayNotice of(const overlay::OverlayEvent& event) {
        auto fields = overlay::to_json(event);
        fields.erase("kind");
        return {std::string(overlay::kind_name(event)), std::move(fields)};
    }
};

}  // namespace orvel::test
