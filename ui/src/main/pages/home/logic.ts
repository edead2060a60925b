// The overview's figures: time saved against typing, the trend bars, the
// destinations ring, the streak and the activity heat map.
import type { AppCount, DashboardStats, OverviewRange, StatsSummary, WordsByDay } from "../../../lib/types/history";
import { LOCALES, t, tf, type Locale } from "../../../lib/i18n";

const asLocale = (l: string): Locale => ((LOCALES as readonly string[]).includes(l) ? (l as Locale) : "en");

export const TYPING_WPM = 40;
export const RANGE_KEY = "orvel.overviewRange";

export const RANGES: readonly { value: OverviewRange; label: string }[] = [
  { value: "7d", label: "7 days" },
  { value: "30d", label: "30 days" },
  { value: "90d", label: "90 days" },
  { value: "month", label: "This month" },
  { value: "prev_month", label: "Last month" },
];

export function storedRange(storage: Pick<Storage, "getItem"> | undefined): OverviewRange {
  const v = storage?.getItem(RANGE_KEY);
  return RANGES.some((r) => r.value === v) ? (v as OverviewRange) : "7d";
}

export function greeting(now: Date, locale: Locale = "en"): string {
  const h = now.getHours();
  return t(locale, h < 12 ? "greeting.morning" : h < 17 ? "greeting.afternoon" : "greeting.evening");
}

/** The line under the greeting. */
export function rangeHeadline(range: OverviewRange, windowStart: string | undefined, locale: string): string {
  const l = asLocale(locale);
  if (range !== "month" && range !== "prev_month") return t(l, `home.head_${range}`);
  const d = windowStart ? new Date(`${windowStart}T00:00:00Z`) : new Date();
  let month = d.toLocaleDateString(locale, { month: "long", timeZone: "UTC" });
  month = month.charAt(0).toLocaleUpperCase(locale) + month.slice(1);
  return tf(l, `home.head_${range}`, { month });
}

/** "the last 7 days" and the like, in the page's language. */
export function rangeText(range: OverviewRange, locale: Locale = "en"): string {
  return t(locale, `home.in_${range}`);
}

const sumWords = (days: WordsByDay[] | undefined) => (days ?? []).reduce((s, d) => s + (d.words || 0), 0);

export interface SavedFigures {
  words: number;
  minutes: number;
  /** Words per minute while dictating; null when unknown. */
  pace: number | null;
  saved: number;
  prevSaved: number;
  /** Percent change against the previous period; null when neither saved anything. */
  change: number | null;
}

export function pace(words: number, minutes: number): number | null {
  return words > 0 && minutes > 0 ? words / minutes : null;
}

export function savedMinutes(words: number, minutes: number): number {
  return words > 0 ? Math.max(0, words / TYPING_WPM - minutes) : 0;
}

export function savedFigures(stats: DashboardStats): SavedFigures {
  const words = sumWords(stats.words_dictated_7d);
  const minutes = (stats.total_time_dictating_7d_ms || 0) / 60000;
  const prevWords = sumWords(stats.words_dictated_prev_7d);
  const prevMinutes = (stats.total_time_dictating_prev_7d_ms || 0) / 60000;
  const saved = savedMinutes(words, minutes);
  const prevSaved = savedMinutes(prevWords, prevMinutes);
  const change = prevSaved > 0 ? ((saved - prevSaved) / prevSaved) * 100 : saved > 0 ? 100 : null;
  return { words, minutes, pace: pace(words, minutes), saved, prevSaved, change };
}

/** "0 min", "<m> min", "<h> h" or "<h> h <m> min". */
export function formatSaved(minutes: number): string {
  const m = Math.round(minutes);
  if (!(m > 0)) return "0 min";
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest === 0 ? `${h} h` : `${h} h ${rest} min`;
}

export function deviceLine(savedMs: number): string {
  const m = Math.round(savedMs / 60000);
  if (m < 60) return `${m}m on this device`;
  const h = Math.floor(m / 60);
  return m % 60 === 0 ? `${h}h on this device` : `${h}h ${m % 60}m on this device`;
}

export interface TimeSavedTile {
  value: string;
  caption: string;
  change: number | null;
  deviceLine: string | null;
}

export function timeSavedTile(stats: DashboardStats, summary: StatsSummary | null, range: OverviewRange, locale: Locale = "en"): TimeSavedTile {
  const f = savedFigures(stats);
  if (summary) {
    return {
      value: formatSaved((summary.account?.saved_ms ?? 0) / 60000),
      caption: tf(locale, "home.cap_devices", { range: rangeText(range, locale) }),
      change: f.change,
      deviceLine: summary.device_count > 1 ? deviceLine(summary.device?.saved_ms ?? 0) : null,
    };
  }
  return { value: formatSaved(f.saved), caption: t(locale, `home.cap_${range}`), change: f.change, deviceLine: null };
}

export interface TrendBar {
  label: string;
  saved: number;
  prev: number;
}

const shortDate = (iso: string, locale: string) =>
  new Date(`${iso}T00:00:00Z`).toLocaleDateString(locale, { month: "short", day: "numeric", timeZone: "UTC" });

