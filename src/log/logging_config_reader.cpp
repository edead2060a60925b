/*
 * Turns a JSON value into logging settings, taking either an array by position or an object by
 * key, and fails with a message at the first problem it meets. Both forms use the same small
 * readers for booleans, 32-bit counts and level names, so a value is judged alike in either. Each
 * reader tests the JSON type before taking the value, so a wrong type becomes an error result, not
 * an exception.
 */
#include "log/logging_config_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace orvel::app_log {
namespace {

using config::LoggingConfig;
using config::LogLevel;
using nlohmann::json;

// Compared exactly, case included, so "info" is not a level. unknown_level spells out the same
// names in its message, so the two must change together.
constexpr std::array<std::pair<std::string_view, LogLevel>, 5> kLevels{{
    {"Off", LogLevel::Off},
    {"Error", LogLevel::Error},
    {"Warn", LogLevel::Warn},
    {"Info", LogLevel::Info},
    {"Debug", LogLevel::Debug},
}};

std::optional<LogLevel> level_from_text(std::string_view text) {
    for (const auto& [name, level] : kLevels) {
        if (name == text) return level;
    }
    return std::nullopt;
}

std::unexpected<Error> unknown_level(std::string_view text) {
    return fail(fmt::format(
        "unknown variant `{}`, expected one of `Off`, `Error`, `Warn`, `Info`, `Debug`", text));
}

Result<bool> read_bool(const json& v, std::string_view key) {
    if (!v.is_boolean()) return fail(fmt::format("invalid type for `{}`: expected a boolean", key));
    return v.get<bool>();
}

Result<std::uint32_t> read_u32(const json& v, std::string_view key) {
    // Only integers as written: a fraction, an exponent or a sign fails.
    if (v.is_number_unsigned()) {
        // Read at full width first, so 4294967296 is seen as too large instead of wrapping to 0.
        auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return fail(fmt::format("invalid value for `{}`: expected u32", key));
    }
    // Parsed non-negative integers were handled above, so a number like -5 ends here as a bad
    // value, while 1.0 or a string gets the type error below.
    if (v.is_number_integer())
        return fail(fmt::format("invalid value for `{}`: expected u32", key));
    return fail(fmt::format("invalid type for `{}`: expected u32", key));
}

}  // namespace

Result<LogLevel> read_log_level(const json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (auto level = level_from_text(text)) return *level;
        return unknown_level(text);
    }
    // {"Warn": null} reads as Warn. Requiring exactly one key also ensures that begin() points at
    // an entry.
    if (value.is_object() && value.size() == 1) {
        auto it = value.begin();
        auto level = level_from_text(it.key());
        // The name is judged before its value, so {"Loud": 1} reports the unknown name.
        if (!level) return unknown_level(it.key());
        if (!it.value().is_null()) return fail(fmt::format("invalid type: expected unit variant"));
        return *level;
    }
    return fail("invalid type: expected a LogLevel name");
}

Result<LoggingConfig> read_logging_config(const json& value) {
    LoggingConfig out;
    if (value.is_array()) {
        // Both length checks come before any element is read, so indexes 0 to 2 exist below and
        // index 3 is the only optional one.
        if (value.size() < 3) {
            return fail(fmt::format(
                "invalid length {}, expected struct LoggingConfig with 4 elements", value.size()));
        }
        if (value.size() > 4) return fail("invalid length: trailing elements in LoggingConfig");
        auto enabled = read_bool(value[0], "enabled");
        if (!enabled) return fail(enabled.error());
        auto level = read_log_level(value[1]);
        if (!level) return fail(level.error());
        auto max = read_u32(value[2], "max_records");
        if (!max) return fail(max.error());
        out.enabled = *enabled;
        out.level = *level;
        out.max_records = *max;
        // Set here so that a missing fourth element means false, whatever default LoggingConfig
        // has.
        out.capture_llm_polish = false;
        if (value.size() == 4) {
            auto capture = read_bool(value[3], "capture_llm_polish");
            if (!capture) return fail(capture.error());
            out.capture_llm_polish = *capture;
        }
        return out;
    }
    if (!value.is_object()) return fail("invalid type: expected struct LoggingConfig");

    // These record which required keys were seen, since a default left in out looks the same as a
    // value that was read.
    bool has_enabled = false, has_level = false, has_max = false;
    out.capture_llm_polish = false;
    // A key that matches no branch is skipped without an error. Bad values are reported before
    // missing fields: {"level": "Loud"} fails on the unknown level, not on the absent `enabled`.
    for (const auto& [key, v] : value.items()) {
        if (key == "enabled") {
            auto r = read_bool(v, key);
            if (!r) return fail(r.error());
            out.enabled = *r;
            has_enabled = true;
        } else if (key == "level") {
            auto r = read_log_level(v);
            if (!r) return fail(r.error());
            out.level = *r;
            has_level = true;
        } else if (key == "max_records") {
            auto r = read_u32(v, key);
            if (!r) return fail(r.error());
            out.max_records = *r;
            has_max = true;
        } else if (key == "capture_llm_polish") {
            auto r = read_bool(v, key);
            if (!r) return fail(r.error());
            out.capture_llm_polish = *r;
        }
    }
    // Tested in a fixed order, so an empty object reports only `enabled`. capture_llm_polish has
    // no such test and stays false when absent.
    if (!has_enabled) return fail("missing field `enabled`");
    if (!has_level) return fail("missing field `level`");
    if (!has_max) return fail("missing field `max_records`");
    return out;
}

}  // namespace orvel::app_log
