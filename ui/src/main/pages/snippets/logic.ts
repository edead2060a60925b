// Saving a snippet: both texts trimmed and required; a changed trigger is
// added under its new name before the old one goes, so a failure on the way
// never loses the snippet.
import { t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/library";
import type { Snippet } from "../../../lib/types/entries";

export interface SnippetApi {
  addSnippet(trigger: string, expansion: string): Promise<unknown>;
  removeSnippet(trigger: string): Promise<unknown>;
}

// As the native side matches triggers: ASCII letters without regard to case.
const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
const sameTrigger = (a: string, b: string) => asciiLower(a.trim()) === asciiLower(b.trim());

/** Another snippet that saving this trigger would replace, if any. */
export function clashingSnippet(list: Snippet[], original: Snippet | null, trigger: string): Snippet | null {
  const t = trigger.trim();
  if (!t) return null;
  if (original && sameTrigger(original.trigger, t)) return null;
  return list.find((s) => sameTrigger(s.trigger, t)) ?? null;
}

export function replaceQuestion(existing: Snippet, locale: Locale = "en"): string {
  return tf(locale, "snip.ask_replace", { trigger: existing.trigger });
}

/** Null on success, else the error text to show. */
export async function saveSnippet(
  api: SnippetApi,
  original: Snippet | null,
  trigger: string,
  expansion: string,
  locale: Locale = "en",
): Promise<string | null> {
  const name = trigger.trim();
  const x = expansion.trim();
  if (!name || !x) return t(locale, "snip.required");
  try {
    // Adding a trigger that exists replaces it in one step on the native side.
    await api.addSnippet(name, x);
  } catch (e) {
    return errorText(e, t(locale, "snip.save_failed"));
  }
  if (original && !sameTrigger(original.trigger, name)) {
    try {
      await api.removeSnippet(original.trigger);
    } catch (e) {
      return tf(locale, "snip.old_kept", { trigger: name, old: original.trigger, error: errorText(e, t(locale, "snip.delete_failed")) });
    }
  }
  return null;
}

export function errorText(e: unknown, fallback: string): string {
  if (e instanceof Error) return e.message || fallback;
  if (typeof e === "string") return e || fallback;
  return fallback;
}

export function filterSnippets(list: Snippet[], query: string): Snippet[] {
  const q = query.trim().toLowerCase();
  if (!q) return list;
  return list.filter((s) => s.trigger.toLowerCase().includes(q) || s.expansion.toLowerCase().includes(q));
}
