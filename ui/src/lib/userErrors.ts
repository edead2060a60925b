// The user's wording of the short error texts native commands answer with:
// what went wrong in a sentence and what to do next. The native texts
// (transport errors naming hosts, "API returned 401 Unauthorized") stay in
// the log; only the sentence is shown.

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
export function keyCheckOutcome(providerName: string, reply: { value: unknown } | { error: string }): KeyCheckOutcome {
  const name = providerName.trim() || "The provider";
  if ("value" in reply) {
    if (reply.value === true) return { kind: "ok", text: "" };
    return { kind: "refused", text: `${name} didn't accept this key. Check that you copied all of it, then test it again.` };
  }
  const raw = reply.error.trim();
  const status = errorStatus(raw);
  if (status === 401 || status === 403)
    return { kind: "refused", text: `${name} refused this key. Check that you copied all of it, or create a new key.` };
  if (status === 429)
    return { kind: "failed", text: `${name} is getting too many requests right now. Wait a minute, then test the key again.` };
  if (status !== null && status >= 500)
    return { kind: "failed", text: `${name} had a problem answering (error ${status}). Try again in a few minutes.` };
  if (status !== null)
    return { kind: "failed", text: `${name} answered the check with error ${status}. Check the key, then test it again.` };
  if (isUnreachable(raw))
    return { kind: "unreachable", text: `Couldn't reach ${name}. Check your internet connection, then test the key again.` };
  if (raw === "This check is not available." || raw.startsWith("Unknown provider for test"))
    return { kind: "failed", text: `Orvel can't check ${name} keys. Try a dictation to see whether the key works.` };
  if (raw === "Local speech does not use an API key.") return { kind: "failed", text: raw };
  return { kind: "failed", text: `The check of the ${name} key didn't finish. Try again in a moment.` };
}

/** A model or engine-runtime download that failed, worded for the user. */
export function downloadErrorSentence(raw: string): string {
  const text = raw.trim();
  if (text === "install_runtime_first") return "Install the runtime first, then download this model.";
  if (text === "cancelled") return "The download was cancelled.";
  if (text === "runtime_downloading") return "The engine is still being set up. Wait for it to finish, then try again.";
  if (text.startsWith("already_downloading")) return "This is already downloading. Wait for it to finish.";
  if (text.startsWith("remove_models_first")) return "Delete this engine's models first, then uninstall it.";
  if (/No space left on device|Disk quota exceeded/i.test(text))
    return "There isn't enough free disk space. Free some space, then try the download again.";
  if (/Permission denied|Read-only file system/i.test(text))
    return "Orvel can't write to its models folder. Check that the folder in your home directory can be written, then try again.";
  if (/SHA-256 mismatch/i.test(text)) return "The downloaded file was damaged, so Orvel didn't install it. Try the download again.";
  const status = errorStatus(text);
  if (status !== null && status >= 500) return `The download server had a problem (error ${status}). Try again in a few minutes.`;
  if (status !== null) return `The download server doesn't offer this file right now (error ${status}). Try again later.`;
  if (/^Stream error/i.test(text)) return "The download broke off before it finished. Check your internet connection, then try again.";
  if (isUnreachable(text)) return "Orvel couldn't reach the download server. Check your internet connection, then try again.";
  if (/not available on this platform/i.test(text)) return "This engine doesn't run on this computer. Pick another engine, or a cloud provider.";
  if (/^Archive|extract|unpack/i.test(text)) return "The downloaded archive couldn't be unpacked. Try the download again.";
  // Texts that are already sentences for the user pass through.
  if (/^[A-Z][^:]*[.!]$/.test(text)) return text;
  return "The download didn't finish. Try again, and if it keeps failing, look at Settings → Diagnostics.";
}
