/*
 * Builds the overview reply for one range by turning a single instant into a current and a
 * previous window of UTC days, then filling in the figures for both. Words, latency, streak and
 * totals come from the per-day rows, while applications, flow, recording lengths and recorded
 * durations come from one scan of the history entries. That scan also counts dictations per local
 * date for the activity map, so its days can differ from the UTC days used elsewhere. The windows
 * must be set first, since the queries take their bounds from them, and dictating time needs both
 * the words per day and the scan's durations. Finished figures are moved into the reply, which is
 * then written out as JSON.
 */
#include "history/dashboard_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/text.hpp"

namespace orvel::history {
namespace {

using namespace std::chrono;

constexpr std::size_t kTopApps = 8;
constexpr std::size_t kMaxSessionLengths = 2000;

// Goes through a day count, so month and year ends carry over: January 30 plus 3 gives February 2.
// A negative n steps back.
year_month_day plus_days(year_month_day d, int n) {
    return year_month_day{sys_days{d} + days{n}};
}

year_month_day first_of_month(year_month_day d) {
    return d.year() / d.month() / day{1};
}

// Lets the calendar find the last day, so February gives 28 or 29 according to the year.
year_month_day last_of_month(year_month_day d) {
    return year_month_day{year_month_day_last{d.year(), month_day_last{d.month()}}};
}

// Subtracts on year and month alone, so January goes to December of the year before and a day such
// as the 31st never lands in a month that lacks it.
year_month_day first_of_previous_month(year_month_day d) {
    const year_month ym = year_month{d.year(), d.month()} - months{1};
    return ym.year() / ym.month() / day{1};
}

// The difference leaves out one end day: a full 31-day month gives 30 and keeps daily buckets,
// while the 90-day range gives 89 and is charted by week.
std::uint32_t bucket_days(year_month_day start, year_month_day end) {
    return (sys_days{end} - sys_days{start}).count() >= 31 ? 7 : 1;
}

// Midnight UTC at the start of the day, as stored times are written.
std::string day_start_text(year_month_day d) {
    return format_rfc3339(time_point_cast<nanoseconds>(sys_days{d}));
}

// What the charts read from the history rows, gathered in one pass.
struct HistoryFigures {
    // Keyed by the first ten characters of the stored time. A day whose entries have no duration
    // still gets a key, with 0, which sum_week_duration_ms treats like a missing day.
    std::map<std::string, std::int64_t> ms_by_day;  // since the previous window began
    std::vector<AppCount> top_apps;
    std::vector<FlowPoint> flow;
    std::vector<std::int64_t> lengths_ms;
    // Stays empty when no entry in the window has a positive duration, so there is no division by
    // zero.
    std::optional<double> avg_words;
    std::map<std::string, std::int64_t> heat;  // local date -> dictations
};

// Keeps the text beside its duration, so that after sorting and cutting, the words are counted for
// the same recordings whose lengths are returned.
struct LengthRow {
    std::int64_t ms;
    std::string content;
};

// Returns false when the sum leaves the 64-bit range. The total is not usable after that, so the
// caller gives up the whole read.
bool add_checked(std::int64_t& total, std::int64_t v) {
    return !__builtin_add_overflow(total, v, &total);
}

// One read of the history rows from the earliest day any figure needs; each
// figure then applies its own test to the stored text, so the figures are those
// of a separate query each (date prefixes compared as text, the time bounds of
// the flow and heat map compared as text). The database computes the
// per-row values whose meaning is its own (TRIM, COALESCE, the duration test).
Result<HistoryFigures> read_history_figures(db::Connection& conn, const OverviewWindow& w,
                                            year_month_day local_today) {
    const std::string prev_first = stats_compute::date_text(w.prev_window_start);
    const std::string first = stats_compute::date_text(w.window_start);
    const std::string last = stats_compute::date_text(w.window_end);
    const std::string flow_from = day_start_text(w.window_start);
    // Midnight after the last day serves as an exclusive bound, so all of the last day is kept: a
    // window ending June 10 admits times before June 11 00:00 UTC.
    const std::string flow_before = day_start_text(plus_days(w.window_end, 1));
    const year_month_day heat_first_day =
        plus_days(local_today, -static_cast<int>(kHeatmapDays - 1));
    // East of UTC the first local day begins on the UTC day before it.
    const year_month_day heat_scan_day = plus_days(heat_first_day, -1);
    // With local today at June 15 the map starts on June 2 and this bound is June 1 00:00 UTC. The
    // extra day can bring in entries of an earlier local date; heatmap_days never looks those up.
    const std::string heat_from = day_start_text(heat_scan_day);
    // A date text sorts before every time of its day, so it bounds all tests.
    const std::string scan_from =
        std::min({prev_first, first, stats_compute::date_text(heat_scan_day)});

    // Columns are read by position below, so their order matters. Column 4 turns a missing
    // duration into 0 for the daily sums, while column 5 is null unless the duration is positive.
    // Column 6 hands over the text only for timed entries inside the window, so the text of other
    // rows is not fetched. Parameters 2 and 3 must match the in_window test in the loop.
    auto st = conn.prepare(
        "SELECT created_at, substr(created_at, 1, 10), target_app, "
        "COALESCE(NULLIF(TRIM(target_app), ''), '(unknown)'), COALESCE(duration_ms, 0), "
        "CASE WHEN duration_ms IS NOT NULL AND duration_ms > 0 THEN duration_ms END, "
        "CASE WHEN duration_ms IS NOT NULL AND duration_ms > 0 AND substr(created_at, 1, 10) "
        ">= ?2 AND substr(created_at, 1, 10) <= ?3 THEN content END "
        "FROM entries WHERE entry_type = 'history' AND created_at >= ?1");
    if (!st) return fail(st.error());
    st->bind(1, scan_from).bind(2, first).bind(3, last);

    HistoryFigures out;
    std::map<std::string, std::int64_t> apps;
    std::vector<LengthRow> lengths;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const std::string created_at = st->text(0);
        const std::string day = st->text(1);
        // The scan can start before the previous window because the activity map may reach further
        // back, so the day is tested again here. There is no upper test, as the sums are later
        // looked up by exact date.
        if (day >= prev_first) {
            if (!add_checked(out.ms_by_day[day], st->int64(4))) return fail("integer overflow");
        }
        const bool in_window = day >= first && day <= last;
        if (in_window) {
            // Entries without a duration still count towards their application; only the recording
            // lengths below require one.
            apps[st->text(3)] += 1;
            if (!st->is_null(6)) lengths.push_back({st->int64(5), st->text(6)});
        }
        if (created_at >= flow_from && created_at < flow_before) {
            FlowPoint p{created_at, std::nullopt};
            if (!st->is_null(2)) p.target_app = st->text(2);
            out.flow.push_back(std::move(p));
        }
        // An entry whose time cannot be parsed is left out of the activity map alone; the other
        // figures work on the stored text and still include it.
        if (created_at >= heat_from) {
            if (auto at = parse_rfc3339(created_at))
                out.heat[stats_compute::date_text(stats_compute::local_date_of(*at))] += 1;
        }
    }

