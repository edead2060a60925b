// The Diagnostics tab's logic: the log view's filters, the logging state
// against the settings, the probes' runner and inputs, and the runtime
// health rows.
import type { ModifierState, SystemInfo } from "../../../lib/api/diagnostics";
import type { LoggingState } from "../../../lib/api/logs";

export type LevelFilter = "ALL" | "INFO" | "WARN" | "ERROR";

export const LEVEL_FILTERS: readonly { value: LevelFilter; label: string }[] = [
  { value: "ALL", label: "All levels" },
  { value: "INFO", label: "Info & above" },
  { value: "WARN", label: "Warn & Error" },
  { value: "ERROR", label: "Errors only" },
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
export function loggingMismatch(state: LoggingState | null, settings: LoggingSettings | undefined): string | null {
  if (!state || state.forced || !settings) return null;
  const differs = Boolean(state.enabled) !== Boolean(settings.enabled) || (state.level ?? "") !== (settings.level ?? "");
  return differs ? "Warning: Backend logging state differs from settings. Try saving again or restart the app." : null;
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

/** The list under the runtime health: panel service, applet, modifier watch, portal. */
export function healthRows(info: SystemInfo, ownPid: number): HealthRow[] {
  const rows: HealthRow[] = [];
  if (info.panel_bus_serving) {
    const owner = info.panel_bus_owner_pid;
    const foreign = typeof owner === "number" && owner !== ownPid;
    rows.push({
      label: "Panel D-Bus",
      value: `Serving org.orvel.Voice1 · owner PID ${owner ?? "?"}${foreign ? " (owned by another Orvel process!)" : ""}`,
      tone: foreign ? "warn" : "ok",
    });
  } else {
    rows.push({ label: "Panel D-Bus", value: "Not serving", tone: "off" });
  }
  const gnome = (info.desktop_environment ?? "").toLowerCase().includes("gnome");
  let applet: HealthRow;
  if (gnome) {
    applet = info.applet_update_pending
      ? { label: "Top-bar applet", value: "Updated. Log out and back in to load the new version", tone: "warn" }
      : info.applet_connected
        ? { label: "Top-bar applet", value: "Active in GNOME Shell", tone: "ok" }
        : { label: "Top-bar applet", value: "Waiting for GNOME Shell extension", tone: "warn" };
  } else {
    applet = info.applet_connected
      ? { label: "Top-bar applet", value: "Connected", tone: "ok" }
      : { label: "Top-bar applet", value: "Not attached (tray fallback active)", tone: "off" };
  }
  rows.push(applet);
  const chords = pairs(info.modifier_chords);
  rows.push({
    label: "Hold modifier watch",
    value: chords.length ? chords.map(([action, combo]) => `${action}: ${combo ?? ""}`).join(" · ") : "No modifier-only shortcuts configured",
    tone: chords.length ? "ok" : "off",
  });
  const bound = pairs(info.portal_bound_shortcuts);
  rows.push({
    label: "Shortcut portal",
    value: `${portalStatusText(info.portal_status)}${bound.length ? ` · Bound: ${bound.map(([id, t]) => `${id}${t ? ` (${t})` : ""}`).join(", ")}` : ""}`,
    tone: info.portal_status === "bound" ? "ok" : "off",
  });
  return rows;
}

const PORTAL_STATUS: Record<string, string> = {
  not_started: "Not started",
  bound: "Shortcuts bound by the desktop",
  reconnecting: "Reconnecting to the desktop",
  cancelled_by_user: "Refused in the desktop's dialog",
  fallback_xrecord: "Not offered here: keys are read through the X server",
};

/** The shortcut portal's state in words; an unknown one as the program sent it. */
export function portalStatusText(status: string | null | undefined): string {
  if (!status) return "Not started";
  return PORTAL_STATUS[status] ?? status;
}
