// The dictionary page's items: vocabulary terms of the dictionary table and
// replacement rules of the settings, edited as one list of items.
import { t, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/library";
import type { DictionaryEntry } from "../../../lib/types/entries";

export interface Rule {
  pattern: string;
  replacement: string;
  enabled: boolean;
  is_regex: boolean;
}

export interface EditableRule extends Rule {
  /** Client-side only; stripped before saving. */
  cid: string;
}

let nextCid = 0;
export const withIds = (rules: Rule[]): EditableRule[] => rules.map((r) => ({ ...r, cid: `r${++nextCid}` }));
export const stripIds = (rules: EditableRule[]): Rule[] =>
  rules.map(({ pattern, replacement, enabled, is_regex }) => ({ pattern, replacement, enabled, is_regex }));

export function readRules(record: unknown): Rule[] {
  const formatting = (record as { formatting?: { custom_rules?: unknown } } | null)?.formatting;
  const list = Array.isArray(formatting?.custom_rules) ? formatting!.custom_rules : [];
  return (list as Partial<Rule>[])
    .filter((r) => r && typeof r.pattern === "string")
    .map((r) => ({
      pattern: r.pattern!,
      replacement: typeof r.replacement === "string" ? r.replacement : "",
      enabled: r.enabled !== false,
      is_regex: r.is_regex === true,
    }));
}

export type EditTarget = { kind: "new" } | { kind: "term"; entry: DictionaryEntry } | { kind: "rule"; cid: string };

export interface DictionaryApi {
  addDictionaryEntry(term: string): Promise<unknown>;
  updateDictionaryEntry(id: string, term: string): Promise<unknown>;
  deleteDictionaryEntry(id: string): Promise<unknown>;
  validateReplacementPattern(pattern: string, isRegex: boolean): Promise<unknown>;
}

export interface SaveOutcome {
  rules: EditableRule[];
  /** Whether the vocabulary list changed and must be reloaded. */
  reloadTerms: boolean;
  /** Whether the rule list changed (and must be saved). */
  rulesChanged: boolean;
  error: string | null;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

/** Applies the editor's item: the commands it needs, then the new rule list. */
export async function saveItem(
  api: DictionaryApi,
  target: EditTarget,
  rules: EditableRule[],
  termInput: string,
  replacementInput: string,
  locale: Locale = "en",
): Promise<SaveOutcome> {
  const term = termInput.trim();
  const replacement = replacementInput.trim();
  const keep = (error: string | null, reloadTerms = false): SaveOutcome => ({
    rules,
    reloadTerms,
    rulesChanged: false,
    error,
  });
  if (!term) return keep(t(locale, "dict.need_term"));
  const validate = async () => {
    try {
      await api.validateReplacementPattern(term, false);
      return null;
    } catch (e) {
      return errorText(e);
    }
  };
  try {
    if (target.kind === "new") {
      if (!replacement) {
        await api.addDictionaryEntry(term);
        return keep(null, true);
      }
      const invalid = await validate();
      if (invalid) return keep(invalid);
      return {
        rules: [...rules, ...withIds([{ pattern: term, replacement, enabled: true, is_regex: false }])],
        reloadTerms: false,
        rulesChanged: true,
        error: null,
      };
    }
    if (target.kind === "term") {
      if (!replacement) {
        await api.updateDictionaryEntry(target.entry.id, term);
        return keep(null, true);
      }
      const invalid = await validate();
      if (invalid) return keep(invalid);
      await api.deleteDictionaryEntry(target.entry.id);
      return {
        rules: [...rules, ...withIds([{ pattern: term, replacement, enabled: true, is_regex: false }])],
        reloadTerms: true,
        rulesChanged: true,
        error: null,
      };
    }
    if (replacement) {
      const rule = rules.find((r) => r.cid === target.cid);
      const invalid = await api
        .validateReplacementPattern(term, rule?.is_regex ?? false)
        .then(() => null, errorText);
      if (invalid) return keep(invalid);
      return {
        rules: rules.map((r) => (r.cid === target.cid ? { ...r, pattern: term, replacement } : r)),
        reloadTerms: false,
        rulesChanged: true,
        error: null,
      };
    }
    await api.addDictionaryEntry(term);
    return { rules: rules.filter((r) => r.cid !== target.cid), reloadTerms: true, rulesChanged: true, error: null };
  } catch (e) {
    return keep(errorText(e), target.kind !== "new");
  }
}

export const RULE_SAVE_DELAY_MS = 400;
