#pragma once
// Whether this computer has enough memory for a local model: the machine's
// total physical memory against a fixed minimum per model.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::stt {

struct ModelRequirementCheck {
    bool can_run = true;
    std::optional<std::string> reason;  // the refusal text when can_run is false

    bool operator==(const ModelRequirementCheck&) const = default;
};

// {"can_run", "reason"}, in that order; reason null when absent.
nlohmann::ordered_json to_json(const ModelRequirementCheck& check);

// The machine's total physical memory in bytes, read afresh; none when the
// system does not tell.
std::optional<std::uint64_t> total_memory_bytes();

// Reads the total on every call; never fails. A total the system does not
// tell refuses nothing.
ModelRequirementCheck check_model_requirements(std::string_view model_id);
// The same against a given total.
ModelRequirementCheck check_model_requirements(std::string_view model_id,
                                               std::uint64_t total_bytes);

}  // namespace orvel::stt
