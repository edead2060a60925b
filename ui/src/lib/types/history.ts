// Records of the history and statistics commands.

export interface HistoryEntry {
  id: string;
  text: string;
  created_at: string;
  mode: string;
  language: string;
  duration_ms: number | null;
  target_app: string | null;
  stt_mode?: string;
  word_count?: number;
  stt_latency_ms?: number;
  stt_provider?: string;
  active_mode_id?: string;
  active_mode_name?: string;
  improve_active?: boolean;
  context_sources?: string[];
  auto_activated?: boolean;
  fidelity_flag?: boolean;
  /** The stored timing record as JSON text. */
  pipeline_timing?: string;
}

export interface DailyStatsRow {
  date: string;
  transcriptions_count: number;
  words_count: number;
  latency_avg_ms: number | null;
  latency_last_ms: number | null;
  updated_at: string;
}

export type OverviewRange = "7d" | "30d" | "90d" | "month" | "prev_month";

export interface WordsByDay {
  date: string;
  words: number;
}

export interface AppCount {
  app: string;
  count: number;
}

export interface FlowPoint {
  created_at: string;
  target_app: string | null;
}

export interface ActivityDay {
  date: string;
  count: number;
}

/** The "7d" in the key names stays whatever the range. */
export interface DashboardStats {
  range: OverviewRange;
  window_start: string;
  window_end: string;
  prev_window_start: string;
  prev_window_end: string;
  chart_bucket_days: number;
  words_dictated_7d: WordsByDay[];
  words_dictated_prev_7d: WordsByDay[];
  top_apps_7d: AppCount[];
  total_time_dictating_7d_ms: number;
  total_time_dictating_prev_7d_ms: number;
  dictation_flow_7d: FlowPoint[];
  session_lengths_7d_ms: number[];
  avg_words_per_dictation_7d: number | null;
  avg_latency_7d_ms: number | null;
  activity_heatmap_14d: ActivityDay[];
  streak_days: number;
  total_words: number;
}

export interface StatsRollup {
  words: number;
  duration_ms: number;
  saved_ms: number;
}

export interface StatsSummary {
  window_days: number;
  since_date: string;
  until_date: string;
  account: StatsRollup;
  device: StatsRollup;
  device_count: number;
  server_time: string;
}

export type HistoryExportFormat = "json" | "md" | "markdown";
