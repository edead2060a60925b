// A voice command as the settings record stores it, and its value sets: read
// by the page's logic and by the built-in catalogue alike.
export type Category = "ai_selection" | "capture" | "search_web" | "dictation_keys" | "custom";
export type TriggerMatch = "prefix" | "exact" | "selection_intent" | "suffix";
export type SelectionRequirement = "none" | "optional" | "required";
export type Delivery = "inherit_global" | "instant_insert" | "review_window" | "clipboard_only" | "silent" | "inline";
export type EditorKind = "ai_prompt" | "search_url" | "note" | "clipboard" | "key_press" | "webhook" | "punctuation";

export interface CommandContext {
  include_selection: boolean;
  include_clipboard: boolean;
  include_app: boolean;
  include_url: boolean;
}

export type Action =
  | { kind: "ai_prompt"; system_prompt: string }
  | { kind: "search"; engine?: string | null; url_template?: string | null }
  | { kind: "open_url"; url_template?: string | null }
  | { kind: "note"; tag?: string | null }
  | { kind: "clipboard" }
  | { kind: "key_press"; key: string }
  | { kind: "punctuation" }
  | { kind: "webhook"; url: string; method: string; headers?: unknown };

export interface VoiceCommand {
  id: string;
  name: string;
  description: string;
  icon: string;
  category: Category | string;
  is_builtin: boolean;
  enabled: boolean;
  triggers: string[];
  trigger_match: TriggerMatch | string;
  selection_requirement: SelectionRequirement | string;
  context: CommandContext;
  action: Action;
  delivery: Delivery | string;
  created_at: string;
  updated_at: string;
  [key: string]: unknown;
}
