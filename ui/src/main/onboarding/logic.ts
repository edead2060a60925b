// The set-up wizard's rules: its steps, when "Continue" is allowed, time
// limits on the waits, the languages list and the engine choice's writes.
import { percentText, t, tf, type Locale } from "../../lib/i18n";
import { formatBytes } from "../pages/settings/models";
import "../../lib/texts/onboarding";
import type { AppConfig, DictationMode } from "../../lib/types/settings";
import type { RuntimeCapabilities } from "../../lib/types/status";

export const STEPS = [
  { id: "welcome", label: "Welcome" },
  { id: "access", label: "Access" },
  { id: "shortcuts", label: "Shortcuts" },
  { id: "engine", label: "Engine" },
  { id: "try", label: "Try it" },
] as const;
export type StepId = (typeof STEPS)[number]["id"];

export const RESTORE_WAIT_MS = 120_000;
export const ACCOUNT_CONTINUE_MS = 20_000;
export const SHORTCUTS_SAVE_MS = 8_000;
export const AUTO_CONTINUE_MS = 900;
export const RELEASE_WAIT_MS = 4_000;
export const RELEASE_POLL_MS = 50;

export function stepLabel(locale: Locale, index: number): string {
  return t(locale, `onb.step.${STEPS[index].id}`);
}

export function stepHeader(index: number, locale: Locale = "en"): string {
  return tf(locale, "onb.step_header", { n: index + 1, total: STEPS.length, label: stepLabel(locale, index) });
}

/** The promise, or a failure "<label> timed out after <ms>ms" when it takes longer. */
export function withTimeout<T>(work: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

export interface WelcomeGate {
  betaKnown: boolean;
  agreed: boolean;
  signInPending: boolean;
}

/** Why "Continue" is held on Welcome (the key of its text), or null. */
export function welcomeBlock(g: WelcomeGate): string | null {
  if (!g.betaKnown) return "onb.wait";
  if (!g.agreed) return "onb.block_agree";
  if (g.signInPending) return "onb.block_sign_in";
  return null;
}

/** Whether the microphone lets the wizard go on from Access. */
export function microphoneAcceptable(
  caps: RuntimeCapabilities | null,
  capsFailed: boolean,
  platform: string,
  textInsertionDeferred: boolean,
): boolean {
  if (capsFailed) return true;
  if (!caps) return false;
  const p = caps.permission_status;
  const micOk = platform === "linux" ? p?.microphone?.state === "granted" || caps.can_capture_audio === true : p?.microphone?.state === "granted";
  if (!micOk) return false;
  const others = (p?.steps ?? []).filter((s) => s.required && s.id !== "microphone");
  return others.every((s) => s.state === "granted") || textInsertionDeferred;
}

/** The languages a user starts with: the default mode's, else the record's, else English. */
export function initialLanguages(record: AppConfig | null): string[] {
  const mode = defaultMode(record);
  const fromMode = asList(mode?.languages);
  if (fromMode.length) return fromMode;
  const fromRecord = asList(record?.languages);
  return fromRecord.length ? fromRecord : ["en"];
}

function asList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.trim() !== "") : [];
}

export function addLanguage(list: readonly string[], code: string): string[] {
  return !code || list.includes(code) ? [...list] : [...list, code];
}

/** The last language stays. */
export function removeLanguage(list: readonly string[], code: string): string[] {
  if (list.length <= 1) return [...list];
  return list.filter((c) => c !== code);
}

export function savedLanguages(list: readonly string[]): string[] {
  return list.length ? [...list] : ["en"];
}

export function defaultMode(record: AppConfig | null): DictationMode | undefined {
  return record?.modes?.find((m) => m.id === "default");
}

/** Shortcuts and languages written into the record as the Shortcuts step leaves. */
export function applyShortcuts(record: AppConfig, hold: string, toggle: string, languages: readonly string[]): void {
  record.hotkey = hold || null;
  record.toggle_dictation_hotkey = toggle || null;
  const langs = savedLanguages(languages);
  record.languages = langs;
  const mode = defaultMode(record);
  if (mode) mode.languages = [...langs];
}

export function defaultModelFor(provider: string): string {
  if (provider === "groq") return "whisper-large-v3-turbo";
  if (provider === "openai") return "gpt-transcribe";
  return "";
}

/** The engine choice's writes: the voice model, the default mode's copy and the speech config. */
export function applyEngine(record: AppConfig, provider: string, model?: string): void {
  const current = (record.voice_model ?? {}) as { provider?: string; model_id?: string };
  const modelId = model || (current.provider === provider && current.model_id ? current.model_id : defaultModelFor(provider));
  const voice = { provider, model_id: modelId };
  record.voice_model = { ...voice };
  const mode = defaultMode(record);
  if (mode) mode.voice_model = { ...voice };
  const stt = { ...((record.stt_config as Record<string, unknown> | undefined) ?? {}) };
  stt.provider = provider;
  stt.mode = provider === "local" ? "Local" : "Hybrid";
  if (provider === "local" && model) stt.local_model = model;
  record.stt_config = stt;
}

