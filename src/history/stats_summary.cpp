#include "history/stats_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace orvel::history {
namespace {

using json = nlohmann::json;

std::string found(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
    if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
    if (v.is_number_unsigned() || v.is_number_integer())
        return fmt::format("integer `{}`", v.dump());
    if (v.is_string()) return fmt::format("string {}", v.dump());
    if (v.is_array()) return "sequence";
    return "map";
}

Result<const json*> member(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
}

Result<std::string> text_of(const json& object, std::string_view key) {
    auto v = member(object, key);
    if (!v) return fail(v.error());
    if (!(*v)->is_string())
        return fail(fmt::format("invalid type: {}, expected a string", found(**v)));
    return (*v)->get<std::string>();
}

Result<std::uint32_t> u32_of(const json& object, std::string_view key) {
    auto v = member(object, key);
    if (!v) return fail(v.error());
    const json& n = **v;
    if (n.is_number_unsigned()) {
        if (n.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return fail(fmt::format("invalid value: {}, expected u32", found(n)));
        return static_cast<std::uint32_t>(n.get<std::uint64_t>());
    }
    if (n.is_number_integer())
        return fail(fmt::format("invalid value: {}, expected u32", found(n)));
    return fail(fmt::format("invalid type: {}, expected u32", found(n)));
}

Result<std::int64_t> i64_of(const json& object, std::string_view key) {
    auto v = member(object, key);
    if (!v) return fail(v.error());
    const json& n = **v;
    if (n.is_number_unsigned()) {
        if (n.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value: {}, expected i64", found(n)));
        return static_cast<std::int64_t>(n.get<std::uint64_t>());
    }
    if (n.is_number_integer()) return n.get<std::int64_t>();
    return fail(fmt::format("invalid type: {}, expected i64", found(n)));
}

Result<StatsRollup> rollup_of(const json& object, std::string_view key) {
    auto v = member(object, key);
    if (!v) return fail(v.error());
    if (!(*v)->is_object())
        return fail(fmt::format("invalid type: {}, expected struct StatsRollupBody", found(**v)));
    StatsRollup r;
    auto words = i64_of(**v, "words");
    if (!words) return fail(words.error());
    auto duration = i64_of(**v, "duration_ms");
    if (!duration) return fail(duration.error());
    auto saved = i64_of(**v, "saved_ms");
    if (!saved) return fail(saved.error());
    r.words = *words;
    r.duration_ms = *duration;
    r.saved_ms = *saved;
    return r;
}

nlohmann::ordered_json rollup_json(const StatsRollup& r) {
    nlohmann::ordered_json j;
    j["words"] = r.words;
    j["duration_ms"] = r.duration_ms;
    j["saved_ms"] = r.saved_ms;
    return j;
}

}  // namespace

Result<StatsSummary> parse_stats_summary(std::string_view body) {
    json doc;
    try {
        doc = json::parse(body);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    if (!doc.is_object())
        return fail(fmt::format("invalid type: {}, expected struct StatsSummaryBody", found(doc)));
    StatsSummary s;
    auto window_days = u32_of(doc, "window_days");
    if (!window_days) return fail(window_days.error());
    auto since = text_of(doc, "since_date");
    if (!since) return fail(since.error());
    if (doc.contains("until_date") && !doc["until_date"].is_null()) {
        auto until = text_of(doc, "until_date");
        if (!until) return fail(until.error());
        s.until_date = std::move(*until);
    }
    auto account = rollup_of(doc, "account");
    if (!account) return fail(account.error());
    auto device = rollup_of(doc, "device");
    if (!device) return fail(device.error());
    auto device_count = u32_of(doc, "device_count");
    if (!device_count) return fail(device_count.error());
    auto server_time = text_of(doc, "server_time");
    if (!server_time) return fail(server_time.error());
    s.window_days = *window_days;
    s.since_date = std::move(*since);
    s.account = *account;
    s.device = *device;
    s.device_count = *device_count;
    s.server_time = std::move(*server_time);
    return s;
}

nlohmann::ordered_json to_json(const StatsSummary& s) {
    nlohmann::ordered_json j;
    j["window_days"] = s.window_days;
    j["since_date"] = s.since_date;
    j["until_date"] = s.until_date;
    j["account"] = rollup_json(s.account);
    j["device"] = rollup_json(s.device);
    j["device_count"] = s.device_count;
    j["server_time"] = s.server_time;
    return j;
}

SummaryWindow summary_window(OverviewRange range, std::chrono::year_month_day today) {
    const OverviewWindow w = stats_compute::overview_window(range, today);
    SummaryWindow out;
    out.since = stats_compute::date_text(w.window_start);
    out.until = stats_compute::date_text(w.window_end);
    const std::int64_t days = stats_compute::window_days(w);
    out.days = static_cast<std::uint32_t>(std::clamp<std::int64_t>(days, 1, 90));
    return out;
}

std::optional<std::string> summary_echo_problem(const StatsSummary& s, const SummaryWindow& asked,
                                                std::string_view today) {
    if (s.since_date != asked.since)
        return fmt::format("server since {} != requested {}", s.since_date, asked.since);
    if (!s.until_date.empty() && s.until_date != asked.until)
        return fmt::format("server until {} != requested {}", s.until_date, asked.until);
    if (s.until_date.empty() && asked.until != today)
        return fmt::format("server omitted until for a range that ends {}", asked.until);
    return std::nullopt;
}

}  // namespace orvel::history
