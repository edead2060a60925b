#pragma once
// What processing a dictation reads from data.db (the snippets, the custom
// dictionary for the vocabulary prompt, today's statistics for the
// time-out), read while the take records, so that none of it stands between
// the stop and the speech request. The start of a take reads them; the
// processing of that take uses them, or reads them itself when they are
// missing or from another take or day.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "history/daily_stats.hpp"
#include "take/speech_gate.hpp"

namespace orvel::pipeline {

struct TakeReadings {
    std::uint64_t generation = 0;  // the session generation of the take
    // None when data.db could not be opened or the snippets not read: the
    // settings' own list stays.
    std::optional<std::vector<config::Snippet>> snippets;
    std::vector<std::string> dictionary_terms;
    std::string date;  // UTC "%Y-%m-%d" of the statistics row
    StatsSource stats_source = StatsSource::NoDatabase;
    std::optional<history::DailyStatsRow> today;
};

// Reads them now (blocking: one data.db connection).
TakeReadings read_take_readings();

// The readings, when they stand for today.
bool readings_current(const TakeReadings& readings);

}  // namespace orvel::pipeline
