// The overlay page's rules, free of the document: which state records it
// accepts, the size tier each kind asks for, the texts of each kind, the
// error wording for the pill, the accent colours and the waveform's levels.
import { countText, t, TABLES, tf, type Locale } from "../lib/i18n";

export const CANVAS_WIDTH = 408;
export const CANVAS_HEIGHT = 208;

export const KINDS = [
  "Hidden",
  "Dormant",
  "Listening",
  "Starting",
  "ShortPress",
  "Recording",
  "Processing",
  "Success",
  "ClipboardFallback",
  "Error",
  "Status",
  "Cancelling",
  "SensitiveAppPeek",
  "NeedsFix",
] as const;
export type Kind = (typeof KINDS)[number];

export interface OverlayState {
  kind: Kind;
  [field: string]: unknown;
}

export type Tier = "Dormant" | "Mini" | "Full";

/** Auto-return delays (ms) and the other timings of the page. */
export const TIMING = {
  successReturn: 2000,
  statusReturn: 1800,
  cancellingReturn: 1800,
  peekReturn: 2600,
  errorReturn: 8000,
  retryFlash: 1500,
  modeNote: 1800,
  modeNoteHiddenReturn: 2200,
  heartbeat: 2000,
  greeting: 700,
  dotPulse: 500,
  copyFeedback: 1200,
  pasteFailedHint: 4000,
  reviewCopied: 1500,
  keepAwake: 100,
} as const;

/** Motion durations (seconds) and the pill's colours. */
export const MOTION = { micro: 0.14, dropDown: 0.17, content: 0.2, shell: 0.26, panelIn: 0.29, reveal: 0.3, feedback: 0.32 };
export const COLORS = {
  surface: "#17150f",
  raised: "#1e1b14",
  text: "#f2ede3",
  accent: "#e0762f",
  command: "#e07a7a",
  voiceEdit: "#6e9483",
  sensitive: "#f0b429",
  success: "#6e9483",
  error: "#e07a7a",
  warning: "#f0b429",
};

// ---- validation -------------------------------------------------------------

const isText = (v: unknown) => typeof v === "string";
const isBool = (v: unknown) => typeof v === "boolean";
const isNum = (v: unknown) => typeof v === "number";
const absentOr = (check: (v: unknown) => boolean) => (v: unknown) => v === undefined || check(v);
const textOrNull = (v: unknown) => v === null || isText(v);

type Checks = Record<string, (v: unknown) => boolean>;

const CONTEXT: Checks = {
  context_active: absentOr(isBool),
  context_label: absentOr(textOrNull),
  context_sources: absentOr(Array.isArray),
};

const FIELD_CHECKS: Partial<Record<Kind, Checks>> = {
  Dormant: {
    mode_name: absentOr(isText),
    accent_color: absentOr(isText),
    sensitive_app: absentOr(isBool),
    can_retranscribe: absentOr(isBool),
    last_transcription_preview: absentOr(textOrNull),
  },
  NeedsFix: { code: absentOr(isText), message: absentOr(isText), mode_id: absentOr(isText) },
  Listening: { sensitive_app: absentOr(isBool) },
  Recording: {
    level: absentOr(isNum),
    is_command: absentOr(isBool),
    is_voice_edit: absentOr(isBool),
    voice_edit_has_selection: absentOr(isBool),
    sensitive_app: absentOr(isBool),
    capture_silent: absentOr(isBool),
    ...CONTEXT,
  },
  Processing: {
    elapsed_secs: absentOr(isNum),
    expected_secs: absentOr(isNum),
    attempt: absentOr(isNum),
    message: absentOr(textOrNull),
    is_voice_edit: absentOr(isBool),
    ...CONTEXT,
  },
  Success: { copied: absentOr(isBool), ...CONTEXT },
  Error: { message: absentOr(isText), can_retranscribe: absentOr(isBool) },
};

/** The record as the page takes it, or null when its kind or a field's type is wrong. */
export function validateState(record: unknown): OverlayState | null {
  if (!record || typeof record !== "object" || Array.isArray(record)) return null;
  const r = record as Record<string, unknown>;
  if (typeof r.kind !== "string" || !(KINDS as readonly string[]).includes(r.kind)) return null;
  const checks = FIELD_CHECKS[r.kind as Kind];
  if (checks) {
    for (const [key, ok] of Object.entries(checks)) if (!ok(r[key])) return null;
  }
  return r as OverlayState;
}

export const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
export const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const flag = (v: unknown): boolean => v === true;

