// The About tab's update state: the channel, what a check answered, the
// download's progress, and the maker's web addresses.
import { percentText, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settingsSystem";

export type Channel = "stable" | "beta";

export const channelOf = (value: unknown): Channel => (value === "beta" ? "beta" : "stable");

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string; notes: string }
  | { kind: "up_to_date" }
  | { kind: "downloading"; percent: number | null }
  | { kind: "installed" }
  | { kind: "error"; message: string }
  | { kind: "unavailable" };

/** A non-empty text or an object with `version` is an update; anything else is "Up to date". */
export function readCheck(reply: unknown): UpdateState {
  if (typeof reply === "string") return reply.trim() ? { kind: "available", version: reply.trim(), notes: "" } : { kind: "up_to_date" };
  if (reply && typeof reply === "object") {
    const r = reply as { version?: unknown; notes?: unknown };
    if (typeof r.version === "string" && r.version.trim()) {
      return { kind: "available", version: r.version.trim(), notes: typeof r.notes === "string" ? r.notes.trim() : "" };
    }
  }
  return { kind: "up_to_date" };
}

/** A pending update named in the settings. */
export function pendingState(pending: unknown): UpdateState | null {
  return typeof pending === "string" && pending.trim() ? { kind: "available", version: pending.trim(), notes: "" } : null;
}

/** The percent of an "update-download-progress" payload (its third element), rounded; null when unknown. */
export function progressPercent(payload: unknown): number | null | undefined {
  if (!Array.isArray(payload) || payload.length < 3) return undefined;
  const p = payload[2];
  return typeof p === "number" && Number.isFinite(p) ? Math.round(p) : null;
}

/** What the update state reads as, in the page's language. */
export function stateText(state: UpdateState, locale: Locale = "en"): string {
  switch (state.kind) {
    case "checking":
      return t(locale, "sys.checking");
    case "available":
      return tf(locale, "sys.update_available", { version: state.version });
    case "up_to_date":
      return t(locale, "sys.up_to_date");
    case "downloading":
      return state.percent === null
        ? t(locale, "sys.downloading")
        : tf(locale, "sys.downloading_pct", { percent: percentText(locale, state.percent) });
    case "installed":
      return t(locale, "sys.installed");
    case "error":
      return state.message;
    case "unavailable":
      return t(locale, "sys.updates_unavailable");
    default:
      return "";
  }
}

/** The maker's pages (configured here, opened in the browser). */
export const LINKS = {
  website: "https://orvel.app",
  docs: "https://orvel.app/docs",
  contact: "mailto:hello@orvel.app",
  releaseNotes: "https://orvel.app/changelog",
  apiKeysHelp: "https://orvel.app/docs/api-keys",
} as const;