    // The map hands out names in ascending order, and the stable sort that follows relies on this
    // to settle ties.
    for (const auto& [name, count] : apps) out.top_apps.push_back({name, count});
    // Most used first; equal counts by name, as the grouping lists them.
    std::stable_sort(out.top_apps.begin(), out.top_apps.end(),
                     [](const AppCount& a, const AppCount& b) { return a.count > b.count; });
    if (out.top_apps.size() > kTopApps) out.top_apps.resize(kTopApps);

    // The query asks for no order, so the flow gets its time order here; entries with equal times
    // stay in the order they were read.
    std::stable_sort(out.flow.begin(), out.flow.end(), [](const FlowPoint& a, const FlowPoint& b) {
        return a.created_at < b.created_at;
    });

    std::stable_sort(lengths.begin(), lengths.end(),
                     [](const LengthRow& a, const LengthRow& b) { return a.ms < b.ms; });
    // Lengths are ascending at this point, so beyond 2000 recordings the shortest are kept. The
    // average words below is taken over the kept ones too, not over the whole window.
    if (lengths.size() > kMaxSessionLengths) lengths.resize(kMaxSessionLengths);
    std::uint64_t words = 0;
    for (const auto& l : lengths) {
        out.lengths_ms.push_back(l.ms);
        words += text::split_white_space(l.content).size();
    }
    if (!lengths.empty())
        out.avg_words = static_cast<double>(words) / static_cast<double>(lengths.size());
    return out;
}

// Weights every dictation equally instead of averaging the daily averages: a day with one latency
// of 1000 ms and a day with three totalling 1200 ms give 2200 / 4 = 550, not 700. The cast keeps
// the fraction that integer division would drop.
std::optional<double> average_latency(db::Connection& conn, const std::string& first,
                                      const std::string& last) {
    auto st = conn.prepare(
        "SELECT CAST(SUM(latency_sum_ms) AS REAL) / SUM(latency_count) FROM daily_stats "
        "WHERE date >= ?1 AND date <= ?2 AND latency_count > 0");
    // A failed query gives no average instead of an error, so the rest of the reply is still
    // delivered. A window with no latencies gives a null sum and ends the same way.
    if (!st) return std::nullopt;
    st->bind(1, first).bind(2, last);
    auto row = st->step();
    if (!row || !*row || st->is_null(0)) return std::nullopt;
    return st->real(0);
}

// Dictations per local day over the 14 days ending the local today.
Result<std::vector<ActivityDay>> heatmap_days(const std::map<std::string, std::int64_t>& counts,
                                              year_month_day local_today) {
    // Thirteen days back plus today makes the 14 entries, oldest first.
    const year_month_day first = plus_days(local_today, -static_cast<int>(kHeatmapDays - 1));
    std::vector<ActivityDay> out;
    const year_month_day last_representable{year::max() / December / 31};
    year_month_day d = first;
    for (std::size_t i = 0; i < kHeatmapDays; ++i) {
        const std::string text = stats_compute::date_text(d);
        auto it = counts.find(text);
        // A day without dictations still gets an entry, with 0, so the result has a fixed length.
        out.push_back({text, it == counts.end() ? 0 : it->second});
        // Leaving before the step means the last entry may be the final date the calendar type can
        // hold; the error is raised only when a further day is needed.
        if (i + 1 == kHeatmapDays) break;
        if (d == last_representable) return fail("heatmap date overflow");
        d = plus_days(d, 1);
    }
    return out;
}

nlohmann::ordered_json words_json(const std::vector<WordsByDay>& days) {
    // Starting from an explicit array makes an empty list come out as [] and not null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& d : days) out.push_back(to_json(d));
    return out;
}

}  // namespace