// ---- tiers and visibility ---------------------------------------------------

export interface TierChange {
  tier: Tier;
  force: boolean;
}

/** The tier a new kind asks for, from the current one. */
export function nextTier(kind: Kind, tier: Tier, reviewOpen: boolean): TierChange {
  if (reviewOpen) return { tier: "Full", force: true };
  switch (kind) {
    case "Hidden":
      return { tier, force: false };
    case "Dormant":
      return { tier: "Dormant", force: false };
    case "Listening":
    case "Starting":
      return { tier: "Mini", force: false };
    default:
      return { tier: tier === "Dormant" ? "Mini" : tier, force: false };
  }
}

export type IdleBehavior = "Visible" | "Hidden" | "HiddenWithPeek" | string;

export function pageControlsVisibility(idle: IdleBehavior): boolean {
  return idle === "Hidden" || idle === "HiddenWithPeek";
}

/** What the page does to its window: only when the idle behaviour hides the pill. */
export function visibilityAction(idle: IdleBehavior, reviewOpen: boolean, kind: Kind, tier: Tier): "show" | "hide" | null {
  if (!pageControlsVisibility(idle)) return null;
  if (reviewOpen) return "show";
  if (kind === "Dormant" && tier === "Dormant") return "hide";
  return "show";
}

/** The delay after which a freshly taken kind returns to idle, if any. */
export function autoReturnDelay(kind: Kind): number | null {
  switch (kind) {
    case "Status":
      return TIMING.statusReturn;
    case "Cancelling":
      return TIMING.cancellingReturn;
    case "SensitiveAppPeek":
      return TIMING.peekReturn;
    case "Error":
      return TIMING.errorReturn;
    default:
      return null;
  }
}

// ---- mode switch notes ------------------------------------------------------

/** "Mode: <name>" (any case) reads "Switch to <name>". */
export function rewriteStatus(message: string): string {
  const m = /^mode:\s*(.*)$/is.exec(message);
  return m ? `Switch to ${m[1]}` : message;
}

export function isModeSwitchNote(message: string): boolean {
  return message.startsWith("Switch to ") || message.startsWith("Restored to ");
}

/** A status message as the pill shows it: the native side's mode-switch
 * notes in the page's language, anything else as it came. */
export function statusText(message: string, locale: Locale): string {
  const m = /^(Switch to|Restored to) (.*)$/s.exec(message);
  if (!m) return message;
  return tf(locale, m[1] === "Switch to" ? "overlay.switch_to" : "overlay.restored_to", { mode: localModeName(m[2], locale) });
}

/** The native side names the mode "default" "Plain". */
export function localModeName(name: string, locale: Locale): string {
  return name === "Plain" ? t(locale, "mode.plain") : name;
}

// ---- remembered context and sensitivity ------------------------------------

export interface RememberedContext {
  active: boolean;
  label: string | null;
  sources: string[];
}

export const NO_CONTEXT: RememberedContext = { active: false, label: null, sources: [] };

export function rememberContext(prev: RememberedContext, s: OverlayState): RememberedContext {
  switch (s.kind) {
    case "Recording":
    case "Processing":
    case "Success":
      return {
        active: flag(s.context_active),
        label: typeof s.context_label === "string" ? s.context_label : null,
        sources: Array.isArray(s.context_sources) ? s.context_sources.filter((x): x is string => typeof x === "string") : [],
      };
    case "Dormant":
    case "Hidden":
    case "Listening":
    case "Starting":
    case "Error":
    case "NeedsFix":
    case "Cancelling":
      return NO_CONTEXT;
    default:
      return prev;
  }
}

export function nextSensitive(prev: boolean, s: OverlayState): boolean {
  switch (s.kind) {
    case "SensitiveAppPeek":
      return true;
    case "Listening":
    case "Recording":
      return flag(s.sensitive_app);
    case "Processing":
    case "Cancelling":
      return prev;
    default:
      return false;
  }
}

export function egressFullyLocal(sensitive: boolean, sttMode: string): boolean {
  return sensitive && (sttMode === "Local" || sttMode === "Hybrid" || sttMode === "Auto");
}

// ---- texts ------------------------------------------------------------------

const words = (locale: Locale, n: number) => countText(locale, "words", n);
const sources = (locale: Locale, n: number) => countText(locale, "sources", n);

export interface ProcessingInput {
  attempt: number;
  elapsed: number;
  expected: number | null;
  message: string | null;
  contextActive: boolean;
  textProcessingActive: boolean;
}

