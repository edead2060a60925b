// The account and sync pages' texts and rules: sign-in error wording, the
// display name check, the sync status lines and the restore buckets.
import { relativeTime, type Locale } from "../../../lib/i18n";
import { errorStatus, isUnreachable } from "../../../lib/userErrors";
import type { SyncBucketSummary, SyncSummary } from "../../../lib/api/settings";
import type { AppConfig } from "../../../lib/types/settings";
import type { SyncStatus } from "../../../lib/types/status";

export const SIGN_IN_FAILED = "Sign-in failed. Please try again.";

const EXACT_ERRORS: Record<string, string> = {
  rate_limited: "Too many attempts. Try again in a minute.",
  unauthorized: "Your session expired. Sign in again.",
  banned: "This account cannot sign in.",
  invalid_code: "The sign-in link expired. Start sign-in again.",
  code_expired: "The sign-in link expired. Start sign-in again.",
  code_used: "The sign-in link expired. Start sign-in again.",
  empty_code: "The sign-in link expired. Start sign-in again.",
  verifier_mismatch: "Sign-in verification failed. Start sign-in again.",
  fingerprint_mismatch: "Sign-in verification failed. Start sign-in again.",
  no_pending_sign_in: "Sign-in verification failed. Start sign-in again.",
};

/** What an account action shows when its error says nothing the user can act on. */
export const ACCOUNT_ACTION_FAILED = "That didn't work. Try again in a moment.";

/** The user's wording of a sign-in or account error text. */
export function signInErrorText(error: string, fallback = ACCOUNT_ACTION_FAILED): string {
  const text = error.trim();
  if (Object.hasOwn(EXACT_ERRORS, text)) return EXACT_ERRORS[text];
  if (text.startsWith("open_browser_failed")) return "The browser could not open. Try again in a moment.";
  if (text.startsWith("network_error") || isUnreachable(text)) return "Network error. Check your connection and try again.";
  // The codes and library texts below never reach the user as they are.
  if (text === "not_signed_in") return "You're signed out. Sign in again.";
  const status = errorStatus(text);
  if (status !== null && status >= 500) return "The Orvel account service isn't answering right now. Try again in a few minutes.";
  if (status !== null) return `The account service turned this down (error ${status}). Sign in again, then try once more.`;
  if (text.startsWith("parse_failed")) return "The account service sent an answer Orvel couldn't read. Try again in a few minutes.";
  if (text.startsWith("save_failed")) return "Orvel couldn't save your sign-in. Check that its data folder can be written, then sign in again.";
  if (/^[A-Z][^:_]*[.!]$/.test(text)) return text;
  return fallback;
}

/** The error of an "account-sign-in-failed" payload, worded; the generic text without one. */
export function signInFailureText(payload: unknown): string {
  const e = payload && typeof payload === "object" ? (payload as { error?: unknown }).error : undefined;
  return typeof e === "string" && e.trim() ? signInErrorText(e, SIGN_IN_FAILED) : SIGN_IN_FAILED;
}

export const NAME_LIMIT = 80;

export type NameCheck = { ok: true; name: string | null } | { ok: false; error: string };

/** The display name to send (null clears it), or why it cannot be sent. */
export function checkDisplayName(input: string): NameCheck {
  const name = input.trim();
  if ([...name].length > NAME_LIMIT) return { ok: false, error: "Display name must be 80 characters or fewer." };
  return { ok: true, name: name || null };
}

export function nameSavedText(name: string | null): string {
  return name ? "Display name updated." : "Display name cleared. Orvel will use your email.";
}

export type SyncShown = "Off" | "Paused" | "Syncing" | "Needs attention" | "On";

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
  if (!Number.isFinite(when)) return "Never";
  const absolute = new Intl.DateTimeFormat(locale, DATE_FORMAT).format(new Date(when));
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

export function bucketAvailable(b: SyncBucketSummary | undefined): boolean {
  return Boolean(b && ((typeof b.count === "number" && b.count > 0) || b.present));
}

export function bucketDetail(id: string, b: SyncBucketSummary | undefined): string {
  if (id === "modes" || id === "commands") {
    const names = (b?.preview ?? []).filter((n) => typeof n === "string").slice(0, 4);
    if (names.length) return names.join(", ");
  }
  if (id === "provider_keys") return b?.present || (b?.count ?? 0) > 0 ? "Saved keys present" : "0 items";
  const n = typeof b?.count === "number" ? b.count : 0;
  return `${n} ${n === 1 ? "item" : "items"}`;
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
export function avatarFileProblem(type: string, size: number): string | null {
  if (!(AVATAR_TYPES as readonly string[]).includes(type)) return "Choose a JPEG, PNG, or WebP image.";
  if (size > AVATAR_INPUT_LIMIT) return "Choose an image smaller than 2 MB.";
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
export function credentialCheckText(result: { summary: SyncSummary } | { error: string }): { ok: boolean; text: string } {
  if ("summary" in result) {
    const held = RESTORE_BUCKETS.flatMap((b) => {
      const bucket = result.summary.buckets?.[b.id];
      if (!bucketAvailable(bucket)) return [];
      return [typeof bucket?.count === "number" && b.id !== "provider_keys" ? `${b.label} (${bucket.count})` : b.label];
    });
    const accepted = "The account service accepted this credential.";
    if (!result.summary.has_data) return { ok: true, text: `${accepted} Nothing is synced to this account yet.` };
    return { ok: true, text: held.length ? `${accepted} The account holds ${held.join(", ")}.` : `${accepted} The account holds synced data.` };
  }
  const e = result.error.trim();
  if (e.startsWith("missing_account_token")) return { ok: false, text: "No credential is stored yet. Paste it above and save." };
  if (e.startsWith("insecure_account_service_url"))
    return { ok: false, text: "The account service address is not https, so the credential is not sent." };
  if (/^summary_40[13]\b/.test(e)) return { ok: false, text: "The account service did not accept this credential." };
  if (e.startsWith("summary_")) return { ok: false, text: `The account service answered with an error (${e.slice(8).split(":")[0]}).` };
  return { ok: false, text: `The account service could not be reached: ${e}` };
}