export interface EngineFacts {
  speechProviders: readonly string[];
  keys: Record<string, unknown> | undefined;
  installedModels: readonly string[];
}

export type Engine = { provider: string; model?: string } | null;

function hasKey(keys: Record<string, unknown> | undefined, p: string): boolean {
  const v = keys?.[p];
  return typeof v === "string" && v.trim() !== "";
}

/** The ready engine: the configured one when it works, else the first usable one, else none. */
export function readyEngine(record: AppConfig | null, f: EngineFacts): { engine: Engine; configured: boolean } {
  const configured = record?.voice_model?.provider || defaultMode(record)?.voice_model?.provider || "";
  const localModel = String((record?.stt_config as { local_model?: unknown } | undefined)?.local_model ?? record?.voice_model?.model_id ?? "");
  if (configured === "orvel_cloud") return { engine: { provider: configured }, configured: true };
  if (configured === "local" && f.installedModels.includes(localModel)) return { engine: { provider: "local", model: localModel }, configured: true };
  if (configured && configured !== "local" && f.speechProviders.includes(configured) && hasKey(f.keys, configured))
    return { engine: { provider: configured }, configured: true };
  const cloud = f.speechProviders.find((p) => hasKey(f.keys, p));
  if (cloud) return { engine: { provider: cloud }, configured: false };
  if (f.installedModels.length) return { engine: { provider: "local", model: f.installedModels[0] }, configured: false };
  return { engine: null, configured: false };
}

export const FALLBACK_PROVIDERS = [
  { id: "groq", name: "Groq", speech: true },
  { id: "openai", name: "OpenAI", speech: true },
  { id: "anthropic", name: "Anthropic", speech: false },
  { id: "gemini", name: "Google AI Studio", speech: false },
  { id: "openrouter", name: "OpenRouter", speech: false },
  { id: "xai", name: "xAI", speech: false },
];

export function textOnlyNote(name: string, locale: Locale = "en"): string {
  return tf(locale, "onb.text_only", { provider: name });
}

export type TryPhase = "idle" | "starting" | "listening" | "processing" | "short" | "error" | "status" | "done";

/** The try area's wording of an overlay state. */
export function tryStateText(state: unknown, locale: Locale = "en"): { phase: TryPhase; text: string } | null {
  if (!state || typeof state !== "object") return null;
  const s = state as { kind?: unknown; state?: unknown; message?: unknown };
  const kind = String(s.kind ?? s.state ?? "");
  const message = typeof s.message === "string" && s.message.trim() ? s.message : "";
  switch (kind) {
    case "Starting":
      return { phase: "starting", text: t(locale, "onb.try_starting") };
    case "Listening":
    case "Recording":
      return { phase: "listening", text: t(locale, "onb.try_listening") };
    case "Processing":
      return { phase: "processing", text: t(locale, "onb.try_processing") };
    case "ShortPress":
      return { phase: "short", text: t(locale, "onb.try_short") };
    case "Error":
    case "NeedsFix":
      return { phase: "error", text: message || t(locale, "onb.try_not_ready") };
    case "Status":
      return { phase: "status", text: t(locale, "onb.try_no_speech") };
    case "Success":
    case "ClipboardFallback":
      return { phase: "done", text: "" };
    default:
      return null;
  }
}

/** Whether the release may send the second toggle now. */
export function releaseReady(phase: TryPhase): boolean {
  return phase === "listening" || phase === "processing" || phase === "done" || phase === "error" || phase === "short";
}

/** "Get a Groq key →", "Get an OpenAI key →": the English article follows the name's sound. */
export function keyLinkText(provider: string, locale: Locale = "en"): string {
  const an = /^[aeiouAEIOU]|^x[A-Z]/.test(provider.trim());
  return tf(locale, an ? "onb.key_link_an" : "onb.key_link_a", { provider: provider.trim() });
}

export function usesSuper(hotkey: string | null | undefined): boolean {
  return typeof hotkey === "string" && hotkey.split("+").some((k) => /^(super|meta|win|cmd)$/i.test(k.trim()));
}

/** A download's progress line: "42% · 12 MB of 150 MB" in the page's language. */
export function progressLine(locale: Locale, p: { percent: number | null; downloaded: number; total: number | null }): string {
  const got = formatBytes(p.downloaded);
  if (p.percent !== null) {
    const percent = percentText(locale, Math.round(p.percent));
    return p.total !== null ? tf(locale, "onb.progress_of", { percent, got, total: formatBytes(p.total) }) : tf(locale, "onb.progress", { percent, got });
  }
  return p.downloaded > 0 ? got : t(locale, "onb.phase_start");
}

/** A local model's languages as the catalog lists them: codes stay, words are translated. */
export function modelLanguages(locale: Locale, languages: string): string {
  if (languages === "English only") return t(locale, "onb.langs_english_only");
  if (languages === "99 languages") return t(locale, "onb.langs_99");
  return languages;
}

/** A language's own name in the page's language ("French", "français", …). */
export function languageName(locale: Locale, code: string): string {
  try {
    return new Intl.DisplayNames([locale], { type: "language" }).of(code) ?? code;
  } catch {
    return code;
  }
}
