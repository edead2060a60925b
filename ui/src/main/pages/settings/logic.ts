// The settings page's frame: its tabs and sections, the record as the page
// shows it (normalised on load) and as it is saved, and the masked keys.
import { storedKeyOf } from "../../../lib/providerKeys";
import type { AppConfig } from "../../../lib/types/settings";

export type TabId = "general" | "dictation" | "connections" | "privacy" | "diagnostics" | "advanced" | "about";

export interface TabInfo {
  id: TabId;
  label: string;
  icon: string;
}

export const TABS: readonly TabInfo[] = [
  { id: "general", label: "General", icon: "ph:sliders-horizontal" },
  { id: "dictation", label: "Voice Input", icon: "ph:microphone" },
  { id: "connections", label: "AI & Models", icon: "ph:brain" },
  { id: "privacy", label: "Privacy", icon: "ph:shield" },
  { id: "diagnostics", label: "Diagnostics", icon: "ph:pulse" },
  { id: "advanced", label: "Advanced", icon: "ph:wrench" },
  { id: "about", label: "About", icon: "ph:info" },
];

export function isTabId(value: unknown): value is TabId {
  return typeof value === "string" && TABS.some((t) => t.id === value);
}

export interface SectionInfo {
  tab: TabId;
  title: string;
  /** Collapsed sections start closed. */
  open: boolean;
}

export const SECTIONS: Record<string, SectionInfo> = {
  general_language: { tab: "general", title: "Language", open: true },
  general_hotkeys: { tab: "general", title: "Keyboard shortcuts", open: true },
  advanced_actions: { tab: "general", title: "Voice actions", open: false },
  general_startup: { tab: "general", title: "Startup", open: false },
  general_appearance: { tab: "general", title: "Appearance", open: false },
  general_notifications: { tab: "general", title: "Notifications & sounds", open: false },
  dictation_microphone: { tab: "dictation", title: "Microphone", open: true },
  dictation_processing: { tab: "dictation", title: "Audio processing", open: false },
  dictation_insertion: { tab: "dictation", title: "Text insertion", open: true },
  ai_stt: { tab: "connections", title: "Local providers", open: true },
  model_library: { tab: "connections", title: "Cloud providers", open: true },
  privacy_data: { tab: "privacy", title: "Data & Privacy", open: true },
  diag_runtime: { tab: "diagnostics", title: "Runtime & Shortcut Health", open: true },
  diag_logs: { tab: "diagnostics", title: "Orvel Logs", open: true },
  diag_probes: { tab: "diagnostics", title: "Troubleshooting Probes", open: true },
  advanced_workspace: { tab: "advanced", title: "Workspace backup", open: true },
  advanced_danger: { tab: "advanced", title: "Danger Zone", open: false },
};

export const SAVE_DELAY_MS = 400;
export const HIGHLIGHT_MS = 1600;
export const CAPABILITIES_POLL_MS = 2500;

export const LOG_RECORDS_MIN = 500;
export const LOG_RECORDS_MAX = 20000;
export const LOG_RECORDS_DEFAULT = 2000;

export const DEFAULT_AUDIO_FILTER = {
  enabled: true,
  preset: "Light",
  highpass_cutoff_hz: 80,
  noise_gate_threshold_db: -45,
  compressor_ratio: 3,
  compressor_threshold_db: -18,
  normalize_target_db: -6,
};

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

function section(record: Obj, key: string): Obj {
  if (!isObj(record[key])) record[key] = {};
  return record[key] as Obj;
}

/** An empty device, "default" or "null" means the system default (null). */
export function audioDeviceValue(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const v = value.trim();
  return v === "" || v === "default" || v === "null" ? null : v;
}

/** 500..20000 lines; a missing or unreadable value is 2000. */
export function clampMaxRecords(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  if (!Number.isFinite(n)) return LOG_RECORDS_DEFAULT;
  return Math.min(LOG_RECORDS_MAX, Math.max(LOG_RECORDS_MIN, Math.round(n)));
}

export function normalizeWaveformStyle(value: unknown): "Bars" | "Line" | "Ramp" {
  if (value === "Bars" || value === "RoundedBars") return "Bars";
  if (value === "Line" || value === "Hairline" || value === "SiriWave") return "Line";
  return "Ramp";
}

export function clampPillScale(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  return Math.min(1.5, Math.max(0.75, value));
}

function ensureList(owner: Obj, key: string): void {
  if (!Array.isArray(owner[key])) owner[key] = [];
}

