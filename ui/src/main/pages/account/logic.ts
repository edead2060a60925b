// The account and sync pages' texts and rules: sign-in error wording, the
// display name check, the sync status lines and the restore buckets.
import { pluralIndex, relativeTime, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/account";
import { errorStatus, isUnreachable } from "../../../lib/userErrors";
import type { SyncBucketSummary, SyncSummary } from "../../../lib/api/settings";
import type { AppConfig } from "../../../lib/types/settings";
import type { SyncStatus } from "../../../lib/types/status";

export const SIGN_IN_FAILED = "Sign-in failed. Please try again.";
export const SIGN_IN_FAILED_KEY = "acct.sign_in_failed";

// Error codes and the keys of their wording.
const EXACT_ERRORS: Record<string, string> = {
  rate_limited: "acct.err_rate",
  unauthorized: "acct.err_session",
  banned: "acct.err_banned",
  invalid_code: "acct.err_link",
  code_expired: "acct.err_link",
  code_used: "acct.err_link",
  empty_code: "acct.err_link",
  verifier_mismatch: "acct.err_verify",
  fingerprint_mismatch: "acct.err_verify",
  no_pending_sign_in: "acct.err_verify",
};

/** What an account action shows when its error says nothing the user can act on. */
export const ACCOUNT_ACTION_FAILED = "That didn't work. Try again in a moment.";

/** The user's wording of a sign-in or account error text; `fallback` is a text key. */
export function signInErrorText(error: string, fallback = "acct.err_action", locale: Locale = "en"): string {
  const text = error.trim();
  if (Object.hasOwn(EXACT_ERRORS, text)) return t(locale, EXACT_ERRORS[text]);
  if (text.startsWith("open_browser_failed")) return t(locale, "acct.err_browser");
  if (text.startsWith("network_error") || isUnreachable(text)) return t(locale, "acct.err_network");
  // The codes and library texts below never reach the user as they are.
  if (text === "not_signed_in") return t(locale, "acct.err_signed_out");
  const status = errorStatus(text);
  if (status !== null && status >= 500) return t(locale, "acct.err_service_down");
  if (status !== null) return tf(locale, "acct.err_turned_down", { status });
  if (text.startsWith("parse_failed")) return t(locale, "acct.err_parse");
  if (text.startsWith("save_failed")) return t(locale, "acct.err_save");
  if (/^[A-Z][^:_]*[.!]$/.test(text)) return text;
  return t(locale, fallback);
}

/** The error of an "account-sign-in-failed" payload, worded; the generic text without one. */
export function signInFailureText(payload: unknown, locale: Locale = "en"): string {
  const e = payload && typeof payload === "object" ? (payload as { error?: unknown }).error : undefined;
  return typeof e === "string" && e.trim() ? signInErrorText(e, SIGN_IN_FAILED_KEY, locale) : t(locale, SIGN_IN_FAILED_KEY);
}

export const NAME_LIMIT = 80;

export type NameCheck = { ok: true; name: string | null } | { ok: false; error: string };

/** The display name to send (null clears it), or why it cannot be sent. */
export function checkDisplayName(input: string, locale: Locale = "en"): NameCheck {
  const name = input.trim();
  if ([...name].length > NAME_LIMIT) return { ok: false, error: t(locale, "acct.name_too_long") };
  return { ok: true, name: name || null };
}

export function nameSavedText(name: string | null, locale: Locale = "en"): string {
  return t(locale, name ? "acct.name_updated" : "acct.name_cleared");
}

export type SyncShown = "Off" | "Paused" | "Syncing" | "Needs attention" | "On";

const SHOWN_KEYS: Record<SyncShown, string> = {
  Off: "acct.state_off",
  Paused: "acct.state_paused",
  Syncing: "acct.state_syncing",
  "Needs attention": "acct.state_attention",
  On: "acct.state_on",
};

/** The sync state as the page's language reads it. */
export function syncShownText(shown: SyncShown, locale: Locale = "en"): string {
  return t(locale, SHOWN_KEYS[shown]);
}

export function syncShownState(status: SyncStatus | null): SyncShown {
  if (!status?.enabled) return "Off";
  if (status.syncing) return "Syncing";
  if (status.error) return "Needs attention";
  if (status.paused) return "Paused";
  return "On";
}

const DATE_FORMAT: Intl.DateTimeFormatOptions = { dateStyle: "medium", timeStyle: "short" };

/** "Last synced": the relative time and the absolute date, or "Never". */
export function lastSyncedText(at: string | null | undefined, now: number, locale: Locale = "en"): string {
  const when = at ? Date.parse(at) : NaN;
  if (!Number.isFinite(when)) return t(locale, "acct.never");
  const absolute = new Intl.DateTimeFormat(locale === "ar" ? "ar-u-nu-latn" : locale, DATE_FORMAT).format(new Date(when));
  return `${relativeTime(when, now, locale)} · ${absolute}`;
}

export function deviceText(id: string | null | undefined): string {
  return id ? `${id.slice(0, 8)}…` : "—";
}

export interface RestoreBucket {
  id: string;
  label: string;
  hint: string;
}

export const RESTORE_BUCKETS: readonly RestoreBucket[] = [
  { id: "modes", label: "Dictation modes", hint: "Mode names, writing styles, context, auto-switch" },
  { id: "commands", label: "Commands", hint: "Custom AI commands and action toggles" },
  { id: "settings", label: "Settings", hint: "Models, languages, formatting, privacy — shortcuts stay on this PC" },
  { id: "dictionary", label: "Dictionary", hint: "Custom words and corrections" },
  { id: "entries", label: "Notes & tasks", hint: "Workspace entries" },
  { id: "provider_keys", label: "API keys", hint: "Encrypted provider keys" },
];

/** A bucket's name and hint in the page's language. */
export function bucketTexts(id: string, locale: Locale = "en"): { label: string; hint: string } {
  return { label: t(locale, `acct.b_${id}`), hint: t(locale, `acct.b_${id}_hint`) };
}

function itemsText(n: number, locale: Locale): string {
  return tf(locale, `acct.items_${pluralIndex(locale, n)}`, { n });
}

export function bucketAvailable(b: SyncBucketSummary | undefined): boolean {
  return Boolean(b && ((typeof b.count === "number" && b.count > 0) || b.present));
}

export function bucketDetail(id: string, b: SyncBucketSummary | undefined, locale: Locale = "en"): string {
  if (id === "modes" || id === "commands") {
    const names = (b?.preview ?? []).filter((n) => typeof n === "string").slice(0, 4);
    if (names.length) return names.join(", ");
  }
  if (id === "provider_keys") return b?.present || (b?.count ?? 0) > 0 ? t(locale, "acct.keys_present") : itemsText(0, locale);
  const n = typeof b?.count === "number" ? b.count : 0;
  return itemsText(n, locale);
}

/** The selected bucket ids in the dialog's order. */
export function selectedBuckets(selected: ReadonlySet<string>): string[] {
  return RESTORE_BUCKETS.map((b) => b.id).filter((id) => selected.has(id));
}

/** Whether the restore offer must ask: signed in and no decision of any kind yet. */
export function restoreOfferDue(record: AppConfig | null): boolean {
  if (!record) return false;
  const email = typeof record.account_email === "string" ? record.account_email.trim() : "";
  return Boolean(email) && !record.sync_preference_set && !record.sync_enabled && !record.sync_restore_decision;
}

/** What "Turn on" does: ask the summary first unless a restore decision exists. */
export function turnOnAsksSummary(record: AppConfig | null): boolean {
  return !record?.sync_restore_decision;
}

export function summaryHasData(summary: SyncSummary | null | undefined): boolean {
  return Boolean(summary && summary.has_data);
}

export const AVATAR_TYPES = ["image/jpeg", "image/png", "image/webp"] as const;
export const AVATAR_INPUT_LIMIT = 2 * 1024 * 1024;
export const AVATAR_OUTPUT_LIMIT = 512 * 1024;
export const AVATAR_SIDE = 512;
export const AVATAR_QUALITIES = [0.88, 0.76, 0.64, 0.52, 0.4, 0.28, 0.16] as const;

/** Why a chosen file cannot be an avatar before it is decoded, or null. */
export function avatarFileProblem(type: string, size: number, locale: Locale = "en"): string | null {
  if (!(AVATAR_TYPES as readonly string[]).includes(type)) return t(locale, "acct.photo_type");
  if (size > AVATAR_INPUT_LIMIT) return t(locale, "acct.photo_size");
  return null;
}

/** The centred square of an image: its offset and side. */
export function centredSquare(width: number, height: number): { x: number; y: number; side: number } {
  const side = Math.min(width, height);
  return { x: Math.floor((width - side) / 2), y: Math.floor((height - side) / 2), side };
}

/** Whether the record the window holds has an account service credential (it only ever sees it masked). */
export function hasAccountToken(record: AppConfig | null | undefined): boolean {
  const token = (record as { account_token?: unknown } | null | undefined)?.account_token;
  return typeof token === "string" && token.trim() !== "";
}

/** The answer of the credential check (`get_sync_summary`) in words. */
export function credentialCheckText(
  result: { summary: SyncSummary } | { error: string },
  locale: Locale = "en",
): { ok: boolean; text: string } {
  if ("summary" in result) {
    const held = RESTORE_BUCKETS.flatMap((b) => {
      const bucket = result.summary.buckets?.[b.id];
      if (!bucketAvailable(bucket)) return [];
      const label = bucketTexts(b.id, locale).label;
      return [typeof bucket?.count === "number" && b.id !== "provider_keys" ? `${label} (${bucket.count})` : label];
    });
    const accepted = t(locale, "acct.cred_accepted");
    if (!result.summary.has_data) return { ok: true, text: `${accepted} ${t(locale, "acct.cred_nothing")}` };
    const holds = held.length ? tf(locale, "acct.cred_holds", { list: held.join(", ") }) : t(locale, "acct.cred_holds_data");
    return { ok: true, text: `${accepted} ${holds}` };
  }
  const e = result.error.trim();
  if (e.startsWith("missing_account_token")) return { ok: false, text: t(locale, "acct.cred_missing") };
  if (e.startsWith("insecure_account_service_url")) return { ok: false, text: t(locale, "acct.cred_insecure") };
  if (/^summary_40[13]\b/.test(e)) return { ok: false, text: t(locale, "acct.cred_refused") };
  if (e.startsWith("summary_")) return { ok: false, text: tf(locale, "acct.cred_error", { code: e.slice(8).split(":")[0] }) };
  return { ok: false, text: tf(locale, "acct.cred_unreachable", { error: e }) };
}
