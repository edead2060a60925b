// Saving a snippet: both texts trimmed and required; a changed trigger is
// added under its new name before the old one goes, so a failure on the way
// never loses the snippet.
import type { Snippet } from "../../../lib/types/entries";

export interface SnippetApi {
  addSnippet(trigger: string, expansion: string): Promise<unknown>;
  removeSnippet(trigger: string): Promise<unknown>;
}

export const REQUIRED_MESSAGE = "Trigger and expansion are both required.";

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

export function replaceQuestion(existing: Snippet): string {
  return `A snippet with the trigger “${existing.trigger}” already exists. Replace its expansion?`;
}

/** Null on success, else the error text to show. */
export async function saveSnippet(
  api: SnippetApi,
  original: Snippet | null,
  trigger: string,
  expansion: string,
): Promise<string | null> {
  const t = trigger.trim();
  const x = expansion.trim();
  if (!t || !x) return REQUIRED_MESSAGE;
  try {
    // Adding a trigger that exists replaces it in one step on the native side.
    await api.addSnippet(t, x);
  } catch (e) {
    return errorText(e, "Save failed.");
  }
  if (original && !sameTrigger(original.trigger, t)) {
    try {
      await api.removeSnippet(original.trigger);
    } catch (e) {
      return `Saved as “${t}”, but the old trigger “${original.trigger}” could not be removed: ${errorText(e, "Delete failed.")}`;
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