/** The record as the page shows it: every default the page relies on filled in. */
export function normalizeLoaded(input: AppConfig): AppConfig {
  const r = structuredClone(input) as Obj;
  r.audio_device = audioDeviceValue(r.audio_device);
  if (!isObj(r.logging)) r.logging = { enabled: false, level: "Info", max_records: LOG_RECORDS_DEFAULT };

  const stt = section(r, "stt_config");
  if (typeof stt.local_model !== "string" || !stt.local_model) stt.local_model = "sensevoice";
  if (!isObj(stt.api_keys)) stt.api_keys = {};
  if (typeof stt.provider !== "string" || !stt.provider) stt.provider = "groq";
  const keys = stt.api_keys as Obj;
  const provider = stt.provider as string;
  if (typeof stt.api_key === "string" && stt.api_key && !keys[provider]) keys[provider] = stt.api_key;
  if (!isObj(stt.audio_filter)) stt.audio_filter = { ...DEFAULT_AUDIO_FILTER };
  const filter = stt.audio_filter as Obj;
  if (filter.enabled === false && filter.preset !== "Off") filter.preset = "Off";

  r.waveform_style = normalizeWaveformStyle(r.waveform_style);
  if (typeof r.overlay_position !== "string" || !r.overlay_position) r.overlay_position = "BottomCenter";
  if (typeof r.overlay_offset_x !== "number") r.overlay_offset_x = 0;
  if (typeof r.overlay_offset_y !== "number") r.overlay_offset_y = 0;
  r.pill_scale = clampPillScale(r.pill_scale);
  if (typeof r.overlay_active_preference !== "string") r.overlay_active_preference = "Mini";
  if (typeof r.overlay_idle_behavior !== "string") r.overlay_idle_behavior = "Visible";

  if (!isObj(r.command_config)) r.command_config = { enabled: false, hotkey: null };
  const formatting = section(r, "formatting");
  ensureList(formatting, "force_clipboard_apps");
  ensureList(formatting, "app_injection_rules");
  if (typeof formatting.retry_attempts !== "number") formatting.retry_attempts = 3;
  if (typeof formatting.retry_delay_ms !== "number") formatting.retry_delay_ms = 100;
  ensureList(section(r, "privacy"), "sensitive_app_patterns");
  if (!isObj(r.provider_keys)) r.provider_keys = {};
  return r as AppConfig;
}

const KEY_MAPS: readonly (readonly string[])[] = [["provider_keys"], ["stt_config", "api_keys"], ["command_config", "api_keys"]];

/** The record as it is sent with `save_settings`. */
export function prepareForSave(input: AppConfig): AppConfig {
  const r = structuredClone(input) as Obj;
  r.audio_device = audioDeviceValue(r.audio_device);
  const logging = section(r, "logging");
  logging.max_records = clampMaxRecords(logging.max_records);
  for (const key of ["language_toggle_hotkey", "mode_cycle_hotkey"]) {
    if (typeof r[key] !== "string" || (r[key] as string).trim() === "") r[key] = null;
  }
  const formatting = section(r, "formatting");
  ensureList(formatting, "force_clipboard_apps");
  ensureList(formatting, "app_injection_rules");
  ensureList(section(r, "privacy"), "sensitive_app_patterns");
  if (!isObj(r.provider_keys)) r.provider_keys = {};
  // The page only ever holds masked keys: left out, the native side keeps
  // what it stores, so a masked text is never written back as a key.
  for (const path of KEY_MAPS) {
    const owner = path.length === 1 ? r : (r[path[0]] as Obj | undefined);
    const map = owner && isObj(owner[path[path.length - 1]]) ? (owner[path[path.length - 1]] as Obj) : null;
    if (!map) continue;
    for (const [provider, value] of Object.entries(map)) {
      if (typeof value === "string" && looksMasked(value)) delete map[provider];
    }
  }
  const stt = r.stt_config;
  if (isObj(stt) && typeof stt.api_key === "string" && looksMasked(stt.api_key)) delete stt.api_key;
  return r as AppConfig;
}

const DOTS = "••••••••";

/** A masked form as the page shows it (and as the native side sends keys). */
export function looksMasked(text: string): boolean {
  const chars = [...text];
  return text === DOTS || (chars.length === 9 && chars[4] === "…");
}

/** Keys of 8 characters or fewer: eight dots; longer: the first four, "…", the last four. */
export function maskKey(key: string): string {
  if (looksMasked(key)) return key;
  const chars = [...key];
  if (chars.length <= 8) return DOTS;
  return `${chars.slice(0, 4).join("")}…${chars.slice(-4).join("")}`;
}

/** The stored key of a provider (`provider_keys`, else the older `stt_config.api_keys`). */
export const storedKey = storedKeyOf;

/** A section's element id, for jumps. */
export const sectionElementId = (id: string) => `settings-section-${id}`;

/** A folder as a user reads it: the home folder written "~". */
export function homeShort(path: string): string {
  const m = /^(\/home\/[^/]+|\/root)(\/|$)/.exec(path);
  return m ? `~${path.slice(m[1].length)}` : path;
}