OverviewRange parse_overview_range(const std::optional<std::string>& text) {
    if (!text) return OverviewRange::SevenDays;
    if (*text == "30d") return OverviewRange::ThirtyDays;
    if (*text == "90d") return OverviewRange::NinetyDays;
    if (*text == "month") return OverviewRange::Month;
    if (*text == "prev_month") return OverviewRange::PrevMonth;
    return OverviewRange::SevenDays;
}

std::string_view to_string(OverviewRange range) {
    switch (range) {
        case OverviewRange::SevenDays: return "7d";
        case OverviewRange::ThirtyDays: return "30d";
        case OverviewRange::NinetyDays: return "90d";
        case OverviewRange::Month: return "month";
        case OverviewRange::PrevMonth: return "prev_month";
    }
    // Reached only for a value outside the enumerators; overview_window falls back to seven days
    // in the same way.
    return "7d";
}

namespace stats_compute {

// For n = 7 and June 10 the span is 6: the window runs June 4 to June 10 and the previous one May
// 28 to June 3, equally long and adjoining. An n of 0 is raised to 1 before the subtraction, which
// would otherwise wrap.
OverviewWindow rolling_window(year_month_day today, std::uint32_t n) {
    const int span = static_cast<int>(std::max<std::uint32_t>(n, 1)) - 1;
    OverviewWindow w;
    w.window_end = today;
    w.window_start = plus_days(today, -span);
    w.prev_window_end = plus_days(w.window_start, -1);
    w.prev_window_start = plus_days(w.prev_window_end, -span);
    w.chart_bucket_days = bucket_days(w.window_start, w.window_end);
    return w;
}

OverviewWindow overview_window(OverviewRange range, year_month_day today) {
    switch (range) {
        case OverviewRange::SevenDays: return rolling_window(today, 7);
        case OverviewRange::ThirtyDays: return rolling_window(today, 30);
        case OverviewRange::NinetyDays: return rolling_window(today, 90);
        case OverviewRange::Month: {
            OverviewWindow w;
            w.window_start = first_of_month(today);
            w.window_end = today;
            w.prev_window_start = first_of_previous_month(today);
            // Compares the month so far with an equally long run of the previous month. On March
            // 30 the run is 29 days past the 1st, which from February 1 would end in March, so the
            // previous window is cut at the end of February.
            const auto ran = (sys_days{today} - sys_days{w.window_start}).count();
            const year_month_day same_run = plus_days(w.prev_window_start, static_cast<int>(ran));
            const year_month_day month_end = last_of_month(w.prev_window_start);
            w.prev_window_end = sys_days{same_run} < sys_days{month_end} ? same_run : month_end;
            w.chart_bucket_days = bucket_days(w.window_start, w.window_end);
            return w;
        }
        // Both windows are whole months, so their lengths may differ: in March this compares
        // February with January.
        case OverviewRange::PrevMonth: {
            OverviewWindow w;
            w.window_start = first_of_previous_month(today);
            w.window_end = last_of_month(w.window_start);
            w.prev_window_start = first_of_previous_month(w.window_start);
            w.prev_window_end = last_of_month(w.prev_window_start);
            w.chart_bucket_days = bucket_days(w.window_start, w.window_end);
            return w;
        }
    }
    return rolling_window(today, 7);
}

// A window that starts and ends on the same day counts as 1.
std::int64_t window_days(const OverviewWindow& w) {
    return (sys_days{w.window_end} - sys_days{w.window_start}).count() + 1;
}

std::int64_t sum_week_duration_ms(const std::vector<WordsByDay>& days,
                                  const std::map<std::string, std::int64_t>& ms_by_day) {
    std::int64_t total = 0;
    // The choice is made per day and the two sources are never mixed: once a day has a positive
    // recorded total, its words are ignored, even if some of its dictations had no duration.
    for (const auto& d : days) {
        std::int64_t ms = 0;
        auto it = ms_by_day.find(d.date);
        if (it != ms_by_day.end() && it->second > 0) {
            ms = it->second;
        } else if (d.words > 0) {
            // 300 words become 300 / 150 * 60000 = 120000 ms, two minutes. The range check comes
            // before the cast because converting a double too large for the integer type is
            // undefined.
            const double estimate = std::round(static_cast<double>(d.words) / 150.0 * 60000.0);
            if (std::isnan(estimate))
                ms = 0;
            else if (estimate >= 9.2233720368547758e18)
                ms = std::numeric_limits<std::int64_t>::max();
            else
                ms = static_cast<std::int64_t>(estimate);
        }
        // Saturate rather than wrap on absurd totals.
        if (ms > 0 && total > std::numeric_limits<std::int64_t>::max() - ms)
            total = std::numeric_limits<std::int64_t>::max();
        else
            total += ms;
    }
    return total;
}

}  // namespace stats_compute

