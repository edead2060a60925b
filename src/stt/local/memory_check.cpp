/*
 * Reads the installed memory from the kernel, converts it to GiB and compares it with a per-model
 * minimum. An unreadable total or a model without a minimum gives the default result, which allows
 * the model.
 */
#include "stt/local/memory_check.hpp"

#include <fmt/format.h>
#include <sys/sysinfo.h>

#include <cmath>

namespace orvel::stt {
namespace {

// Minimum total memory in GiB; none for models outside the table.
std::optional<int> minimum_gib(std::string_view model_id) {
    if (model_id == "sensevoice" || model_id == "moonshine_small") return 2;
    if (model_id == "whisper_base" || model_id == "parakeet_tdt_06b") return 4;
    return std::nullopt;
}

}  // namespace

nlohmann::ordered_json to_json(const ModelRequirementCheck& check) {
    nlohmann::ordered_json j;
    j["can_run"] = check.can_run;
    j["reason"] =
        check.reason ? nlohmann::ordered_json(*check.reason) : nlohmann::ordered_json(nullptr);
    return j;
}

std::optional<std::uint64_t> total_memory_bytes() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::nullopt;
    // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the
    // product in 64 bits where unsigned long has 32.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

ModelRequirementCheck check_model_requirements(std::string_view model_id) {
    const auto total = total_memory_bytes();
    if (!total) return {};
    return check_model_requirements(model_id, *total);
}

ModelRequirementCheck check_model_requirements(std::string_view model_id,
                                               std::uint64_t total_bytes) {
    const auto minimum = minimum_gib(model_id);
    const double gib = static_cast<double>(total_bytes) / 1073741824.0;
    // A total of 3.8 GiB refuses "whisper_base" with "Requires at least 4GB RAM (You have 3.8GB)"
    // but allows "sensevoice", whose minimum is 2.
    if (!minimum || gib >= *minimum) return {};
    return {false, fmt::format("Requires at least {}GB RAM (You have {:.1f}GB)", *minimum, gib)};
}

}  // namespace orvel::stt
