// The voice commands page without the page around it: value sets and labels,
// trigger parsing, the editor's form and the command it stores, validation,
// AI-model availability, filtering and the built-in catalogue.
import { countedText, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/commands";
import { BUILTIN_COMMANDS } from "./builtins";
import type { Category, TriggerMatch, SelectionRequirement, Delivery, EditorKind, CommandContext, Action, VoiceCommand } from "./types";

export type { Category, TriggerMatch, SelectionRequirement, Delivery, EditorKind, CommandContext, Action, VoiceCommand } from "./types";

export const CATEGORIES: readonly { id: Category; icon: string }[] = [
  { id: "ai_selection", icon: "sparkle" },
  { id: "capture", icon: "note-pencil" },
  { id: "search_web", icon: "globe" },
  { id: "dictation_keys", icon: "key-return" },
  { id: "custom", icon: "magic-wand" },
];

export const TRIGGER_MATCHES: readonly { id: TriggerMatch }[] = [
  { id: "prefix" },
  { id: "exact" },
  { id: "selection_intent" },
  { id: "suffix" },
];

export const SELECTION_REQUIREMENTS: readonly { id: SelectionRequirement }[] = [
  { id: "none" },
  { id: "optional" },
  { id: "required" },
];

export const DELIVERIES: readonly { id: Delivery }[] = [
  { id: "inherit_global" },
  { id: "instant_insert" },
  { id: "review_window" },
  { id: "clipboard_only" },
  { id: "silent" },
  { id: "inline" },
];

export const EDITOR_KINDS: readonly { id: EditorKind }[] = [
  { id: "ai_prompt" },
  { id: "search_url" },
  { id: "note" },
  { id: "clipboard" },
  { id: "key_press" },
  { id: "webhook" },
  { id: "punctuation" },
];

export const SEARCH_ENGINES = ["duckduckgo", "google", "bing", "yahoo"] as const;
export const searchEngineShown = (v: unknown) => ((SEARCH_ENGINES as readonly unknown[]).includes(v) ? (v as string) : "duckduckgo");
export const DEFAULT_DELIVERIES = [
  { id: "instant_insert" },
  { id: "review_window" },
] as const;

/** A value's label in the page's language: "cmd.<set>.<id>", the id itself when unknown. */
export function labelOf(locale: Locale, set: "category" | "match" | "selection" | "delivery" | "kind" | "default_delivery", id: string): string {
  const key = `cmd.${set}.${id}`;
  const text = t(locale, key);
  return text === key ? id : text;
}

export const ICONS = [
  "ph:magic-wand",
  "ph:command",
  "ph:sparkle",
  "ph:note-pencil",
  "ph:globe",
  "ph:magnifying-glass",
  "ph:clipboard-text",
  "ph:code",
  "ph:translate",
  "ph:list-bullets",
  "ph:key-return",
  "ph:webhooks-logo",
] as const;

/** An icon's name in the page's language; an icon the editor does not offer reads as its own name. */
export function iconLabel(locale: Locale, icon: string): string {
  const name = icon.replace(/^ph:/, "");
  const key = `cmd.icon.${name}`;
  const text = t(locale, key);
  return text === key ? name.replace(/-/g, " ") : text;
}

/** Trigger text split at commas, trimmed, lower-cased; empty and repeated phrases dropped. */
export function parseTriggers(text: string, existing: readonly string[] = []): string[] {
  const out = [...existing];
  for (const piece of text.split(",")) {
    const t = piece.trim().toLowerCase();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

export interface CommandForm {
  name: string;
  description: string;
  icon: string;
  category: string;
  triggers: string[];
  pendingTrigger: string;
  trigger_match: string;
  selection_requirement: string;
  context: CommandContext;
  kind: EditorKind;
  system_prompt: string;
  url_template: string;
  tag: string;
  key: string;
  webhook_url: string;
  method: "GET" | "POST";
  delivery: string;
}

export function newForm(): CommandForm {
  return {
    name: "",
    description: "",
    icon: "ph:magic-wand",
    category: "custom",
    triggers: [],
    pendingTrigger: "",
    trigger_match: "prefix",
    selection_requirement: "optional",
    context: { include_selection: true, include_clipboard: false, include_app: false, include_url: false },
    kind: "ai_prompt",
    system_prompt: "",
    url_template: "",
    tag: "",
    key: "enter",
    webhook_url: "",
    method: "POST",
    delivery: "inherit_global",
  };
}

export function editorKindOf(action: Action | undefined): EditorKind {
  switch (action?.kind) {
    case "search":
    case "open_url":
      return "search_url";
    case "note":
    case "clipboard":
    case "key_press":
    case "webhook":
    case "punctuation":
    case "ai_prompt":
      return action.kind;
    default:
      return "ai_prompt";
  }
}

export function formOf(c: VoiceCommand): CommandForm {
  const f = newForm();
  const a = c.action;
  return {
    ...f,
    name: c.name,
    description: c.description ?? "",
    icon: c.icon || "ph:command",
    category: c.category,
    triggers: [...(c.triggers ?? [])],
    trigger_match: c.trigger_match,
    selection_requirement: c.selection_requirement,
    context: { ...f.context, ...(c.context ?? {}) },
    kind: editorKindOf(a),
    system_prompt: a?.kind === "ai_prompt" ? a.system_prompt ?? "" : "",
    url_template: a?.kind === "search" || a?.kind === "open_url" ? a.url_template ?? "" : "",
    tag: a?.kind === "note" ? a.tag ?? "" : "",
    key: a?.kind === "key_press" ? a.key || "enter" : "enter",
    webhook_url: a?.kind === "webhook" ? a.url ?? "" : "",
    method: a?.kind === "webhook" && a.method === "GET" ? "GET" : "POST",
    delivery: c.delivery,
  };
}

const orNull = (s: string) => (s.trim() ? s.trim() : null);

/** The stored action of the editor's fields; `before` is the command being edited. */
export function actionOf(form: CommandForm, before?: VoiceCommand): Action {
  switch (form.kind) {
    case "ai_prompt":
      return { kind: "ai_prompt", system_prompt: form.system_prompt.trim() };
    case "search_url":
      if (before?.action.kind === "open_url") return { kind: "open_url", url_template: orNull(form.url_template) };
      return {
        kind: "search",
        engine: before ? (before.action.kind === "search" ? before.action.engine || "default" : "default") : "custom",
        url_template: orNull(form.url_template),
      };
    case "note":
      return { kind: "note", tag: orNull(form.tag) };
    case "clipboard":
      return { kind: "clipboard" };
    case "key_press":
      return { kind: "key_press", key: form.key.trim() || "enter" };
    case "punctuation":
      return { kind: "punctuation" };
    case "webhook":
      return {
        kind: "webhook",
        url: form.webhook_url.trim(),
        method: form.method === "GET" ? "GET" : "POST",
        headers: before?.action.kind === "webhook" ? (before.action.headers ?? {}) : {},
      };
  }
}

/** The first validation problem of the form in the page's language, or null. */
export function validate(form: CommandForm, locale: Locale = "en"): string | null {
  if (!form.name.trim()) return t(locale, "cmd.err_name");
  const triggers = parseTriggers(form.pendingTrigger, form.triggers);
  if (triggers.length === 0 && form.trigger_match !== "selection_intent") return t(locale, "cmd.err_trigger");
  if (form.kind === "webhook" && !form.webhook_url.trim()) return t(locale, "cmd.err_webhook");
  return null;
}

export const randomId = () => `cmd-${crypto.randomUUID()}`;

export function commandOf(form: CommandForm, before: VoiceCommand | undefined, now: string, makeId = randomId): VoiceCommand {
  const action = actionOf(form, before);
  // The stored default stays English: the record is shared by every language.
  const description = form.description.trim() || t("en", action.kind === "ai_prompt" ? "cmd.desc.custom_ai" : "cmd.desc.custom");
  return {
    ...(before ?? {}),
    id: before?.id ?? makeId(),
    name: form.name.trim(),
    description,
    icon: form.icon || "ph:command",
    category: form.category,
    is_builtin: before?.is_builtin ?? false,
    enabled: before?.enabled ?? true,
    triggers: parseTriggers(form.pendingTrigger, form.triggers),
    trigger_match: form.trigger_match,
    selection_requirement: form.selection_requirement,
    context: { ...form.context },
    action,
    delivery: form.delivery,
    created_at: before?.created_at ?? now,
    updated_at: now,
  };
}

/** Puts a placeholder into a text, with a space before it when needed. */
export function insertPlaceholder(text: string, placeholder: string): string {
  if (!text) return placeholder;
  return text.endsWith(" ") ? text + placeholder : `${text} ${placeholder}`;
}

export const PLACEHOLDERS = ["{speech}", "{selection}", "{clipboard}", "{app}", "{url}"] as const;

type Settings = Record<string, unknown> & {
  provider_keys?: Record<string, unknown>;
  modes?: { id: string; language_model?: { provider?: string } }[];
  active_mode_id?: string;
  language_model?: { provider?: string };
  commands?: VoiceCommand[];
  removed_builtin_command_ids?: string[];
};

const AI_PROVIDERS = ["groq", "openai", "anthropic", "gemini", "openrouter", "custom_openai"];

export function aiModelAvailable(settings: Settings | null): boolean {
  if (!settings) return false;
  const keys = settings.provider_keys ?? {};
  const keyed = (p: string) => typeof keys[p] === "string" && (keys[p] as string).trim() !== "";
  if (AI_PROVIDERS.some(keyed)) return true;
  const modes = settings.modes ?? [];
  const active = modes.find((m) => m.id === (settings.active_mode_id ?? "default"));
  const base = modes.find((m) => m.id === "default");
  const provider = active?.language_model?.provider || base?.language_model?.provider || settings.language_model?.provider || "";
  if (provider === "orvel_cloud") return true;
  return provider !== "" && keyed(provider);
}

/** The commands the page shows: the record's, else the catalogue minus removed ones. */
export function commandsOf(settings: Settings | null): VoiceCommand[] {
  const list = settings?.commands;
  if (Array.isArray(list) && list.length > 0) return list;
  const removed = new Set(settings?.removed_builtin_command_ids ?? []);
  return BUILTIN_COMMANDS.filter((c) => !removed.has(c.id)).map((c) => structuredClone(c));
}

export const RESTORABLE_IDS = [
  "builtin-edit-selection",
  "builtin-translate-selection",
  "builtin-summarize",
  "builtin-ask-orvel",
  "builtin-save-note",
  "builtin-copy-clipboard",
  "builtin-web-search",
  "builtin-ask-google",
  "builtin-site-search",
  "builtin-open-url",
  "builtin-press-enter",
  "builtin-quick-edits",
];

/** Missing built-ins when the native list is unavailable. */
export const missingFallback = (list: readonly VoiceCommand[]) => RESTORABLE_IDS.filter((id) => !list.some((c) => c.id === id));

export const FEATURED_ID = "builtin-ask-orvel";

/** Whether the name, the description (as stored or as shown in `locale`) or a trigger holds the query. */
export function matchesSearch(c: VoiceCommand, query: string, locale: Locale = "en"): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return (
    c.name.toLowerCase().includes(q) ||
    (c.description ?? "").toLowerCase().includes(q) ||
    descriptionOf(c, locale).text.toLowerCase().includes(q) ||
    (c.triggers ?? []).some((t) => t.toLowerCase().includes(q))
  );
}

export function visibleCommands(list: readonly VoiceCommand[], category: string, query: string, locale: Locale = "en"): VoiceCommand[] {
  return list.filter((c) => c.id !== FEATURED_ID && (category === "all" || c.category === category) && matchesSearch(c, query, locale));
}

export const featuredVisible = (c: VoiceCommand | undefined, category: string, query: string, locale: Locale = "en") =>
  !!c && (category === "all" || category === "ai_selection") && matchesSearch(c, query, locale);

export const isAiCommand = (c: VoiceCommand) => c.action?.kind === "ai_prompt";

/** A built-in command's shipped form, for "Reset". */
export const builtinOf = (id: string) => BUILTIN_COMMANDS.find((c) => c.id === id);

export const deleteQuestion = (c: { name: string }, locale: Locale = "en") => tf(locale, "cmd.delete_ask", { name: c.name });
export const resetQuestion = (c: { name: string }, locale: Locale = "en") => tf(locale, "cmd.reset_ask", { name: c.name });

/**
 * A command's description in the page's language when it is still the text
 * the program wrote (a built-in's shipped one, a new command's default);
 * `own` marks one the user wrote, shown as written.
 */
export function descriptionOf(c: VoiceCommand, locale: Locale): { text: string; own: boolean } {
  const text = c.description ?? "";
  const shipped = c.is_builtin ? builtinOf(c.id) : undefined;
  if (shipped && shipped.description === text) return { text: t(locale, `cmd.desc.${c.id}`), own: false };
  for (const key of ["cmd.desc.custom_ai", "cmd.desc.custom"])
    if (text === t("en", key)) return { text: t(locale, key), own: false };
  return { text, own: true };
}

/** "<n> built-in command(s)" in the language's plural form. */
export function missingText(locale: Locale, n: number): string {
  return countedText(locale, "cmd.missing", n);
}