// The ordered JSON type writes keys in the order they are assigned, so moving a line here changes
// the output order. Absent optional figures are written as null, so their keys are present in
// every reply.
nlohmann::ordered_json to_json(const DashboardStats& s) {
    using J = nlohmann::ordered_json;
    J j;
    j["range"] = to_string(s.range);
    j["window_start"] = stats_compute::date_text(s.window.window_start);
    j["window_end"] = stats_compute::date_text(s.window.window_end);
    j["prev_window_start"] = stats_compute::date_text(s.window.prev_window_start);
    j["prev_window_end"] = stats_compute::date_text(s.window.prev_window_end);
    j["chart_bucket_days"] = s.window.chart_bucket_days;
    j["words_dictated_7d"] = words_json(s.words_dictated_7d);
    j["words_dictated_prev_7d"] = words_json(s.words_dictated_prev_7d);
    J apps = J::array();
    for (const auto& a : s.top_apps_7d) {
        J o;
        o["app"] = a.app;
        o["count"] = a.count;
        apps.push_back(std::move(o));
    }
    j["top_apps_7d"] = std::move(apps);
    j["total_time_dictating_7d_ms"] = s.total_time_dictating_7d_ms;
    j["total_time_dictating_prev_7d_ms"] = s.total_time_dictating_prev_7d_ms;
    J points = J::array();
    for (const auto& p : s.dictation_flow_7d) {
        J o;
        o["created_at"] = p.created_at;
        o["target_app"] = p.target_app ? J(*p.target_app) : J(nullptr);
        points.push_back(std::move(o));
    }
    j["dictation_flow_7d"] = std::move(points);
    j["session_lengths_7d_ms"] = s.session_lengths_7d_ms;
    j["avg_words_per_dictation_7d"] =
        s.avg_words_per_dictation_7d ? J(*s.avg_words_per_dictation_7d) : J(nullptr);
    j["avg_latency_7d_ms"] = s.avg_latency_7d_ms ? J(*s.avg_latency_7d_ms) : J(nullptr);
    J heat = J::array();
    for (const auto& d : s.activity_heatmap_14d) {
        J o;
        o["date"] = d.date;
        o["count"] = d.count;
        heat.push_back(std::move(o));
    }
    j["activity_heatmap_14d"] = std::move(heat);
    j["streak_days"] = s.streak_days;
    j["total_words"] = s.total_words;
    return j;
}

