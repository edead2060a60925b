/*
 * Opens data.db once for the snippets, the dictionary terms and today's statistics, each failing
 * on its own, and stamps the result with the UTC day so that a later check can drop it after
 * midnight.
 */
#include "take/readings.hpp"

#include "db/database.hpp"
#include "db/dictionary.hpp"
#include "db/queries.hpp"

namespace orvel::pipeline {

TakeReadings read_take_readings() {
    TakeReadings out;
    out.date = history::stats_compute::utc_date_offset(0);
    auto conn = db::open_db();
    if (!conn) return out;
    if (auto rows = db::get_entries_by_type(*conn, "snippet", std::nullopt, 500, 0)) {
        out.snippets.emplace();
        for (const auto& e : *rows) out.snippets->push_back({e.title.value_or(""), e.content});
    }
    if (auto dict = db::get_dictionary_entries(*conn))
        for (const auto& d : *dict) out.dictionary_terms.push_back(d.term);
    // A failed query and a missing row both end as NoRow; NoDatabase, the field's default, is left
    // for a failed open.
    auto today = history::get_daily_stats(*conn, out.date);
    if (today && *today) {
        out.stats_source = StatsSource::Row;
        out.today = **today;
    } else {
        out.stats_source = StatsSource::NoRow;
    }
    return out;
}

bool readings_current(const TakeReadings& readings) {
    return readings.date == history::stats_compute::utc_date_offset(0);
}

}  // namespace orvel::pipeline
