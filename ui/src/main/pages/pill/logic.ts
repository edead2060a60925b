// The "Pill Applet" page's rules: the chip's editable look, the preview's
// states and texts, what the live preview shows for a real overlay state,
// and the desktop families with their instructions.
import { countText, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/account";
import { clampPillScale, normalizeWaveformStyle, type WaveformStyle } from "../../../overlay/logic";

export const WAVEFORM_STYLES: readonly { id: WaveformStyle; name: string; description: string }[] = [
  { id: "Ramp", name: "pill.w_ramp", description: "pill.w_ramp_hint" },
  { id: "Line", name: "pill.w_line", description: "pill.w_line_hint" },
  { id: "Bars", name: "pill.w_bars", description: "pill.w_bars_hint" },
];

export const SCALE_MIN = 75;
export const SCALE_MAX = 150;
export const SCALE_STEP = 5;
export const SAVE_DELAY_MS = 400;

/** The slider's percent as the stored fraction, held to the slider's range and steps. */
export function percentToScale(percent: number): number {
  const stepped = Math.round(percent / SCALE_STEP) * SCALE_STEP;
  return Math.min(SCALE_MAX, Math.max(SCALE_MIN, stepped)) / 100;
}

export function scaleToPercent(scale: unknown): number {
  return Math.round(clampPillScale(scale) * 100);
}

export interface ChipLook {
  waveform_style: WaveformStyle;
  pill_scale: number;
}

/** The look as the page edits it, normalised from a stored record. */
export function lookFromSettings(record: Record<string, unknown>): ChipLook {
  return { waveform_style: normalizeWaveformStyle(record.waveform_style), pill_scale: clampPillScale(record.pill_scale) };
}

export const PREVIEW_STATES = [
  { id: "idle", label: "pill.s_idle" },
  { id: "recording", label: "pill.s_recording" },
  { id: "processing", label: "pill.s_processing" },
  { id: "command-progress", label: "pill.s_command" },
  { id: "command-review", label: "pill.s_review" },
  { id: "retrying", label: "pill.s_retrying" },
  { id: "success", label: "pill.s_success" },
  { id: "copied", label: "pill.s_copied" },
  { id: "error", label: "pill.s_error" },
  { id: "off", label: "pill.s_off" },
  { id: "disconnected", label: "pill.s_disconnected" },
] as const;
export type PreviewStateId = (typeof PREVIEW_STATES)[number]["id"];
export const DEFAULT_PREVIEW: PreviewStateId = "recording";

export interface PreviewState {
  id: PreviewStateId;
  level: number;
  elapsed_secs: number;
  expected_secs: number | null;
  attempt: number;
  message: string | null;
  word_count: number | null;
  is_command: boolean;
  is_voice_edit: boolean;
  web_search: boolean;
}

export function previewState(id: PreviewStateId, over: Partial<PreviewState> = {}): PreviewState {
  const base: PreviewState = {
    id,
    level: id === "recording" ? 0.6 : 0,
    elapsed_secs: id === "processing" || id === "retrying" ? 3 : 0,
    expected_secs: null,
    attempt: id === "retrying" ? 2 : 1,
    message: id === "retrying" ? "Retry 2/3" : null,
    word_count: id === "success" || id === "copied" ? 12 : null,
    is_command: id === "command-progress" || id === "command-review",
    is_voice_edit: false,
    web_search: false,
  };
  return { ...base, ...over };
}

/** What the live preview shows for a state the overlay was sent. */
export function liveState(record: unknown, appletAttached: boolean): PreviewState {
  if (!appletAttached) return previewState("disconnected");
  const r = record && typeof record === "object" ? (record as Record<string, unknown>) : {};
  const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  switch (r.kind) {
    case "Recording":
      return previewState("recording", {
        level: Math.min(1, Math.max(0, num(r.level, 0))),
        is_command: r.is_command === true,
        is_voice_edit: r.is_voice_edit === true,
      });
    case "Processing":
      return previewState("processing", {
        elapsed_secs: num(r.elapsed_secs, 0),
        attempt: num(r.attempt, 1),
        expected_secs: typeof r.expected_secs === "number" ? r.expected_secs : null,
        message: typeof r.message === "string" ? r.message : null,
        is_voice_edit: r.is_voice_edit === true,
      });
    case "Success":
      return previewState(r.copied === true ? "copied" : "success", {
        word_count: typeof r.word_count === "number" ? r.word_count : null,
      });
    case "ClipboardFallback":
      return previewState("copied", { word_count: null });
    case "Error":
    case "NeedsFix":
      return previewState("error", { message: typeof r.message === "string" ? r.message : null });
    default:
      // Hidden, Dormant, Listening, Cancelling and the rest.
      return previewState("idle");
  }
}

/** The attempt a processing state is on: its own, else one read from a "Retry <n>" message. */
export function attemptOf(s: PreviewState): number {
  if (s.attempt > 1) return s.attempt;
  const m = s.message ? /Retry (\d+)/.exec(s.message) : null;
  return m ? Number(m[1]) : s.attempt;
}

export function previewProcessingText(s: PreviewState, improving: boolean, locale: Locale = "en"): string {
  const attempt = attemptOf(s);
  if (attempt > 1) return tf(locale, "overlay.trying_again", { n: attempt });
  if (s.web_search) return t(locale, "pill.searching");
  const expected = s.expected_secs && s.expected_secs > 0 ? s.expected_secs : 120;
  if (s.elapsed_secs >= Math.max(8, expected / 2)) return t(locale, "overlay.still_working");
  if (s.is_command || s.id === "command-progress") return t(locale, "overlay.running_command");
  return t(locale, improving ? "overlay.improving" : "overlay.transcribing");
}

/** The chip's text for a preview state (the processing states use previewProcessingText). */
export function previewText(s: PreviewState, modeName: string, improving = false, locale: Locale = "en"): string {
  const words = (n: number) => countText(locale, "words", n);
  switch (s.id) {
    case "idle":
      return modeName;
    case "recording":
      return s.is_voice_edit ? t(locale, "pill.edit_selection") : s.is_command ? t(locale, "overlay.command") : modeName;
    case "processing":
    case "retrying":
    case "command-progress":
      return previewProcessingText(s, improving, locale);
    case "command-review":
      return t(locale, "pill.answer_ready");
    case "success":
      return s.word_count && s.word_count > 0 ? tf(locale, "overlay.inserted_n", { words: words(s.word_count) }) : t(locale, "overlay.inserted");
    case "copied":
      return s.word_count && s.word_count > 0 ? tf(locale, "overlay.copied_n", { words: words(s.word_count) }) : t(locale, "overlay.copied");
    case "error":
      return s.message || t(locale, "dict.error");
    case "off":
      return t(locale, "dict.off");
    case "disconnected":
      return t(locale, "pill.offline");
  }
}

export const CHIP_COLORS = {
  plate: "rgba(23, 21, 15, 0.88)",
  border: "rgba(255, 255, 255, 0.14)",
  success: "#4ebe7d",
  error: "#e0615c",
  command: "#a78bfa",
  voiceEdit: "#38bdf8",
  warning: "#d09945",
};

export function chipColor(s: PreviewState, accent: string): string {
  if (s.id === "success" || s.id === "copied") return CHIP_COLORS.success;
  if (s.id === "error") return CHIP_COLORS.error;
  if (s.is_command || s.id === "command-progress" || s.id === "command-review") return CHIP_COLORS.command;
  if (s.is_voice_edit) return CHIP_COLORS.voiceEdit;
  if (s.id === "retrying" || attemptOf(s) > 1) return CHIP_COLORS.warning;
  return accent;
}

/** Points of the chip's waveform: 9 bars, or 96 points for the line and the band. */
export function chipPoints(style: WaveformStyle): number {
  return style === "Bars" ? 9 : 96;
}

export const CHIP_TICK_MS = 16;
export const CHIP_PHASE_STEP = 0.087;
export const CHIP_SMOOTHING = 0.22;

export function chipLevel(shown: number, target: number): number {
  return shown + (target - shown) * CHIP_SMOOTHING;
}

// ---- desktops ---------------------------------------------------------------

export type DesktopFamily = "gnome" | "kde" | "cinnamon" | "mate" | "xfce" | "cosmic" | "other";

export function desktopFamily(desktop: unknown): DesktopFamily {
  const tokens = (typeof desktop === "string" ? desktop : "").toLowerCase().split(/[:;,\s]+/).filter(Boolean);
  for (const t of tokens) {
    if (t === "gnome") return "gnome";
    if (t === "kde" || t === "plasma") return "kde";
    if (t === "cinnamon" || t === "x-cinnamon") return "cinnamon";
    if (t === "mate") return "mate";
    if (t === "xfce") return "xfce";
    if (t === "cosmic") return "cosmic";
  }
  return "other";
}

// The panel chip ships for Xfce and COSMIC only: on the other desktops the
// page says so instead of giving steps to add a chip that is not there.
export const DESKTOPS: Record<DesktopFamily, { name: string; steps: string[] }> = {
  gnome: {
    name: "GNOME",
    steps: ["Orvel has no panel chip for GNOME yet. The pill on your screen shows dictation status."],
  },
  kde: {
    name: "KDE Plasma",
    steps: ["Orvel has no panel chip for KDE Plasma yet. The tray icon and the pill on your screen show dictation status."],
  },
  cinnamon: {
    name: "Cinnamon",
    steps: ["Orvel has no panel chip for Cinnamon yet. The tray icon and the pill on your screen show dictation status."],
  },
  mate: {
    name: "MATE",
    steps: ["Orvel has no panel chip for MATE yet. The tray icon and the pill on your screen show dictation status."],
  },
  xfce: { name: "Xfce", steps: ["Right-click your panel → Panel → Add New Items…, choose Orvel Dictation, and click Add."] },
  cosmic: { name: "COSMIC", steps: ["Open Settings → Desktop → Panel → Configure panel applets, then add Orvel Dictation."] },
  other: {
    name: "your desktop",
    steps: ["Orvel has a panel chip for Xfce and COSMIC. On other desktops the tray icon and the pill on your screen show dictation status."],
  },
};

/** Whether Orvel ships a panel chip for the desktop. */
export function chipShipsFor(family: DesktopFamily): boolean {
  return family === "xfce" || family === "cosmic";
}

/** "your <desktop> panel", without a doubled "your" for an unknown desktop. */
export function yourPanel(family: DesktopFamily): string {
  const name = DESKTOPS[family].name;
  return name.startsWith("your ") ? `${name} panel` : `your ${name} panel`;
}

// The how-to line of each desktop as a text key; `{desktop}` is its name.
const STEP_KEYS: Record<DesktopFamily, string> = {
  gnome: "pill.gnome",
  kde: "pill.tray_only",
  cinnamon: "pill.tray_only",
  mate: "pill.tray_only",
  xfce: "pill.xfce",
  cosmic: "pill.cosmic",
  other: "pill.other",
};

/** The desktop's name, or "your desktop" in the page's language for an unknown one. */
export function desktopName(family: DesktopFamily, locale: Locale = "en"): string {
  return family === "other" ? t(locale, "pill.your_desktop") : DESKTOPS[family].name;
}

/** The how-to lines for the desktop. */
export function howtoSteps(family: DesktopFamily, locale: Locale = "en"): string[] {
  return [tf(locale, STEP_KEYS[family], { desktop: desktopName(family, locale) })];
}

export function headerText(family: DesktopFamily, locale: Locale = "en"): string {
  if (!chipShipsFor(family)) return t(locale, "pill.header_panels");
  return tf(locale, "pill.header_ships", { desktop: desktopName(family, locale) });
}

export function howtoTitle(family: DesktopFamily, locale: Locale = "en"): string {
  return tf(locale, chipShipsFor(family) ? "pill.howto_add" : "pill.howto_about", { desktop: desktopName(family, locale) });
}

export function statusText(connected: boolean, locale: Locale = "en"): string {
  return t(locale, connected ? "pill.connected" : "pill.not_connected");
}