// Takes the clock reading here and passes it on, so midnight passing during the queries cannot
// give the figures different days.
Result<DashboardStats> get_dashboard_stats(db::Connection& conn, OverviewRange range) {
    return get_dashboard_stats_at(conn, range, now_utc());
}

// The instant is rounded down to its UTC day. Late in the evening UTC, a zone to the east is
// already on the next local date, so the two todays may differ. Apart from the average latency, a
// failing query ends the call with its error and no partial reply.
Result<DashboardStats> get_dashboard_stats_at(db::Connection& conn, OverviewRange range,
                                              UtcTime now) {
    // The windows, totals and streak are UTC days; the heat map is local.
    const year_month_day today{floor<days>(now)};
    const year_month_day local_today = stats_compute::local_date_of(now);
    DashboardStats s;
    s.range = range;
    s.window = stats_compute::overview_window(range, today);

    auto aggregate = get_aggregate_stats_on(conn, today);
    if (!aggregate) return fail(aggregate.error());
    s.streak_days = aggregate->streak_days;
    s.total_words = aggregate->total_words;

    auto words = words_between(conn, s.window.window_start, s.window.window_end);
    if (!words) return fail(words.error());
    s.words_dictated_7d = std::move(*words);
    auto prev_words = words_between(conn, s.window.prev_window_start, s.window.prev_window_end);
    if (!prev_words) return fail(prev_words.error());
    s.words_dictated_prev_7d = std::move(*prev_words);

    // One scan covers both windows, so the two duration sums below read the same map and differ
    // only in the days they ask for.
    auto figures = read_history_figures(conn, s.window, local_today);
    if (!figures) return fail(figures.error());
    s.total_time_dictating_7d_ms =
        stats_compute::sum_week_duration_ms(s.words_dictated_7d, figures->ms_by_day);
    s.total_time_dictating_prev_7d_ms =
        stats_compute::sum_week_duration_ms(s.words_dictated_prev_7d, figures->ms_by_day);

    s.avg_latency_7d_ms = average_latency(conn, stats_compute::date_text(s.window.window_start),
                                          stats_compute::date_text(s.window.window_end));

    // Only the named members are moved out; the per-date counts stay in place for the activity map
    // built next.
    s.top_apps_7d = std::move(figures->top_apps);
    s.dictation_flow_7d = std::move(figures->flow);
    s.session_lengths_7d_ms = std::move(figures->lengths_ms);
    s.avg_words_per_dictation_7d = figures->avg_words;

    auto heat = heatmap_days(figures->heat, local_today);
    if (!heat) return fail(heat.error());
    s.activity_heatmap_14d = std::move(*heat);
    return s;
}

}  // namespace orvel::history
