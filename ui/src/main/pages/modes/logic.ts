// The dictation modes pages without the page around them: display names,
// engine resolution, the auto-activation rules and their patterns, the app
// picker's groups, duplicate naming and the records the pages send.
import type { AppListEntry, OpenWindowEntry } from "../../../lib/types/apps";
import type { ModeStackHealth } from "../../../lib/types/status";
import { countText, countedText, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/modes";

export interface ModelRef {
  provider?: string;
  model_id?: string;
}

export type PatternType = "ProcessName" | "WindowTitle" | "BrowserUrl";

export interface AutoRule {
  app_pattern: string;
  pattern_type: PatternType | string;
  os?: string | null;
}

export interface ModeContext {
  enabled?: boolean;
  read_app?: boolean;
  app_content_depth?: string | null;
  read_clipboard?: boolean;
  read_selection?: boolean;
  include_system_info?: boolean;
}

export interface Mode {
  id: string;
  name: string;
  icon?: string;
  logo_slug?: string | null;
  logo_domain?: string | null;
  accent_color?: string | null;
  ai_instructions?: string;
  voice_model?: ModelRef;
  language_model?: ModelRef;
  languages?: string[];
  improve_enabled?: boolean;
  context?: ModeContext;
  auto_activate_rules?: AutoRule[];
  is_builtin?: boolean;
  is_deletable?: boolean;
  created_at?: string;
  updated_at?: string;
  [key: string]: unknown;
}

export type Settings = Record<string, unknown> & {
  modes?: Mode[];
  active_mode_id?: string;
  provider_keys?: Record<string, unknown>;
  voice_model?: ModelRef;
  language_model?: ModelRef;
  stt_config?: { provider?: string; local_model?: string | null; mode?: string };
  local_model_id?: string | null;
};

export const PROVIDER_NAMES: Record<string, string> = {
  groq: "Groq",
  openai: "OpenAI",
  openrouter: "OpenRouter",
  gemini: "Gemini",
  anthropic: "Anthropic",
  sensevoice: "SenseVoice",
  orvel_cloud: "Orvel Cloud",
  local: "Local",
  xai: "xAI",
};

export const providerName = (id: string, locale: Locale = "en") =>
  id === "local" ? t(locale, "modes.local") : (PROVIDER_NAMES[id] ?? id);

export const MODEL_NAMES: Record<string, string> = {
  "whisper-large-v3-turbo": "Whisper Large V3 Turbo",
  "whisper-large-v3": "Whisper Large V3",
  "whisper-1": "Whisper",
  "llama-3.3-70b-versatile": "Llama 3.3 70B",
  "llama-3.1-8b-instant": "Llama 3.1 8B",
  "openai/gpt-oss-20b": "GPT-OSS 20B",
  "claude-haiku-4-5": "Claude Haiku 4.5",
  "claude-sonnet-4-20250514": "Claude Sonnet 4",
  "gemini-3.1-flash-lite": "Gemini 3.1 Flash-Lite",
  "gemini-2.5-flash": "Gemini 2.5 Flash",
  "gpt-4.1-mini": "GPT-4.1 mini",
  "gpt-5.6-luna": "GPT-5.6 Luna",
  "gpt-transcribe": "GPT Transcribe",
  "gpt-4o-mini-transcribe": "GPT-4o Mini Transcribe",
  "grok-voice-transcribe-2.0": "Grok Voice Transcribe 2.0",
  sensevoice: "SenseVoice Small",
  whisper_base: "Whisper Base",
  parakeet_tdt_06b: "Parakeet TDT 0.6B",
  moonshine_small: "Moonshine Small",
};

/** A model's name: the fixed table, else the catalog's, else the id made readable. */
export function modelName(id: string, catalogName?: string): string {
  if (MODEL_NAMES[id]) return MODEL_NAMES[id];
  if (catalogName && catalogName.trim()) return catalogName;
  return id
    .split(/[-_]/)
    .filter((w) => w !== "")
    .map((w) => (w.length <= 3 ? w.toUpperCase() : w[0].toUpperCase() + w.slice(1)))
    .join(" ");
}

export const engineLabel = (provider: string, model: string, catalogName?: string, locale: Locale = "en") =>
  `${providerName(provider, locale)} — ${model === "default" ? t(locale, "modes.model_default") : modelName(model, catalogName)}`;

export interface LocalSpeechModel {
  id: string;
  sizeMb: number;
  languages: string;
  /** The key of a languages text that needs translating; codes need none. */
  languagesKey?: string;
}

export const LOCAL_SPEECH_MODELS: readonly LocalSpeechModel[] = [
  { id: "sensevoice", sizeMb: 150, languages: "EN, ZH, JA, KO, YUE" },
  { id: "whisper_base", sizeMb: 142, languages: "99 languages", languagesKey: "modes.langs_99" },
  { id: "parakeet_tdt_06b", sizeMb: 460, languages: "English only", languagesKey: "modes.english_only" },
  { id: "moonshine_small", sizeMb: 103, languages: "English only", languagesKey: "modes.english_only" },
];

export const LANGUAGES: readonly { code: string; name: string; flag: string }[] = [
  { code: "en", name: "English", flag: "🇬🇧" },
  { code: "es", name: "Spanish", flag: "🇪🇸" },
  { code: "fr", name: "French", flag: "🇫🇷" },
  { code: "de", name: "German", flag: "🇩🇪" },
  { code: "zh", name: "Chinese", flag: "🇨🇳" },
  { code: "yue", name: "Cantonese", flag: "🇭🇰" },
  { code: "ja", name: "Japanese", flag: "🇯🇵" },
  { code: "ko", name: "Korean", flag: "🇰🇷" },
  { code: "pt", name: "Portuguese", flag: "🇵🇹" },
  { code: "it", name: "Italian", flag: "🇮🇹" },
  { code: "ru", name: "Russian", flag: "🇷🇺" },
  { code: "ar", name: "Arabic", flag: "🇸🇦" },
  { code: "hi", name: "Hindi", flag: "🇮🇳" },
  { code: "nl", name: "Dutch", flag: "🇳🇱" },
  { code: "pl", name: "Polish", flag: "🇵🇱" },
  { code: "tr", name: "Turkish", flag: "🇹🇷" },
  { code: "sv", name: "Swedish", flag: "🇸🇪" },
  { code: "id", name: "Indonesian", flag: "🇮🇩" },
  { code: "th", name: "Thai", flag: "🇹🇭" },
  { code: "auto", name: "Auto", flag: "🌐" },
];

/** A language's name in the page's language ("auto" and unknown codes aside). */
export function languageName(code: string, locale: Locale = "en"): string {
  const english = LANGUAGES.find((l) => l.code === code)?.name ?? code;
  if (locale === "en" || english === code) return english;
  if (code === "auto") return t(locale, "modes.auto_language");
  try {
    const name = new Intl.DisplayNames([locale], { type: "language" }).of(code);
    if (!name || name === code) return english;
    return name[0].toLocaleUpperCase(locale) + name.slice(1);
  } catch {
    return english;
  }
}

/** Languages a chosen engine cannot take (codes), with the reason shown. */
export function languageSupport(code: string, provider: string, model: string, locale: Locale = "en"): string | null {
  if (provider !== "local") return null;
  const englishOnly = model === "parakeet_tdt_06b" || model === "moonshine_small";
  if (englishOnly && code !== "en") return tf(locale, "modes.unsupported_by", { provider: providerName(provider, locale), model: modelName(model) });
  if (model === "sensevoice" && !["en", "zh", "yue", "ja", "ko", "auto"].includes(code)) return t(locale, "modes.unsupported");
  return null;
}

export const ACCENTS: readonly { label: string; key: string; value: string }[] = [
  { label: "Blue", key: "modes.accent_blue", value: "oklch(68% 0.1 240)" },
  { label: "Teal", key: "modes.accent_teal", value: "oklch(70% 0.08 180)" },
  { label: "Green", key: "modes.accent_green", value: "oklch(65% 0.09 140)" },
  { label: "Gold", key: "modes.accent_gold", value: "oklch(72% 0.06 85)" },
  { label: "Coral", key: "modes.accent_coral", value: "oklch(68% 0.13 15)" },
  { label: "Purple", key: "modes.accent_purple", value: "oklch(65% 0.1 290)" },
  { label: "Slate", key: "modes.accent_slate", value: "oklch(62% 0.04 250)" },
  { label: "Rose", key: "modes.accent_rose", value: "oklch(62% 0.12 350)" },
];

/** The icon choices with the words the picker searches. */
export const ICON_CHOICES: readonly { icon: string; words: string }[] = [
  { icon: "ph:pencil", words: "pencil write edit" },
  { icon: "ph:envelope-simple", words: "email mail letter inbox" },
  { icon: "ph:chat-circle", words: "chat message talk" },
  { icon: "ph:chat-teardrop-text", words: "message text sms" },
  { icon: "ph:code-block", words: "code programming developer" },
  { icon: "ph:terminal-window", words: "terminal shell console command" },
  { icon: "ph:git-branch", words: "git branch version code" },
  { icon: "ph:bug", words: "bug debug issue" },
  { icon: "ph:note-pencil", words: "notes note memo" },
  { icon: "ph:notebook", words: "notebook journal diary" },
  { icon: "ph:file-text", words: "document file text" },
  { icon: "ph:article", words: "article blog post" },
  { icon: "ph:translate", words: "translate language international" },
  { icon: "ph:globe", words: "web globe world internet" },
  { icon: "ph:briefcase", words: "work business office" },
  { icon: "ph:presentation-chart", words: "presentation slides meeting" },
  { icon: "ph:calendar", words: "calendar schedule date" },
  { icon: "ph:list-checks", words: "tasks todo checklist" },
  { icon: "ph:lightbulb", words: "idea brainstorm light" },
  { icon: "ph:sparkle", words: "magic ai sparkle" },
  { icon: "ph:magic-wand", words: "magic wand transform" },
  { icon: "ph:brain", words: "brain think smart" },
  { icon: "ph:graduation-cap", words: "study school education" },
  { icon: "ph:book-open", words: "book read study" },
  { icon: "ph:first-aid", words: "medical health doctor" },
  { icon: "ph:scales", words: "legal law justice" },
  { icon: "ph:currency-dollar", words: "money finance sales" },
  { icon: "ph:chart-line-up", words: "chart analytics report" },
  { icon: "ph:shopping-cart", words: "shopping cart store" },
  { icon: "ph:headset", words: "support help customer" },
  { icon: "ph:users", words: "team people group" },
  { icon: "ph:user", words: "person profile user" },
  { icon: "ph:heart", words: "love personal heart" },
  { icon: "ph:house", words: "home house personal" },
  { icon: "ph:microphone", words: "voice speak microphone" },
  { icon: "ph:microphone-stage", words: "podcast stage voice" },
  { icon: "ph:music-notes", words: "music song lyrics" },
  { icon: "ph:camera", words: "photo camera image" },
  { icon: "ph:video-camera", words: "video film record" },
  { icon: "ph:paint-brush", words: "design art paint creative" },
  { icon: "ph:palette", words: "colour color design palette" },
  { icon: "ph:game-controller", words: "game play fun" },
  { icon: "ph:airplane", words: "travel flight trip" },
  { icon: "ph:coffee", words: "coffee casual break" },
  { icon: "ph:rocket", words: "launch startup rocket" },
  { icon: "ph:flask", words: "science lab research" },
  { icon: "ph:megaphone", words: "marketing announce social" },
  { icon: "ph:twitter-logo", words: "twitter social post" },
  { icon: "ph:slack-logo", words: "slack chat work" },
];

/** An icon's name as a screen reader says it, in the page's language. */
export const iconLabel = (icon: string, locale: Locale = "en") => t(locale, `modes.icon_${icon.slice(3)}`);

export function filterIcons(query: string, locale: Locale = "en"): typeof ICON_CHOICES {
  const q = query.trim().toLocaleLowerCase(locale);
  if (!q) return ICON_CHOICES;
  return ICON_CHOICES.filter((c) => c.icon.slice(3).includes(q) || c.words.includes(q) || iconLabel(c.icon, locale).toLocaleLowerCase(locale).includes(q));
}

const LOGO_SLUG = /^[a-z0-9]+(-[a-z0-9]+)*$/;
export const validLogoSlug = (slug: unknown): slug is string => typeof slug === "string" && LOGO_SLUG.test(slug);

/** The logo service's base: the account service address without trailing "/"; "" when none is set. */
export function logoBase(settings: { recipe_library_url?: string | null } | null | undefined): string {
  return (settings?.recipe_library_url ?? "").trim().replace(/\/+$/, "");
}

export const logoUrl = (base: string, slug: string, size = 64) => `${base}/api/logo/${slug}?size=${size}`;

export const logoSearchUrl = (base: string, query: string) =>
  `${base}/api/logo/search?q=${encodeURIComponent(query)}&per_page=12`;

/** The slugs of a search reply; entries with another shape or an unsafe slug are left out. */
export function logoSearchSlugs(reply: unknown): string[] {
  const logos = reply && typeof reply === "object" ? (reply as { logos?: unknown }).logos : undefined;
  if (!Array.isArray(logos)) return [];
  const slugs = logos.map((l) => (l && typeof l === "object" ? (l as { slug?: unknown }).slug : undefined));
  return [...new Set(slugs.filter(validLogoSlug))];
}

/** What the editor says under a cloud provider's models about its live list, or null for the load link. */
export function liveListNote(
  provider: string,
  keyed: boolean,
  inDesktop: boolean,
  live: { error: string | null } | undefined,
  locale: Locale = "en",
): string | null {
  if (provider === "orvel_cloud") return t(locale, "modes.live_orvel");
  if (!inDesktop) return t(locale, "modes.live_desktop");
  if (!keyed) return t(locale, "modes.live_key");
  return live?.error ?? null;
}

/** What the logo search starts with: the slug with spaces, or the domain without its last part. */
export function logoSearchStart(mode: Pick<Mode, "logo_slug" | "logo_domain">): string {
  if (mode.logo_slug) return mode.logo_slug.replace(/-/g, " ");
  if (mode.logo_domain) {
    const i = mode.logo_domain.lastIndexOf(".");
    return i > 0 ? mode.logo_domain.slice(0, i) : mode.logo_domain;
  }
  return "";
}

// ---- engines -----------------------------------------------------------

const inherits = (ref: ModelRef | undefined) => !ref || !ref.provider || ref.provider === "inherit";

/**
 * A mode other than the default with an engine or languages of its own.
 * `update_mode` gives such a mode the global ones, so its edits are saved
 * with the whole settings record instead.
 */
export function hasOwnEngines(mode: Mode): boolean {
  if (mode.id === "default") return false;
  return !inherits(mode.voice_model) || !inherits(mode.language_model) || (mode.languages?.length ?? 0) > 0;
}

/** The settings with `mode` in place of the mode of the same id. */
export function withMode(settings: Settings, mode: Mode): Settings {
  const modes = Array.isArray(settings.modes) ? settings.modes : [];
  return { ...settings, modes: modes.map((m) => (m.id === mode.id ? mode : m)) };
}

export function normaliseLocalModel(id: string | null | undefined): string {
  const name = (id ?? "").trim();
  if (name.includes("sensevoice")) return "sensevoice";
  if (name === "parakeet_tdt_06b" || name === "moonshine_small") return name;
  return "whisper_base";
}

export interface EffectiveStack {
  voiceProvider?: string;
  voiceModel?: string;
  languageProvider?: string;
  languageModel?: string;
}

export interface Engine {
  provider: string;
  model: string;
  inherited: boolean;
}

/** The speech engine a mode runs on, following the inheritance chain. */
export function resolveVoice(settings: Settings, mode: Mode, stack?: EffectiveStack | null): Engine {
  const base = (settings.modes ?? []).find((m) => m.id === "default");
  const own = !inherits(mode.voice_model);
  let provider = "";
  if (own) provider = mode.voice_model!.provider!;
  else if (!inherits(settings.voice_model)) provider = settings.voice_model!.provider!;
  else if (base && !inherits(base.voice_model)) provider = base.voice_model!.provider!;
  else if (base && stack?.voiceProvider) provider = stack.voiceProvider;
  else provider = settings.stt_config?.provider || "groq";
  let model = "";
  if (provider === "local") {
    const chosen =
      (own ? mode.voice_model?.model_id : "") ||
      (!inherits(settings.voice_model) && settings.voice_model?.provider === "local" ? settings.voice_model.model_id : "") ||
      settings.local_model_id ||
      (stack?.voiceProvider === "local" ? stack.voiceModel : "") ||
      settings.stt_config?.local_model ||
      "";
    model = normaliseLocalModel(chosen);
  } else {
    model =
      (own ? mode.voice_model?.model_id : "") ||
      (settings.voice_model?.provider === provider ? settings.voice_model.model_id : "") ||
      (stack?.voiceProvider === provider ? stack.voiceModel : "") ||
      "";
  }
  return { provider, model: model ?? "", inherited: !own };
}

/** The language model a mode polishes with; null provider when none. */
export function resolveLanguage(settings: Settings, mode: Mode, stack?: EffectiveStack | null): Engine | null {
  const base = (settings.modes ?? []).find((m) => m.id === "default");
  const own = !inherits(mode.language_model);
  let ref: ModelRef | undefined;
  if (own) ref = mode.language_model;
  else if (!inherits(settings.language_model)) ref = settings.language_model;
  else if (base && !inherits(base.language_model)) ref = base.language_model;
  if (ref?.provider) return { provider: ref.provider, model: ref.model_id ?? "", inherited: !own };
  const p = stack?.languageProvider;
  if (p && p !== "None") return { provider: p, model: stack?.languageModel ?? "", inherited: true };
  return null;
}

export const hasKey = (settings: Settings, provider: string) => {
  const v = settings.provider_keys?.[provider];
  return typeof v === "string" && v.trim() !== "";
};

// ---- rules -------------------------------------------------------------

export const ruleAppliesHere = (rule: AutoRule, platform: string) =>
  rule.os === undefined || rule.os === null || rule.os === "" || rule.os === "any" || rule.os === platform;

export const rulesHere = (mode: Mode, platform: string) =>
  (mode.auto_activate_rules ?? []).filter((r) => r && ruleAppliesHere(r, platform));

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The "ProcessName" pattern of an app: its name and identity keys, exact and case-blind. */
export function processPattern(names: readonly string[], platform: string): string {
  const seen = new Set<string>();
  const kept: string[] = [];
  for (const raw of names) {
    const name = (raw ?? "").trim().replace(/\.exe$/i, "");
    if (!name || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    kept.push(escapeRegex(name));
  }
  const joined = kept.length > 1 ? `(${kept.join("|")})` : (kept[0] ?? "");
  return platform === "linux" ? `(?i)^${joined}$` : `(?i)^${joined}(\\.exe)?$`;
}

export function processRule(app: { process_name: string; identity_keys?: string[] }, platform: string): AutoRule {
  return {
    app_pattern: processPattern([app.process_name, ...(app.identity_keys ?? [])], platform),
    pattern_type: "ProcessName",
    os: platform,
  };
}

export function browserUrlPattern(domains: readonly string[]): string {
  return "(?i)" + domains.map((d) => escapeRegex(d.trim().toLowerCase())).join("|");
}

/** The domains of a "BrowserUrl" pattern. */
export function domainsOfPattern(pattern: string): string[] {
  return pattern
    .replace(/^\(\?i\)/, "")
    .split("|")
    .map((d) => d.replace(/\\(.)/g, "$1").trim())
    .filter((d) => d !== "");
}

/** The names a "ProcessName" pattern matches (for its description). */
export function namesOfPattern(pattern: string): string[] {
  const body = pattern
    .replace(/^\(\?i\)/, "")
    .replace(/^\^/, "")
    .replace(/\(\\\.exe\)\?\$$/, "")
    .replace(/\$$/, "");
  const inner = body.startsWith("(") && body.endsWith(")") ? body.slice(1, -1) : body;
  return inner
    .split("|")
    .map((n) => n.replace(/\\(.)/g, "$1"))
    .filter((n) => n !== "");
}

export const PRESET_SITES: readonly { name: string; domain: string }[] = [
  { name: "Gmail", domain: "mail.google.com" },
  { name: "Slack", domain: "slack.com" },
  { name: "Outlook", domain: "outlook.live.com" },
  { name: "YouTube", domain: "youtube.com" },
  { name: "Notion", domain: "notion.so" },
  { name: "GitHub", domain: "github.com" },
];

export function describeRule(rule: AutoRule, locale: Locale = "en", appName?: string): string {
  if (rule.pattern_type === "BrowserUrl") return tf(locale, "modes.rule_url", { sites: domainsOfPattern(rule.app_pattern).join(", ") });
  if (rule.pattern_type === "WindowTitle") return tf(locale, "modes.rule_title", { text: rule.app_pattern.replace(/^\(\?i\)/, "") });
  return tf(locale, "modes.rule_app", { app: appName ?? namesOfPattern(rule.app_pattern)[0] ?? rule.app_pattern });
}

const patternKey = (p: string) => p.replace(/^\(\?i\)/, "").toLowerCase();
const sameOs = (a: AutoRule, b: AutoRule) => {
  const any = (r: AutoRule) => !r.os || r.os === "any";
  return any(a) || any(b) || a.os === b.os;
};

/** The other modes with a rule of the same type and pattern; the first in the list wins. */
export function ruleConflicts(modes: readonly Mode[], modeId: string, rule: AutoRule): { mode: Mode; winsOver: boolean }[] {
  const mine = modes.findIndex((m) => m.id === modeId);
  const out: { mode: Mode; winsOver: boolean }[] = [];
  modes.forEach((m, i) => {
    if (m.id === modeId) return;
    const hit = (m.auto_activate_rules ?? []).some(
      (r) => r && r.pattern_type === rule.pattern_type && patternKey(r.app_pattern) === patternKey(rule.app_pattern) && sameOs(r, rule),
    );
    if (hit) out.push({ mode: m, winsOver: mine < 0 || i < mine });
  });
  return out;
}

export function conflictText(c: { mode: Mode; winsOver: boolean }, locale: Locale = "en", name = c.mode.name): string {
  return tf(locale, c.winsOver ? "modes.claimed_first" : "modes.claimed", { name });
}

/** A rule pattern as a regular expression; null when it is not one. */
export function ruleRegex(pattern: string): RegExp | null {
  let flags = "";
  let body = pattern;
  if (body.startsWith("(?i)")) {
    flags = "i";
    body = body.slice(4);
  }
  try {
    return new RegExp(body, flags);
  } catch {
    return null;
  }
}

const cut = (t: string) => (t.length > 72 ? t.slice(0, 72) + "…" : t);

function matchesList(names: string[], locale: Locale): string {
  const list = names.slice(0, 8).map(cut).join(", ");
  return names.length > 8 ? tf(locale, "modes.test_matches_more", { list, n: names.length - 8 }) : tf(locale, "modes.test_matches", { list });
}

/** "Test rule" against the running apps and the open windows. */
export function testRule(
  rule: AutoRule,
  running: readonly AppListEntry[],
  windows: readonly OpenWindowEntry[],
  locale: Locale = "en",
): string {
  if (!rule.app_pattern.trim()) return t(locale, "modes.test_empty");
  const re = ruleRegex(rule.app_pattern);
  if (!re) return t(locale, "modes.test_invalid");
  if (rule.pattern_type === "BrowserUrl") {
    const domains = domainsOfPattern(rule.app_pattern).map((d) => d.toLowerCase());
    const hits = windows
      .filter((w) => w.is_browser && (re.test(w.title) || domains.some((d) => w.title.toLowerCase().includes(d))))
      .map((w) => cut(w.title));
    return hits.length ? tf(locale, "modes.test_windows", { list: hits.join(", ") }) : t(locale, "modes.test_no_browser");
  }
  if (rule.pattern_type === "WindowTitle") {
    const hits = windows.filter((w) => re.test(w.title) || re.test(w.process_name)).map((w) => w.title);
    return hits.length ? matchesList(hits, locale) : t(locale, "modes.test_no_windows");
  }
  const names = running
    .filter((a) => re.test(a.process_name) || re.test(a.process_name.replace(/\.exe$/i, "")) || re.test(`${a.process_name}.exe`))
    .map((a) => a.display_name || a.process_name);
  return names.length ? matchesList(names, locale) : t(locale, "modes.test_no_apps");
}

// ---- app picker --------------------------------------------------------

const BROWSER_ROWS: [string[], string][] = [
  [["chrome"], "Google Chrome"],
  [["msedge"], "Microsoft Edge"],
  [["firefox"], "Mozilla Firefox"],
  [["brave"], "Brave Browser"],
  [["safari", "com.apple.safari"], "Safari"],
  [["opera", "launcher.exe"], "Opera"],
  [["opera_gx"], "Opera GX"],
  [["vivaldi"], "Vivaldi"],
  [["arc", "company.thebrowser.arc"], "Arc Browser"],
  [["chromium"], "Chromium"],
  [["tor", "tor-browser.exe"], "Tor Browser"],
  [["librewolf"], "LibreWolf"],
  [["waterfox"], "Waterfox"],
  [["zen"], "Zen Browser"],
  [["duckduckgo"], "DuckDuckGo"],
  [["yandex"], "Yandex Browser"],
  [["maxthon"], "Maxthon"],
  [["palemoon"], "Pale Moon"],
  [["epic"], "Epic Privacy Browser"],
  [["sidekick"], "Sidekick"],
  [["min"], "Min Browser"],
  [["ungoogled-chromium"], "Ungoogled Chromium"],
];

export const BROWSERS: ReadonlyMap<string, string> = new Map(
  BROWSER_ROWS.flatMap(([names, label]) =>
    names.flatMap((n) => (n.includes(".exe") ? [[n, label]] : [[n, label], [`${n}.exe`, label]])) as [string, string][],
  ),
);

const WINDOWS_SYSTEM =
  "svchost conhost explorer ctfmon runtimebroker taskhostw dllhost lsass services wininit smss csrss winlogon spoolsv searchindexer shellexperiencehost searchhost startmenuexperiencehelper textinputhost smartscreen sihost dwm audiodg wlanext securityhealthservice dashost fontdrvhost unsecapp wmiadapt wmiprvse vds msiexec trustedinstaller tiworker searchprotocolhost searchfilterhost backgroundtaskhost compkgsrv userinit";
const WINDOWS_SYSTEM_BARE =
  "conhost svchost runtimebroker dllhost taskhostw ctfmon lsass spoolsv sihost smartscreen fontdrvhost dwm audiodg wlanext securityhealthservice dashost unsecapp";

export const SYSTEM_PROCESSES: ReadonlySet<string> = new Set([
  "orvel-voice",
  "orvel-voice.exe",
  "webkitwebprocess",
  "registry",
  ...WINDOWS_SYSTEM.split(" ").map((n) => `${n}.exe`),
  ...WINDOWS_SYSTEM_BARE.split(" "),
]);

export interface PickerApp {
  process_name: string;
  display_name: string;
  icon_base64: string | null;
  identity_keys: string[];
  browser: boolean;
}

export interface PickerGroups {
  browsers: PickerApp[];
  running: PickerApp[];
  applications: PickerApp[];
  system: PickerApp[];
}

const keysOf = (a: { process_name: string; identity_keys?: string[] }) =>
  [a.process_name, ...(a.identity_keys ?? [])].map((k) => k.toLowerCase());

/** The four groups of "Browse all applications", each sorted by use then name. */
export function pickerGroups(
  running: readonly AppListEntry[],
  installed: readonly AppListEntry[],
  usage: Record<string, number>,
  search: string,
  showSystem: boolean,
): PickerGroups {
  const browsers = new Map<string, PickerApp>();
  for (const a of [...running, ...installed]) {
    const key = a.process_name.toLowerCase();
    const label = BROWSERS.get(key);
    if (!label) continue;
    const seen = browsers.get(key);
    if (seen) {
      seen.icon_base64 ??= a.icon_base64;
      continue;
    }
    browsers.set(key, { process_name: a.process_name, display_name: label, icon_base64: a.icon_base64, identity_keys: a.identity_keys ?? [], browser: true });
  }
  const installedKeys = new Set(installed.flatMap(keysOf));
  const userApp = (a: AppListEntry) => {
    const keys = keysOf(a);
    return keys.some((k) => installedKeys.has(k) || BROWSERS.has(k)) && !keys.some((k) => SYSTEM_PROCESSES.has(k));
  };
  const toPicker = (a: AppListEntry): PickerApp => ({
    process_name: a.process_name,
    display_name: a.display_name || a.process_name,
    icon_base64: a.icon_base64,
    identity_keys: a.identity_keys ?? [],
    browser: false,
  });
  const nonBrowserRunning = running.filter((a) => !BROWSERS.has(a.process_name.toLowerCase()));
  const runningNow = nonBrowserRunning.filter(userApp).map(toPicker);
  const runningKeys = new Set(runningNow.flatMap(keysOf));
  const applications = installed
    .filter((a) => !BROWSERS.has(a.process_name.toLowerCase()) && !keysOf(a).some((k) => runningKeys.has(k)))
    .map(toPicker);
  const system = showSystem ? nonBrowserRunning.filter((a) => !userApp(a)).map(toPicker) : [];
  const q = search.trim().toLowerCase();
  const keep = (a: PickerApp) => !q || a.display_name.toLowerCase().includes(q) || a.process_name.toLowerCase().includes(q);
  const order = (list: PickerApp[]) =>
    list
      .filter(keep)
      .sort(
        (a, b) =>
          (usage[b.process_name.toLowerCase()] ?? 0) - (usage[a.process_name.toLowerCase()] ?? 0) ||
          a.display_name.localeCompare(b.display_name),
      );
  return {
    browsers: order([...browsers.values()]),
    running: order(runningNow),
    applications: order(applications),
    system: order(system),
  };
}

// ---- records -----------------------------------------------------------

export const nowText = () => new Date().toISOString();

export function newModeRecord(now = nowText(), name = "New mode"): Mode {
  return {
    id: "",
    name,
    icon: "ph:pencil",
    accent_color: "",
    ai_instructions: "",
    voice_model: { provider: "", model_id: "" },
    language_model: { provider: "", model_id: "" },
    languages: [],
    improve_enabled: true,
    context: { enabled: false, read_app: false, read_clipboard: false, read_selection: false, include_system_info: false },
    auto_activate_rules: [],
    is_builtin: false,
    is_deletable: true,
    created_at: now,
    updated_at: now,
  };
}

/** "Copy of <name>", then "(2)", "(3)" … while a mode already has the name. */
export function copyName(name: string, modes: readonly Mode[], locale: Locale = "en"): string {
  const taken = new Set(modes.map((m) => m.name));
  const first = tf(locale, "modes.copy_of", { name });
  if (!taken.has(first)) return first;
  for (let n = 2; ; n++) if (!taken.has(`${first} (${n})`)) return `${first} (${n})`;
}

export function duplicateRecord(mode: Mode, modes: readonly Mode[], now = nowText(), locale: Locale = "en"): Mode {
  const copy = structuredClone(mode);
  return { ...copy, id: "", name: copyName(mode.name, modes, locale), is_builtin: false, is_deletable: true, created_at: now, updated_at: now };
}

export const canDelete = (mode: Mode | undefined) => !!mode && mode.id !== "default" && mode.is_deletable !== false;

export const deleteQuestion = (mode: Mode, locale: Locale = "en", name = mode.name) => tf(locale, "modes.delete_ask", { name });
export const resetQuestion = (mode: Mode, locale: Locale = "en", name = mode.name) => tf(locale, "modes.reset_ask", { name });

export const DEPTHS = [
  { id: "off", label: "Nothing from the app is shared.", key: "modes.depth_off_hint" },
  { id: "label", label: "Window title", key: "modes.depth_label" },
  { id: "focused", label: "Focused field", key: "modes.depth_focused" },
  { id: "extended", label: "Extended", key: "modes.depth_extended" },
] as const;
export type Depth = (typeof DEPTHS)[number]["id"];

export const depthOf = (ctx: ModeContext | undefined): Depth => {
  const d = ctx?.app_content_depth;
  return d === "label" || d === "focused" || d === "extended" ? d : "off";
};

export function withDepth(ctx: ModeContext | undefined, depth: string): ModeContext {
  const d: Depth = depth === "label" || depth === "focused" || depth === "extended" ? depth : "off";
  return { ...(ctx ?? {}), app_content_depth: d, read_app: d !== "off" };
}

export function contextSources(ctx: ModeContext | undefined): number {
  return (depthOf(ctx) !== "off" ? 1 : 0) + (ctx?.read_clipboard ? 1 : 0) + (ctx?.read_selection ? 1 : 0) + (ctx?.include_system_info ? 1 : 0);
}

export function contextSummary(ctx: ModeContext | undefined, locale: Locale = "en"): string {
  const n = contextSources(ctx);
  return n === 0 ? t(locale, "modes.context_off") : tf(locale, "modes.context_on", { sources: countText(locale, "sources", n) });
}

/** A counted text of this group: `<base>_one`/`_other`, and in Arabic `_two`/`_few` too. */
function counted(locale: Locale, base: string, n: number): string {
  return countedText(locale, base, n, base === "modes.rules" ? undefined : ["_one", "_other"]);
}

export const missingText = (locale: Locale, n: number) => counted(locale, "modes.missing", n);
export const rulesText = (locale: Locale, n: number) => counted(locale, "modes.rules", n);

export interface CardMarks {
  ai: boolean;
  context: boolean;
  autoSwitch: string | null;
  plain: boolean;
}

export function cardMarks(mode: Mode, platform: string, locale: Locale = "en"): CardMarks {
  const ai = mode.improve_enabled === true;
  const rules = rulesHere(mode, platform).length;
  return {
    ai,
    context: ai && mode.context?.enabled === true && contextSources(mode.context) > 0,
    autoSwitch: rules === 0 ? null : rules === 1 ? t(locale, "modes.mark_auto") : tf(locale, "modes.mark_auto_n", { n: rules }),
    plain: !ai,
  };
}

// ---- page-wide settings ------------------------------------------------

export interface DecisionFeatures {
  sense_enabled: boolean;
  intent: boolean;
  passthrough: boolean;
  fidelity: boolean;
  smart_auto_switch: boolean;
}

export function decisionFeatures(settings: Settings): DecisionFeatures {
  const d = (settings.decision_features ?? {}) as Partial<DecisionFeatures>;
  return {
    sense_enabled: d.sense_enabled === true,
    intent: false,
    passthrough: d.passthrough === true,
    fidelity: d.fidelity === true,
    smart_auto_switch: d.smart_auto_switch === true,
  };
}

export function withFeature(d: DecisionFeatures, key: "passthrough" | "fidelity" | "smart_auto_switch", on: boolean): DecisionFeatures {
  const next = { ...d, [key]: on, intent: false };
  next.sense_enabled = next.passthrough || next.fidelity;
  return next;
}

/** Pausing media off also turns quieting off; quieting needs pausing. */
export function mediaSettings(pause: boolean, duck: boolean): { pause: boolean; duck: boolean } {
  return { pause, duck: pause && duck };
}

// ---- model pickers -----------------------------------------------------

export interface CatalogLike {
  id: string;
  name?: string;
  capabilities?: string[];
  models: { id: string; name: string; capability: string; is_default: boolean; description?: string }[];
}

export const modelsOf = (catalog: readonly CatalogLike[], provider: string, capability: "STT" | "LLM") =>
  catalog.find((p) => p.id === provider)?.models.filter((m) => m.capability === capability) ?? [];

export function defaultModel(catalog: readonly CatalogLike[], provider: string, capability: "STT" | "LLM"): string {
  const models = modelsOf(catalog, provider, capability);
  return (models.find((m) => m.is_default) ?? models[0])?.id ?? "";
}

/** Cloud providers of the catalog that offer the capability. */
export const cloudProvidersFor = (catalog: readonly CatalogLike[], capability: "STT" | "LLM") =>
  catalog.filter((p) => p.id !== "local" && p.models.some((m) => m.capability === capability));

/** The first cloud provider with a key, else "groq". */
export function firstKeyedProvider(settings: Settings, catalog: readonly CatalogLike[], capability: "STT" | "LLM"): string {
  return cloudProvidersFor(catalog, capability).find((p) => hasKey(settings, p.id))?.id ?? "groq";
}

/** Models shown before "+ <n> more": the default and those the mode uses. */
export function splitModels<T extends { id: string; is_default: boolean }>(models: readonly T[], chosen: string, first = 3): { shown: T[]; more: T[] } {
  const shown = models.filter((m, i) => i < first || m.is_default || m.id === chosen);
  return { shown, more: models.filter((m) => !shown.includes(m)) };
}

export const moreModelsText = (n: number, locale: Locale = "en") => counted(locale, "modes.more", n);

/** The engine summary's text key and the names that fill it. */
export function voiceSummaryParts(engine: Engine, catalogName?: string, locale: Locale = "en"): { key: string; fields: Record<string, string> } {
  return engine.provider === "local"
    ? { key: "modes.summary_local", fields: { model: modelName(engine.model) } }
    : {
        key: "modes.summary_cloud",
        fields: {
          provider: providerName(engine.provider),
          model: engine.model ? modelName(engine.model, catalogName) : t(locale, "modes.model_default"),
        },
      };
}

export function voiceSummary(engine: Engine, catalogName?: string, locale: Locale = "en"): string {
  const { key, fields } = voiceSummaryParts(engine, catalogName, locale);
  return tf(locale, key, fields);
}

export interface CardWarnings {
  voice: { text: string; code: string | null } | null;
  ai: string | null;
}

/**
 * The warnings of each card, in the list's order (Plain first): one per real
 * problem. A problem several modes share (the same missing key, no AI model
 * anywhere) is said once, on the first card that has it.
 */
export function listWarnings(
  order: readonly string[],
  healthOf: (id: string) => ModeStackHealth | undefined,
): Record<string, CardWarnings> {
  const said = new Set<string>();
  const out: Record<string, CardWarnings> = {};
  const once = (text: string | null | undefined): string | null => {
    if (!text || said.has(text)) return null;
    said.add(text);
    return text;
  };
  for (const id of order) {
    const h = healthOf(id);
    const voice = once(h?.voice_error);
    out[id] = { voice: voice ? { text: voice, code: h?.voice_code ?? null } : null, ai: once(h?.ai_error) };
  }
  return out;
}

// The native side words a mode's speech and AI problems in English; the list
// says each in the page's language. A text it does not know stays as it is.
const WARNINGS: [RegExp, string][] = [
  [/^Voice recognition is not ready: local model "(?<model>[^"]*)" is not installed\. Download it in Settings → Local providers\.$/, "modes.warn_local_missing"],
  [/^Voice recognition is not ready: install the runtime for "(?<model>[^"]*)" in Settings → Local providers\.$/, "modes.warn_runtime_missing"],
  [/^Voice recognition is not ready: no speech provider is configured\. Set Voice Recognition on this mode or the Plain mode\.$/, "modes.warn_no_provider"],
  [/^Voice recognition is not ready: add your (?<provider>.+) API key in Settings → AI & Models\.$/, "modes.warn_voice_key"],
  [/^Voice recognition is not ready: unknown speech provider "(?<provider>[^"]*)"\.$/, "modes.warn_unknown_provider"],
  [/^AI assistant is not ready: set an AI model on this mode or the Plain mode\.$/, "modes.warn_no_ai"],
  [/^AI assistant is not ready: add your (?<provider>.+) API key in Settings → AI & Models, or pick a model on this mode\.$/, "modes.warn_ai_key"],
];

export function warningText(locale: Locale, text: string): string {
  if (locale === "en") return text;
  for (const [pattern, key] of WARNINGS) {
    const m = pattern.exec(text);
    if (m) return tf(locale, key, { plain: t(locale, "mode.plain"), ...m.groups });
  }
  return text;
}

// What the native side says about reading context on this system.
const SUPPORT_TEXTS: Record<string, string> = {
  "Read when you start speaking": "modes.timing_start",
  "Read when you finish speaking": "modes.timing_finish",
  "On Linux, only the window title is shared.": "modes.linux_depth",
};

export const supportText = (locale: Locale, text: string) => (SUPPORT_TEXTS[text] ? t(locale, SUPPORT_TEXTS[text]) : text);