export function pastHalf(elapsed: number, expected: number | null): boolean {
  const e = expected && expected > 0 ? expected : 120;
  return elapsed >= Math.max(8, Math.floor(e / 2));
}

export function processingLabel(p: ProcessingInput, locale: Locale = "en"): string {
  if (p.attempt > 1) return tf(locale, "overlay.trying_again", { n: p.attempt });
  if (pastHalf(p.elapsed, p.expected)) {
    if (p.contextActive) return t(locale, "overlay.with_context");
    if (p.textProcessingActive) return t(locale, "overlay.improving");
    return t(locale, "overlay.still_working");
  }
  if (p.contextActive && p.textProcessingActive) return t(locale, "overlay.with_context");
  return p.message ?? t(locale, "overlay.transcribing");
}

/** "retry" from the second attempt, "long" past half time on the first, else none. */
export function processingStyle(attempt: number, elapsed: number, expected: number | null): "retry" | "long" | null {
  if (attempt > 1) return "retry";
  return pastHalf(elapsed, expected) ? "long" : null;
}

export function successLabel(s: OverlayState, context: RememberedContext, locale: Locale = "en"): string {
  const n = typeof s.word_count === "number" && s.word_count > 0 ? s.word_count : null;
  if (flag(s.copied)) return n === null ? t(locale, "overlay.copied") : tf(locale, "overlay.copied_n", { words: words(locale, n) });
  const k = context.sources.length;
  if (context.active && k > 0) {
    return n === null
      ? tf(locale, "overlay.inserted_context", { sources: sources(locale, k) })
      : tf(locale, "overlay.inserted_context_n", { words: words(locale, n), n: k });
  }
  return n === null ? t(locale, "overlay.inserted") : tf(locale, "overlay.inserted_n", { words: words(locale, n) });
}

/** The error message as the pill words it (the full message stays the title). */
export function errorPillText(message: string, locale: Locale = "en"): string {
  const m = message.toLowerCase();
  if (m.includes("rate limit")) return t(locale, "overlay.err_rate");
  if (m.includes("timeout") || m.includes("timed out")) return t(locale, "overlay.err_timeout");
  if (m.includes("api key") || m.includes("unauthorized") || m.includes("401")) return t(locale, "overlay.err_key");
  if (m.includes("network") || m.includes("connection") || m.includes("fetch")) return t(locale, "overlay.err_network");
  if (m.includes("model") && m.includes("not found")) return t(locale, "overlay.err_model");
  // The program's own long sentences, said whole in the pill's short form.
  if (m.includes("speech service failed")) return t(locale, "overlay.err_service");
  if (m.includes("turned the recording down")) return t(locale, "overlay.err_rejected");
  if (m.includes("engine isn't running")) return t(locale, "overlay.err_engine_down");
  if (m.includes("engine couldn't transcribe")) return t(locale, "overlay.err_engine");
  if (m.includes("stopped unexpectedly")) return t(locale, "overlay.err_stopped");
  if (message === "") return t(locale, "overlay.err_generic");
  const chars = Array.from(message);
  return chars.length > 60 ? `${chars.slice(0, 57).join("")}…` : message;
}

export function pasteKey(platform: string): string {
  return platform === "macos" ? "Cmd+V" : "Ctrl+V";
}

export function clipboardTexts(
  s: OverlayState,
  platform: string,
  retryFailed: boolean,
  locale: Locale = "en",
): { title: string; hint: string } {
  const key = pasteKey(platform);
  const label = text(s.target_app_label);
  const hint = retryFailed
    ? tf(locale, "overlay.paste_failed", { key })
    : label
      ? tf(locale, "overlay.click_app", { app: label })
      : t(locale, "overlay.click_doc");
  return { title: tf(locale, "overlay.copied_press", { key }), hint };
}

