import { describe, expect, it } from "vitest";
import {
  formatSaved,
  greeting,
  heatMap,
  meanSessionSeconds,
  rangeHeadline,
  ringSlices,
  savedFigures,
  showJustTalk,
  storedRange,
  streak,
  timeSavedTile,
  trendBars,
  deviceLine,
} from "../src/main/pages/home/logic";
import type { DashboardStats } from "../src/lib/types/history";

const days = (words: number[], start = 1) => words.map((w, i) => ({ date: `2026-03-${String(start + i).padStart(2, "0")}`, words: w }));

const stats = (over: Partial<DashboardStats> = {}): DashboardStats => ({
  range: "7d", window_start: "2026-03-01", window_end: "2026-03-07", prev_window_start: "", prev_window_end: "",
  chart_bucket_days: 1, words_dictated_7d: days([0, 0, 0, 0, 0, 0, 0]), words_dictated_prev_7d: days([0, 0, 0, 0, 0, 0, 0]),
  top_apps_7d: [], total_time_dictating_7d_ms: 0, total_time_dictating_prev_7d_ms: 0, dictation_flow_7d: [],
  session_lengths_7d_ms: [], avg_words_per_dictation_7d: null, avg_latency_7d_ms: null, activity_heatmap_14d: [],
  streak_days: 0, total_words: 0, ...over,
});

describe("time saved", () => {
  it("assumes 40 WPM typing and subtracts the dictating time", () => {
    // 800 words in 5 minutes: 20 minutes to type, 15 saved, at 160 WPM.
    const f = savedFigures(stats({ words_dictated_7d: days([400, 400]), total_time_dictating_7d_ms: 300000 }));
    expect(f.pace).toBe(160);
    expect(f.saved).toBe(15);
  });
  it("reads +100 % when only this period saved anything", () => {
    const f = savedFigures(stats({ words_dictated_7d: days([800]), total_time_dictating_7d_ms: 600000 }));
    expect(f.saved).toBe(10);
    expect(f.change).toBe(100);
    expect(savedFigures(stats()).change).toBeNull();
  });
  it("compares against the previous period", () => {
    const f = savedFigures(stats({
      words_dictated_7d: days([800]), total_time_dictating_7d_ms: 600000,
      words_dictated_prev_7d: days([400]), total_time_dictating_prev_7d_ms: 300000,
    }));
    expect(f.change).toBe(100);
  });
  it.each([[0, "0 min"], [-3, "0 min"], [59.4, "59 min"], [60, "1 h"], [125, "2 h 5 min"]])("%s minutes read %s", (m, want) =>
    expect(formatSaved(m)).toBe(want));
  it("uses the account's figure and a device line when there are several devices", () => {
    const tile = timeSavedTile(stats(), {
      window_days: 7, since_date: "", until_date: "", server_time: "", device_count: 2,
      account: { words: 0, duration_ms: 0, saved_ms: 90 * 60000 }, device: { words: 0, duration_ms: 0, saved_ms: 61 * 60000 },
    }, "30d");
    expect(tile).toMatchObject({ value: "1 h 30 min", caption: "saved the last 30 days across your devices", deviceLine: "1h 1m on this device" });
    expect(deviceLine(120 * 60000)).toBe("2h on this device");
    expect(timeSavedTile(stats(), null, "month").caption).toBe("saved so far this month vs the same days last month");
  });
});

describe("charts", () => {
  it("sums bucket days, keeps a shorter last bar and pads the previous period", () => {
    const s = stats({
      chart_bucket_days: 7,
      words_dictated_7d: days(Array(10).fill(40)),
      total_time_dictating_7d_ms: 5 * 60000,
      words_dictated_prev_7d: days([80]),
      total_time_dictating_prev_7d_ms: 60000,
    });
    const bars = trendBars(s, "en-US", "2026-03-10");
    expect(bars).toHaveLength(2);
    expect(bars[0].label).toBe("Mar 1–Mar 7");
    expect(bars[1].label).toBe("Mar 8–Mar 10");
    // pace 80 WPM: each 40-word day saves 1 - 0.5 = 0.5 minutes.
    expect(bars[0].saved).toBeCloseTo(3.5);
    expect(bars[1].saved).toBeCloseTo(1.5);
    expect(bars[1].prev).toBe(0);
  });
  it("labels one-day bars by weekday and Today", () => {
    const bars = trendBars(stats(), "en-US", "2026-03-07");
    expect(bars.map((b) => b.label)).toEqual(["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Today"]);
  });
  it("rings apps without the unknown one and shortens names", () => {
    const r = ringSlices([{ app: "(unknown)", count: 9 }, { app: "firefox.exe", count: 1 }, { app: "a-very-long-application-name", count: 3 }]);
    expect(r.total).toBe(4);
    expect(r.slices.map((s) => s.tooltip)).toEqual(["1 capture · firefox", "3 captures · a-very-long-appl…"]);
  });
  it("counts the streak back from the newest day", () => {
    expect(streak(days([5, 0, 3, 4]))).toBe(2);
    expect(streak(days([5, 4, 0]))).toBe(0);
  });
  it("fills the heat map by local weekday and slot", () => {
    const grid = heatMap([{ created_at: new Date(2026, 2, 1, 7).toISOString() }, { created_at: new Date(2026, 2, 1, 23).toISOString() }, { created_at: "bad" }]);
    const sunday = new Date(2026, 2, 1).getDay();
    expect(grid[sunday]).toEqual([0, 1, 0, 1]);
  });
  it("averages session length", () => {
    expect(meanSessionSeconds([])).toBe("0.0");
    expect(meanSessionSeconds([1000, 2500])).toBe("1.8");
  });
});

describe("texts", () => {
  it.each([[new Date(2026, 0, 1, 11, 59), "Good morning"], [new Date(2026, 0, 1, 12), "Good afternoon"], [new Date(2026, 0, 1, 17), "Good evening"]])(
    "%s greets %s", (d, want) => expect(greeting(d)).toBe(want));
  it("names the month from the window start", () => {
    expect(rangeHeadline("month", "2026-03-01", "en")).toBe("So far in March.");
    expect(rangeHeadline("prev_month", "2026-02-01", "fr")).toBe("Février.");
    expect(rangeHeadline("7d", undefined, "en")).toBe("Your week, in ink.");
  });
  it("keeps a known stored range only", () => {
    expect(storedRange({ getItem: () => "90d" })).toBe("90d");
    expect(storedRange({ getItem: () => "bogus" })).toBe("7d");
    expect(storedRange(undefined)).toBe("7d");
  });
  it("shows the banner with no words in 7 days or no words ever", () => {
    expect(showJustTalk(stats(), "7d")).toBe(true);
    expect(showJustTalk(stats({ total_words: 10 }), "30d")).toBe(false);
    expect(showJustTalk(stats({ total_words: 0 }), "30d")).toBe(true);
  });
});