export function dayRange(first: string, last: string, locale: string): string {
  return first === last ? shortDate(first, locale) : `${shortDate(first, locale)}–${shortDate(last, locale)}`;
}

function buckets(days: WordsByDay[], size: number): WordsByDay[][] {
  const out: WordsByDay[][] = [];
  for (let i = 0; i < days.length; i += size) out.push(days.slice(i, i + size));
  return out;
}

/** Saved minutes per bar, this period and the one before (padded or cut to the same count). */
export function trendBars(stats: DashboardStats, locale: string, todayIso: string): TrendBar[] {
  const size = Math.max(1, Math.floor(stats.chart_bucket_days || 1));
  const { pace: p } = savedFigures(stats);
  const prevP = pace(
    sumWords(stats.words_dictated_prev_7d),
    (stats.total_time_dictating_prev_7d_ms || 0) / 60000,
  );
  const daySaved = (words: number, wpm: number | null) => (wpm ? Math.max(0, words / TYPING_WPM - words / wpm) : 0);
  const cur = buckets(stats.words_dictated_7d ?? [], size);
  const prev = buckets(stats.words_dictated_prev_7d ?? [], size);
  const oneDay = size === 1 && cur.length <= 8;
  return cur.map((bucket, i) => {
    const first = bucket[0].date;
    const last = bucket[bucket.length - 1].date;
    const label = oneDay
      ? first === todayIso
        ? t(asLocale(locale), "history.today")
        : new Date(`${first}T00:00:00Z`).toLocaleDateString(locale, { weekday: "short", timeZone: "UTC" })
      : dayRange(first, last, locale);
    const prevBucket = prev[i] ?? [];
    return {
      label,
      saved: bucket.reduce((s, d) => s + daySaved(d.words, p), 0),
      prev: prevBucket.reduce((s, d) => s + daySaved(d.words, prevP), 0),
    };
  });
}

export function wordsPerBar(stats: DashboardStats): number[] {
  const size = Math.max(1, Math.floor(stats.chart_bucket_days || 1));
  return buckets(stats.words_dictated_7d ?? [], size).map((b) => b.reduce((s, d) => s + d.words, 0));
}

export const trendCaption = (stats: DashboardStats, locale: Locale = "en") =>
  t(locale, Math.max(1, Math.floor(stats.chart_bucket_days || 1)) === 1 ? "home.trend_day" : "home.trend_week");

export function appLabel(app: string): string {
  const name = app.replace(/\.(exe|app)$/i, "");
  return name.length > 18 ? `${name.slice(0, 16)}…` : name;
}

export interface RingSlice {
  app: string;
  label: string;
  count: number;
  share: number;
  tooltip: string;
}

export function ringSlices(apps: AppCount[] | undefined): { slices: RingSlice[]; total: number } {
  const kept = (apps ?? []).filter((a) => a.app !== "(unknown)" && a.count > 0);
  const total = kept.reduce((s, a) => s + a.count, 0);
  return {
    total,
    slices: kept.map((a) => ({
      app: a.app,
      label: appLabel(a.app),
      count: a.count,
      share: total ? a.count / total : 0,
      tooltip: `${a.count} ${a.count === 1 ? "capture" : "captures"} · ${appLabel(a.app)}`,
    })),
  };
}

/** Days with words counted back from the newest day until the first without. */
export function streak(days: WordsByDay[] | undefined): number {
  const list = days ?? [];
  let n = 0;
  for (let i = list.length - 1; i >= 0 && list[i].words > 0; i--) n++;
  return n;
}

export const SLOTS = [
  { name: "Night", tooltip: "12:00 AM – 5:59 AM" },
  { name: "Morning", tooltip: "6:00 AM – 11:59 AM" },
  { name: "Afternoon", tooltip: "12:00 PM – 5:59 PM" },
  { name: "Evening", tooltip: "6:00 PM – 11:59 PM" },
] as const;

/** Counts by local weekday (Sun..Sat) and slot (Night..Evening). */
export function heatMap(flow: { created_at: string }[] | undefined): number[][] {
  const grid = Array.from({ length: 7 }, () => [0, 0, 0, 0]);
  for (const p of flow ?? []) {
    const d = new Date(p.created_at);
    if (Number.isNaN(d.getTime())) continue;
    grid[d.getDay()][Math.floor(d.getHours() / 6)]++;
  }
  return grid;
}

export function meanSessionSeconds(lengths: number[] | undefined): string {
  const xs = lengths ?? [];
  if (!xs.length) return "0.0";
  return (xs.reduce((s, x) => s + x, 0) / xs.length / 1000).toFixed(1);
}

export function showJustTalk(stats: DashboardStats, range: OverviewRange): boolean {
  return sumWords(stats.words_dictated_7d) === 0 && (range === "7d" || !stats.total_words);
}

/** The local day's start and end as RFC 3339 with the local offset. */
export function localDayBounds(now: Date): { start: string; end: string; key: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 23, 59, 59, 999);
  const key = `${start.getFullYear()}-${String(start.getMonth() + 1).padStart(2, "0")}-${String(start.getDate()).padStart(2, "0")}`;
  return { start: start.toISOString(), end: end.toISOString(), key };
}
