// The user's wording of the short error texts native commands answer with:
// what went wrong in a sentence and what to do next. The native texts
// (transport errors naming hosts, "API returned 401 Unauthorized") stay in
// the log; only the sentence is shown.
import { t, tf, type Locale } from "./i18n";
import "./texts/onboarding";

/** Transport failures: the service was never reached or the line broke. */
const UNREACHABLE =
  /DNS lookup failed|connection failed|timed out|TLS failure|transfer failed|network_error|Could not resolve|Couldn't resolve|Could not connect|Couldn't connect|Failed to connect|Connection refused|Connection reset|Network is unreachable|No route to host|SSL|Operation too slow|Network error/i;

/** An HTTP status at the front of a native error text, if there is one. */
export function errorStatus(raw: string): number | null {
  const m = /^(?:API returned |Download failed: |http_|API error status )?(\d{3})\b/.exec(raw.trim());
  return m ? Number(m[1]) : null;
}

export function isUnreachable(raw: string): boolean {
  return UNREACHABLE.test(raw) && errorStatus(raw) === null;
}

/** What a key check found: the four states a stored key can be in. */
export type KeyCheckKind = "ok" | "unreachable" | "refused" | "failed";

export interface KeyCheckOutcome {
  kind: KeyCheckKind;
  /** The sentence shown under the key; empty for "ok". */
  text: string;
}

/** The outcome of `test_provider_key`: its boolean reply or its error text. */
export function keyCheckOutcome(providerName: string, reply: { value: unknown } | { error: string }, locale: Locale = "en"): KeyCheckOutcome {
  const name = providerName.trim() || t(locale, "onb.key.provider");
  const say = (key: string, fields: Record<string, string | number> = {}) => tf(locale, key, { name, ...fields });
  if ("value" in reply) {
    if (reply.value === true) return { kind: "ok", text: "" };
    return { kind: "refused", text: say("onb.key.not_accepted") };
  }
  const raw = reply.error.trim();
  const status = errorStatus(raw);
  if (status === 401 || status === 403) return { kind: "refused", text: say("onb.key.refused") };
  if (status === 429) return { kind: "failed", text: say("onb.key.too_many") };
  if (status !== null && status >= 500) return { kind: "failed", text: say("onb.key.server_problem", { status }) };
  if (status !== null) return { kind: "failed", text: say("onb.key.error_status", { status }) };
  if (isUnreachable(raw)) return { kind: "unreachable", text: say("onb.key.unreachable") };
  if (raw === "This check is not available." || raw.startsWith("Unknown provider for test"))
    return { kind: "failed", text: say("onb.key.cannot_check") };
  if (raw === "Local speech does not use an API key.") return { kind: "failed", text: t(locale, "onb.key.local") };
  return { kind: "failed", text: say("onb.key.unfinished") };
}

/** A model or engine-runtime download that failed, worded for the user. */
export function downloadErrorSentence(raw: string, locale: Locale = "en"): string {
  const text = raw.trim();
  const say = (key: string) => t(locale, `onb.err.${key}`);
  if (text === "install_runtime_first") return say("install_runtime_first");
  if (text === "cancelled") return say("cancelled");
  if (text === "runtime_downloading") return say("runtime_downloading");
  if (text.startsWith("already_downloading")) return say("already_downloading");
  if (text.startsWith("remove_models_first")) return say("remove_models_first");
  if (/No space left on device|Disk quota exceeded/i.test(text)) return say("disk_full");
  if (/Permission denied|Read-only file system/i.test(text)) return say("cannot_write");
  if (/SHA-256 mismatch/i.test(text)) return say("damaged");
  const status = errorStatus(text);
  if (status !== null && status >= 500) return tf(locale, "onb.err.server_problem", { status });
  if (status !== null) return tf(locale, "onb.err.not_offered", { status });
  if (/^Stream error/i.test(text)) return say("broke_off");
  if (isUnreachable(text)) return say("unreachable");
  if (/not available on this platform/i.test(text)) return say("platform");
  if (/^Archive|extract|unpack/i.test(text)) return say("unpack");
  // Texts that are already sentences for the user pass through.
  if (/^[A-Z][^:]*[.!]$/.test(text)) return text;
  return say("download_other");
}
