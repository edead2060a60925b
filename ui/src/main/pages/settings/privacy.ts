// The Privacy tab: retention choices, the sensitive-app rules (added from the
// installed apps, shown by name, and whether an app is already covered).
import { t, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settingsSystem";
import type { InstalledApp } from "../../../lib/types/status";

// Labels are text keys: the page shows them in its language.
export const HISTORY_RETENTION = [
  { value: 7, label: "sys.days_7" },
  { value: 30, label: "sys.days_30" },
  { value: 90, label: "sys.days_90" },
  { value: 365, label: "sys.days_365" },
  { value: 0, label: "sys.forever" },
] as const;

export const RECORDING_RETENTION = [
  { value: 1, label: "sys.day_1" },
  { value: 7, label: "sys.days_7" },
  { value: 30, label: "sys.days_30" },
  { value: 90, label: "sys.days_90" },
] as const;

export const RECORDING_FORMATS = [
  { value: "opus", label: "sys.opus", hint: "sys.opus_hint" },
  { value: "flac", label: "sys.flac", hint: "sys.flac_hint" },
] as const;

export interface SensitivePattern {
  pattern: string;
  pattern_type: string;
  action: string;
}

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The rule that protects an app, from its process name. */
export function patternForApp(processName: string): SensitivePattern {
  const name = processName.trim().replace(/\.(exe|app)$/i, "");
  return { pattern: `(?i)^${escapeRegex(name)}(\\.exe)?$`, pattern_type: "ProcessName", action: "ForceLocal" };
}

const SINGLE_NAME = /^\(\?i\)\^((?:[^\\()[\]|*+?{}^$]|\\.)+)\(\\\.exe\)\?\$$/;

/** Whether a rule is the built-in password-manager bundle (shown by its own name). */
export function isPasswordBundle(pattern: string): boolean {
  const p = pattern.toLowerCase();
  return p.includes("1password") && p.includes("bitwarden") && p.includes("nordpass");
}

/** How a rule is shown in the list: the bundle by its name in the page's language, an app by its name. */
export function patternLabel(pattern: string, locale: Locale = "en"): string {
  if (isPasswordBundle(pattern)) return t(locale, "sys.password_bundle");
  const m = SINGLE_NAME.exec(pattern);
  if (!m) return pattern;
  const name = m[1].replace(/\\(.)/g, "$1");
  return name
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");
}

/** A rule's pattern as a JavaScript expression ("(?i)" becomes the case flag); null when invalid. */
function compile(pattern: string): RegExp | null {
  let source = pattern;
  let flags = "";
  if (source.startsWith("(?i)")) {
    source = source.slice(4);
    flags = "i";
  }
  try {
    return new RegExp(source, flags);
  } catch {
    return null;
  }
}

/** Whether a process-name rule already covers this app. */
export function isCovered(app: Pick<InstalledApp, "process_name">, patterns: readonly SensitivePattern[]): boolean {
  const name = app.process_name ?? "";
  return patterns.some((rule) => {
    if (rule.pattern_type !== "ProcessName") return false;
    const re = compile(rule.pattern);
    if (re) return re.test(name);
    return rule.pattern.trim().toLowerCase() === name.trim().toLowerCase();
  });
}

/** The picker's list: matching the search by name or process name, sorted by name. */
export function filterApps(apps: readonly InstalledApp[], query: string): InstalledApp[] {
  const q = query.trim().toLowerCase();
  return apps
    .filter((a) => !q || a.display_name?.toLowerCase().includes(q) || a.process_name?.toLowerCase().includes(q))
    .sort((a, b) => (a.display_name ?? "").localeCompare(b.display_name ?? ""));
}

/** Ignores replies of scans that a newer one replaced. */
export class LatestOnly {
  private generation = 0;
  next(): () => boolean {
    const mine = ++this.generation;
    return () => mine === this.generation;
  }
}