/** The spoken description of a state for the live region; none for Hidden and ShortPress. */
export function spokenDescription(s: OverlayState, modeName: string, locale: Locale = "en"): string | null {
  switch (s.kind) {
    case "Listening":
      return t(locale, "overlay.say_listening");
    case "Starting":
      return t(locale, "overlay.starting");
    case "Recording":
      return t(locale, flag(s.capture_silent) ? "overlay.silent" : "overlay.say_recording");
    case "Processing":
      return t(locale, "overlay.say_transcribing");
    case "Success":
      return t(locale, "overlay.say_done");
    case "ClipboardFallback": {
      const app = text(s.target_app_label);
      return app ? tf(locale, "overlay.say_copied_app", { app }) : t(locale, "overlay.say_copied");
    }
    case "Error":
      return tf(locale, "overlay.say_error", { message: text(s.message) });
    case "NeedsFix":
      return needsFixText(text(s.code), text(s.message), locale) || t(locale, "overlay.say_needs_fix");
    case "Status":
      return statusText(text(s.message), locale);
    case "Cancelling":
      return t(locale, "overlay.say_cancelling");
    case "Dormant":
      return tf(locale, "overlay.say_idle", { mode: modeName });
    case "SensitiveAppPeek":
      return t(locale, "overlay.say_sensitive");
    default:
      return null;
  }
}

export function recordingLabel(s: OverlayState, modeName: string, locale: Locale = "en"): string {
  if (flag(s.capture_silent)) return t(locale, "overlay.silent");
  if (flag(s.is_voice_edit)) return t(locale, flag(s.voice_edit_has_selection) ? "overlay.edit_cut" : "overlay.edit");
  return modeName;
}

export function recordingScreenReaderLine(
  s: OverlayState,
  sensitive: boolean,
  egressLocal: boolean,
  context: RememberedContext,
  locale: Locale = "en",
): string {
  if (sensitive) return t(locale, egressLocal ? "overlay.sr_local" : "overlay.sr_cloud");
  if (context.active && context.sources.length > 0)
    return tf(locale, "overlay.sr_context", { sources: context.sources.map((x) => sourceLabel(x, locale)).join(", ") });
  if (flag(s.capture_silent)) return t(locale, "overlay.silent");
  return t(locale, "overlay.sr_recording");
}

