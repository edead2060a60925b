// Typed calls of the history and statistics commands. Failures reject with
// the command's error text ("Save cancelled" when the user closed the dialog).
import { invoke } from "../bridge";
import type {
  DailyStatsRow,
  DashboardStats,
  HistoryEntry,
  HistoryExportFormat,
  OverviewRange,
  StatsSummary,
} from "../types/history";

export const getHistory = (limit?: number, offset?: number) =>
  invoke<HistoryEntry[]>("get_history", { limit: limit ?? null, offset: offset ?? null });
export const searchHistory = (query: string) => invoke<HistoryEntry[]>("search_history", { query });
export const clearHistory = () => invoke<null>("clear_history");
/** The entry's recording as WAV bytes. */
export const getRecording = (entryId: string) => invoke<ArrayBuffer>("get_recording", { entryId });
export const saveHistoryExportToFile = (contents: string, format: HistoryExportFormat) =>
  invoke<null>("save_history_export_to_file", { contents, format });

export const getDailyStats = (date?: string) => invoke<DailyStatsRow | null>("get_daily_stats", { date: date ?? null });
export const getDashboardStats = (range?: OverviewRange) =>
  invoke<DashboardStats>("get_dashboard_stats", { range: range ?? null });
/** Null whenever the account service's totals cannot be had. */
export const getStatsSummary = (range?: OverviewRange) =>
  invoke<StatsSummary | null>("get_stats_summary", { range: range ?? null });

export const isSaveCancelled = (error: unknown) => error === "Save cancelled";
