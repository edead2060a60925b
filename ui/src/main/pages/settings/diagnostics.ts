// The Diagnostics tab's logic: the log view's filters, the logging state
// against the settings, the probes' runner and inputs, and the runtime
// health rows.
import type { ModifierState, SystemInfo } from "../../../lib/api/diagnostics";
import type { LoggingState } from "../../../lib/api/logs";
import { t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settingsSystem";

export type LevelFilter = "ALL" | "INFO" | "WARN" | "ERROR";

// Labels are text keys: the page shows them in its language.
export const LEVEL_FILTERS: readonly { value: LevelFilter; label: string }[] = [
  { value: "ALL", label: "sys.level_all" },
  { value: "INFO", label: "sys.level_info" },
  { value: "WARN", label: "sys.level_warn" },
  { value: "ERROR", label: "sys.level_error" },
];

export const LOG_LEVELS = ["Off", "Error", "Warn", "Info", "Debug"] as const;

export const LOG_VIEW_LINES = 600;

// A line is "HH:MM:SS.mmm LEVEL [target] message": the level sits between a
// space and " [", so a message that merely mentions a level never counts.
const tag = (level: string) => ` ${level} [`;

function lineLevelPasses(line: string, filter: LevelFilter): boolean {
  switch (filter) {
    case "ERROR":
      return line.includes(tag("ERROR"));
    case "WARN":
      return line.includes(tag("WARN")) || line.includes(tag("ERROR"));
    case "INFO":
      return !line.includes(tag("DEBUG")) && !line.includes(tag("TRACE"));
    default:
      return true;
  }
}

/** The last 600 lines that pass the level and the case-insensitive text filter. */
export function filterLog(text: string, level: LevelFilter, query: string, limit = LOG_VIEW_LINES): string[] {
  if (!text) return [];
  const q = query.trim().toLowerCase();
  const kept = text.split("\n").filter((line) => line !== "" && lineLevelPasses(line, level) && (!q || line.toLowerCase().includes(q)));
  return kept.slice(-limit);
}

export interface LoggingSettings {
  enabled?: boolean;
  level?: string;
  max_records?: number;
}

/** The warning when the running logger does not match the settings (never for a forced state). */
export function loggingMismatch(
  state: LoggingState | null,
  settings: LoggingSettings | undefined,
  locale: Locale = "en",
): string | null {
  if (!state || state.forced || !settings) return null;
  const differs = Boolean(state.enabled) !== Boolean(settings.enabled) || (state.level ?? "") !== (settings.level ?? "");
  return differs ? t(locale, "sys.logging_mismatch") : null;
}

/** Whole seconds 1..120; 0, text or nothing runs the default 8. */
export function captureDuration(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" ? Number(value.trim()) : NaN;
  if (!Number.isFinite(n) || n < 1) return 8;
  return Math.min(120, Math.floor(n));
}

/** The modifier snapshot's reply (four booleans, as a list or an object). */
export function readModifiers(reply: unknown): ModifierState | null {
  if (Array.isArray(reply) && reply.length === 4 && reply.every((v) => typeof v === "boolean")) {
    const [ctrl, alt, shift, meta] = reply as boolean[];
    return { ctrl, alt, shift, meta };
  }
  if (reply && typeof reply === "object") {
    const r = reply as Record<string, unknown>;
    if (["ctrl", "alt", "shift", "meta"].every((k) => typeof r[k] === "boolean")) {
      return { ctrl: r.ctrl as boolean, alt: r.alt as boolean, shift: r.shift as boolean, meta: r.meta as boolean };
    }
  }
  return null;
}

export type ProbeOutcome = { ok: true; text: string } | { ok: false; text: string } | null;

/** Runs one probe at a time: busy while it runs, then "Done." with the reply or "Failed." with the error. */
export class ProbeRunner {
  busy: string | null = null;
  last: { probe: string; outcome: ProbeOutcome } | null = null;

  constructor(private readonly changed: () => void = () => {}) {}

  async run(probe: string, call: () => Promise<unknown>): Promise<ProbeOutcome> {
    if (this.busy) return null;
    this.busy = probe;
    this.changed();
    let outcome: ProbeOutcome;
    try {
      const reply = await call();
      outcome = { ok: true, text: JSON.stringify(reply ?? null, null, 2) };
    } catch (e) {
      outcome = { ok: false, text: typeof e === "string" ? e : e instanceof Error ? e.message : String(e) };
    }
    this.busy = null;
    this.last = { probe, outcome };
    this.changed();
    return outcome;
  }
}

export interface HealthRow {
  label: string;
  value: string;
  tone: "ok" | "warn" | "off";
}

const pairs = (list: unknown): [string, string | null][] =>
  Array.isArray(list) ? list.filter((p) => Array.isArray(p) && typeof p[0] === "string").map((p) => [p[0], p[1] ?? null]) : [];

// The hotkeys' ids as the native side names them, read as the settings name them.
const ACTIONS: Record<string, string> = {
  hold: "sys.action_hold",
  toggle: "sys.action_toggle",
  "language-toggle": "sys.action_language",
  "voice-edit": "sys.action_voice_edit",
  "mode-cycle": "sys.action_mode_cycle",
  "ask-orvel": "sys.action_ask",
};

/** A hotkey's name in words; an unknown id as the program sent it. */
export function actionText(id: string, locale: Locale = "en"): string {
  const key = ACTIONS[id];
  return key ? t(locale, key) : id;
}

/** The list under the runtime health: panel service, applet, modifier watch, portal. */
export function healthRows(info: SystemInfo, ownPid: number, locale: Locale = "en"): HealthRow[] {
  const say = (key: string) => t(locale, key);
  const rows: HealthRow[] = [];
  if (info.panel_bus_serving) {
    const owner = info.panel_bus_owner_pid;
    const foreign = typeof owner === "number" && owner !== ownPid;
    const serving = tf(locale, "sys.serving", { pid: owner ?? "?" });
    rows.push({
      label: say("sys.panel_bus"),
      value: foreign ? `${serving} ${say("sys.foreign_owner")}` : serving,
      tone: foreign ? "warn" : "ok",
    });
  } else {
    rows.push({ label: say("sys.panel_bus"), value: say("sys.not_serving"), tone: "off" });
  }
  const gnome = (info.desktop_environment ?? "").toLowerCase().includes("gnome");
  const applet = (key: string, tone: HealthRow["tone"]): HealthRow => ({ label: say("sys.applet"), value: say(key), tone });
  if (gnome) {
    rows.push(
      info.applet_update_pending
        ? applet("sys.applet_updated", "warn")
        : info.applet_connected
          ? applet("sys.applet_gnome_active", "ok")
          : applet("sys.applet_gnome_waiting", "warn"),
    );
  } else {
    rows.push(info.applet_connected ? applet("sys.applet_connected", "ok") : applet("sys.applet_tray", "off"));
  }
  const chords = pairs(info.modifier_chords);
  rows.push({
    label: say("sys.modifier_watch"),
    value: chords.length
      ? chords.map(([action, combo]) => `${actionText(action, locale)}: ${combo ?? ""}`).join(" · ")
      : say("sys.no_chords"),
    tone: chords.length ? "ok" : "off",
  });
  const bound = pairs(info.portal_bound_shortcuts);
  const boundText = bound.map(([id, trigger]) => `${actionText(id, locale)}${trigger ? ` (${trigger})` : ""}`).join(", ");
  rows.push({
    label: say("sys.portal"),
    value: `${portalStatusText(info.portal_status, locale)}${bound.length ? ` · ${tf(locale, "sys.bound", { list: boundText })}` : ""}`,
    tone: info.portal_status === "bound" ? "ok" : "off",
  });
  return rows;
}

const PORTAL_STATUS: Record<string, string> = {
  not_started: "sys.portal_not_started",
  bound: "sys.portal_bound",
  reconnecting: "sys.portal_reconnecting",
  cancelled_by_user: "sys.portal_cancelled",
  fallback_xrecord: "sys.portal_fallback",
};

/** The shortcut portal's state in words; an unknown one as the program sent it. */
export function portalStatusText(status: string | null | undefined, locale: Locale = "en"): string {
  if (!status) return t(locale, "sys.portal_not_started");
  const key = PORTAL_STATUS[status];
  return key ? t(locale, key) : status;
}