/** m:ss of whole seconds. */
export function clockText(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function copyTitle(preview: string | null, locale: Locale = "en"): string {
  if (!preview) return t(locale, "overlay.copy_last");
  const chars = Array.from(preview);
  return tf(locale, "overlay.copy_preview", { preview: `${chars.slice(0, 42).join("")}${chars.length > 42 ? "…" : ""}` });
}

/** A fix's sentence as the pill says it: whole, in the short form where the native one is long. */
export function needsFixText(code: string, message: string, locale: Locale = "en"): string {
  if (code === "cloud_key_refused") return t(locale, "overlay.err_key_refused");
  // The program's reasons are English; a known one is said in the pill's language.
  const key = `fix.${code}`;
  if (code && key in TABLES.en) return t(locale, key);
  return message;
}

export function needsFixButton(code: string, locale: Locale = "en"): string {
  return t(locale, code === "dictation_off" ? "overlay.turn_on" : "overlay.fix");
}

// ---- settings and modes -----------------------------------------------------

export type WaveformStyle = "Ramp" | "Bars" | "Line";

export function normalizeWaveformStyle(v: unknown): WaveformStyle {
  if (v === "Bars" || v === "RoundedBars") return "Bars";
  if (v === "Line" || v === "Hairline" || v === "SiriWave") return "Line";
  return "Ramp";
}

export function clampPillScale(v: unknown): number {
  if (typeof v !== "number" || !Number.isFinite(v)) return 1;
  return Math.min(1.5, Math.max(0.75, v));
}

export type Expansion = "down" | "up" | "center";

export function expansionOf(position: string): Expansion {
  if (position.startsWith("Top")) return "down";
  if (position.startsWith("Bottom")) return "up";
  return "center";
}

const DEFAULT_ACCENTS: Record<string, string> = {
  default: "oklch(62% 0.02 250)",
  voice: "oklch(62% 0.02 250)",
  email: "oklch(68% 0.1 220)",
  message: "oklch(70% 0.1 160)",
  notes: "oklch(72% 0.06 85)",
  coding: "oklch(68% 0.12 280)",
  document: "oklch(70% 0.1 45)",
};

export function defaultAccent(id: string): string {
  const known = DEFAULT_ACCENTS[id];
  if (known) return known;
  let n = 0;
  for (let i = 0; i < id.length; i++) n = id.charCodeAt(i) + 31 * n;
  const h = ((n % 360) + 360) % 360;
  return `oklch(68% 0.1 ${h})`;
}

export interface ModeRecord {
  id: string;
  name?: string;
  accent_color?: string;
  improve_enabled?: boolean;
  context?: { enabled?: boolean; [key: string]: unknown };
  auto_activate_rules?: { os?: string | null; [key: string]: unknown }[];
  [key: string]: unknown;
}

export function modeDisplayName(mode: ModeRecord | undefined, locale: Locale = "en"): string {
  if (!mode || mode.id === "default") return t(locale, "mode.plain");
  return mode.name || mode.id;
}

export function modeAccent(mode: ModeRecord | undefined): string {
  const own = mode?.accent_color;
  return typeof own === "string" && own.trim() ? own : defaultAccent(mode?.id ?? "default");
}

export function hasAutoActivateRules(mode: ModeRecord | undefined, platform: string): boolean {
  const rules = Array.isArray(mode?.auto_activate_rules) ? mode!.auto_activate_rules! : [];
  return rules.some((r) => r && (r.os === undefined || r.os === null || r.os === "any" || r.os === platform));
}

export function featureSummary(
  mode: ModeRecord | undefined,
  textProcessingActive: boolean,
  platform: string,
  locale: Locale = "en",
): string {
  const parts: string[] = [];
  if (mode?.improve_enabled || textProcessingActive) parts.push(t(locale, "overlay.f_polish"));
  if (mode?.improve_enabled && mode?.context?.enabled) parts.push(t(locale, "overlay.f_context"));
  if (hasAutoActivateRules(mode, platform)) parts.push(t(locale, "overlay.f_auto"));
  return parts.join(" · ");
}

// ---- colours ----------------------------------------------------------------

const FALLBACK_HEX = "#5a9ec4";

function hex2(v: number): string {
  return Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0");
}

function fromLinear(c: number): number {
  const v = c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
  return v * 255;
}

function oklchToHex(l: number, c: number, hDeg: number): string {
  const h = (hDeg * Math.PI) / 180;
  const a = c * Math.cos(h);
  const b = c * Math.sin(h);
  const l_ = l + 0.3963377774 * a + 0.2158037573 * b;
  const m_ = l - 0.1055613458 * a - 0.0638541728 * b;
  const s_ = l - 0.0894841775 * a - 1.291485548 * b;
  const L = l_ ** 3;
  const M = m_ ** 3;
  const S = s_ ** 3;
  const r = 4.0767416621 * L - 3.3077115913 * M + 0.2309699292 * S;
  const g = -1.2684380046 * L + 2.6097574011 * M - 0.3413193965 * S;
  const bl = -0.0041960863 * L - 0.7034186147 * M + 1.707614701 * S;
  return `#${hex2(fromLinear(r))}${hex2(fromLinear(g))}${hex2(fromLinear(bl))}`;
}

/** A colour of the settings (hex, rgb() or oklch()) as #rrggbb; unreadable ones give #5a9ec4. */
export function colorToHex(color: string): string {
  const c = color.trim().toLowerCase();
  let m = /^#([0-9a-f]{6})$/.exec(c);
  if (m) return `#${m[1]}`;
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(c);
  if (m) return `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}`;
  m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*[\d.%]+)?\s*\)$/.exec(c);
  if (m) return `#${hex2(+m[1])}${hex2(+m[2])}${hex2(+m[3])}`;
  m = /^oklch\(\s*([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+)(?:deg)?(?:\s*\/\s*[\d.%]+)?\s*\)$/.exec(c);
  if (m) {
    const l = m[2] ? +m[1] / 100 : +m[1];
    return oklchToHex(l, +m[3], +m[4]);
  }
  return FALLBACK_HEX;
}

export interface StrokeInput {
  isCommand: boolean;
  sensitive: boolean;
  isVoiceEdit: boolean;
  accent: string;
}

export function waveformStroke(p: StrokeInput): string {
  if (p.isCommand) return "#d4637a";
  if (p.sensitive) return "#c8912e";
  if (p.isVoiceEdit) return "#9578d9";
  return colorToHex(p.accent);
}

export function processingColor(attempt: number, long: boolean, p: StrokeInput): string {
  if (attempt > 1) return "#e07a7a";
  if (long) return "#f0b429";
  return waveformStroke(p);
}

// ---- waveform levels --------------------------------------------------------

export const HISTORY_LENGTH = 100;

export function idleLine(i: number): number {
  return 0.12 + 0.05 * Math.sin(0.21 * i);
}

export function mapLevel(level: unknown): number {
  const l = Math.min(1, Math.max(0, num(level)));
  return Math.min(1, Math.pow(l, 0.8) * 1.8);
}

export function smoothLevel(prev: number, target: number, reducedMotion: boolean): number {
  const rate = reducedMotion ? 0.05 : target > prev ? 0.45 : 0.15;
  const next = prev + (target - prev) * rate;
  // Arrives instead of creeping on for a minute in steps no one sees (each
  // of which would be a frame to paint).
  return Math.abs(target - next) < 0.001 ? target : next;
}

/** The history with the idle line on the left until enough samples exist. */
export function paddedHistory(samples: readonly number[]): number[] {
  const out: number[] = [];
  const missing = Math.max(0, HISTORY_LENGTH - samples.length);
  for (let i = 0; i < missing; i++) out.push(idleLine(i));
  return out.concat(samples.slice(-HISTORY_LENGTH));
}

// ---- window geometry --------------------------------------------------------

export interface VisualMetrics {
  overlayScale?: number;
  layoutScale?: number;
  pageZoomApplied?: boolean;
}

export function overlayZoom(m: VisualMetrics, devicePixelRatio: number): number {
  const o = m.overlayScale;
  const l = m.layoutScale;
  if (m.pageZoomApplied) return 1;
  if (typeof o !== "number" || typeof l !== "number" || !Number.isFinite(o) || !Number.isFinite(l)) return 1;
  if (o >= 1.08) return 1;
  if (l <= o + 0.08) return 1;
  if (Math.abs(l - devicePixelRatio) <= 0.08) return 1;
  return l / o;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A menu's rectangle in canvas units; null when it has no usable size. */
export function menuRect(menu: Box, root: Box): { x: number; y: number; width: number; height: number } | null {
  if (!(root.width > 0) || !(root.height > 0)) return null;
  const sx = CANVAS_WIDTH / root.width;
  const sy = CANVAS_HEIGHT / root.height;
  const rect = {
    x: (menu.left - root.left) * sx,
    y: (menu.top - root.top) * sy,
    width: menu.width * sx,
    height: menu.height * sy,
  };
  if (!Number.isFinite(rect.width) || !Number.isFinite(rect.height) || rect.width <= 0 || rect.height <= 0) return null;
  return rect;
}

/** The heartbeat's `pillPresent`: null while nothing should show. */
export function pillPresent(kind: Kind, reviewOpen: boolean, pill: { width: number; height: number } | null): boolean | null {
  if (kind === "Hidden" && !reviewOpen) return null;
  if (reviewOpen || !pill) return true;
  return pill.width > 0 && pill.height > 0;
}

// ---- command review ---------------------------------------------------------

export interface Review {
  command_id: string;
  command_name: string;
  instruction: string;
  result_text: string;
  target_app_label: string;
  stage: string;
  context_sources: string[];
  is_streaming: boolean;
}

const strList = (v: unknown): string[] | null =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : null;

export function reviewFromProgress(prev: Review | null, payload: Record<string, unknown>, locale: Locale = "en"): Review {
  const partial = text(payload.partial_text);
  return {
    command_id: text(payload.command_id, prev?.command_id ?? ""),
    command_name: text(payload.command_name, prev?.command_name ?? "") || t(locale, "overlay.command"),
    instruction: text(payload.instruction, prev?.instruction ?? ""),
    target_app_label: text(payload.target_app_label, prev?.target_app_label ?? ""),
    context_sources: strList(payload.context_sources) ?? prev?.context_sources ?? [],
    result_text: partial !== "" ? partial : prev?.is_streaming ? prev.result_text : "",
    stage: text(payload.stage) || t(locale, "overlay.running_command"),
    is_streaming: true,
  };
}

export function reviewFromReady(prev: Review | null, payload: Record<string, unknown>, locale: Locale = "en"): Review | null {
  if (typeof payload.result_text !== "string") return null;
  return {
    command_id: text(payload.command_id, prev?.command_id ?? ""),
    command_name: text(payload.command_name, prev?.command_name ?? "") || t(locale, "overlay.command"),
    instruction: text(payload.instruction, prev?.instruction ?? ""),
    target_app_label: text(payload.target_app_label, prev?.target_app_label ?? ""),
    context_sources: prev?.context_sources ?? strList(payload.context_sources) ?? [],
    result_text: payload.result_text,
    stage: "",
    is_streaming: false,
  };
}

const SOURCE_LABELS: Record<string, string> = {
  selection: "overlay.src_selection",
  clipboard: "overlay.src_clipboard",
  page: "overlay.src_page",
  url: "overlay.src_url",
  web_search: "overlay.src_web",
  "web-search": "overlay.src_web",
};

export function sourceLabel(source: string, locale: Locale = "en"): string {
  const key = SOURCE_LABELS[source.toLowerCase()];
  return key ? t(locale, key) : source;
}
