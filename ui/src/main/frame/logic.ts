// The frame's derived texts: the dictation card, the account chip's initials,
// the engine and sync chips and the settings attention mark.
import type { LiveDictationState } from "../../lib/liveState";
import type { AppConfig, DictationMode } from "../../lib/types/settings";
import type { Account, ModeStackHealth, RuntimeCapabilities, SyncStatus } from "../../lib/types/status";
import { relativeTime, t, TABLES, tf, type Locale } from "../../lib/i18n";
import type { KeyCheckState } from "../../lib/state/keyChecks.svelte";
import { providerName } from "../pages/modes/logic";

/** The live card under the dictation switch: whole sentences (the card wraps them). */
export function dictationCardText(
  loaded: boolean,
  enabled: boolean,
  live: Pick<LiveDictationState, "phase" | "isVoiceEdit" | "elapsedSecs" | "statusMessage" | "errorMessage"> & { fixCode?: string | null },
  locale: Locale = "en",
  ready: Readiness = { ready: true, label: "" },
): string {
  if (!loaded) return t(locale, "dict.loading");
  if (!enabled) return t(locale, "dict.off");
  switch (live.phase) {
    case "starting":
      return t(locale, "dict.starting");
    case "listening":
    case "recording":
      return t(locale, live.isVoiceEdit ? "dict.editing" : "dict.listening");
    case "processing":
      return tf(locale, live.isVoiceEdit ? "dict.transforming" : "dict.processing", { n: Math.floor(live.elapsedSecs ?? 0) });
    case "clipboard_fallback":
    case "status":
      return liveText(live.statusMessage, locale) || t(locale, "dict.copied_manual");
    case "error":
      return fixText(live.fixCode, locale) || liveText(live.errorMessage, locale) || t(locale, "dict.wrong");
    default:
      return ready.ready ? t(locale, "dict.ready") : ready.label;
  }
}

// The live state's own wording (it words states the native side leaves
// without a message) in the frame's language; native messages stay as sent.
const LIVE_TEXTS: Record<string, string> = {
  Error: "dict.error",
  "Needs a fix": "status.needs_fix",
  "Copied to clipboard — paste manually": "overlay.say_copied",
};

/** A known fix in the frame's language; empty for one the tables do not word. */
function fixText(code: string | null | undefined, locale: Locale): string {
  const key = `fix.${code ?? ""}`;
  return code && key in TABLES.en ? t(locale, key) : "";
}

function liveText(message: string | null | undefined, locale: Locale): string {
  if (!message) return "";
  const key = LIVE_TEXTS[message];
  if (key) return t(locale, key);
  const copied = /^Copied — paste in (.+)$/s.exec(message);
  return copied ? tf(locale, "overlay.say_copied_app", { app: copied[1] }) : message;
}

export function recordingClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The platform's dictation shortcut when none is set. */
export function defaultHotkey(platform: string): string {
  return platform === "macos" ? "Fn" : "Ctrl+Alt+Space";
}

export interface HotkeyHint {
  combo: string;
  hold: boolean;
}

export function dictationHotkey(record: AppConfig | null, platform: string): HotkeyHint {
  const hold = typeof record?.hotkey === "string" ? record.hotkey.trim() : "";
  if (hold) return { combo: hold, hold: true };
  const toggle = typeof record?.toggle_dictation_hotkey === "string" ? record.toggle_dictation_hotkey.trim() : "";
  if (toggle) return { combo: toggle, hold: false };
  return { combo: defaultHotkey(platform), hold: true };
}

export function keyCaps(combo: string): string[] {
  return combo.split("+").map((k) => k.trim()).filter(Boolean);
}

/** Initials from the profile name, else the e-mail's local part; "?" when nothing. */
export function initials(name: unknown, email: unknown): string {
  const words = typeof name === "string" ? name.trim().split(/\s+/).filter(Boolean) : [];
  if (words.length >= 2) return (words[0][0] + words[words.length - 1][0]).toUpperCase();
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  const local = typeof email === "string" ? email.split("@")[0].trim() : "";
  if (!local) return "?";
  const pieces = local.split(/[._+-]/).filter(Boolean);
  if (pieces.length >= 2) return (pieces[0][0] + pieces[1][0]).toUpperCase();
  return (pieces[0] ?? local).slice(0, 2).toUpperCase() || "?";
}

/** A mode as the frame names it: the mode "default" is always "Plain". */
export function modeName(mode: DictationMode | undefined, locale: Locale = "en"): string {
  if (!mode) return t(locale, "status.no_mode");
  return mode.id === "default" ? t(locale, "mode.plain") : mode.name || mode.id;
}

export function activeMode(record: AppConfig | null): DictationMode | undefined {
  const modes = record?.modes ?? [];
  return modes.find((m) => m.id === record?.active_mode_id) ?? modes.find((m) => m.id === "default") ?? modes[0];
}

/**
 * The provider whose key a dictation found refused ("NeedsFix" with the code
 * "cloud_key_refused"), read as `readiness` reads the mode's provider; null
 * for any other state. A dictation's outcome is a check of the key like any
 * other, so every surface then says the key was refused.
 */
export function refusedKeyProvider(payload: unknown, record: AppConfig | null): string | null {
  const p = payload as { kind?: unknown; code?: unknown; mode_id?: unknown } | null;
  if (!p || p.kind !== "NeedsFix" || p.code !== "cloud_key_refused") return null;
  const mode = (record?.modes ?? []).find((m) => m.id === p.mode_id) ?? activeMode(record);
  const provider = (mode?.voice_model?.provider || "groq").trim() || "groq";
  return provider === "local" ? null : provider;
}

export function modeHealth(health: ModeStackHealth[], modeId: string | undefined): ModeStackHealth | undefined {
  return modeId ? health.find((h) => h.mode_id === modeId) : undefined;
}

/**
 * Whether the active mode can dictate now. The sidebar's card and the status
 * bar's engine chip both read this, so they never disagree.
 */
export interface Readiness {
  ready: boolean;
  label: string;
}

export function readiness(
  mode: DictationMode | undefined,
  health: ModeStackHealth | undefined,
  keyCheck: KeyCheckState | null = null,
  locale: Locale = "en",
): Readiness {
  const id = (mode?.voice_model?.provider || "groq").trim() || "groq";
  const local = id === "local";
  // The service as the pages name it ("Groq"), not its settings id.
  const provider = providerName(id);
  if (health?.voice_code)
    return { ready: false, label: local ? t(locale, "status.engine_attention") : tf(locale, "status.engine_unavailable", { provider }) };
  if (!local && keyCheck === "refused") return { ready: false, label: tf(locale, "status.engine_key_refused", { provider }) };
  const engine = local ? mode?.voice_model?.model_id || "sensevoice" : provider;
  return { ready: true, label: local ? engine || "Local" : provider };
}

export interface EngineChip {
  label: string;
  error: boolean;
  title: string;
}

export function engineChip(
  mode: DictationMode | undefined,
  health: ModeStackHealth | undefined,
  lastLatencyMs: number | null,
  locale: Locale = "en",
  keyCheck: KeyCheckState | null = null,
): EngineChip {
  const { ready, label } = readiness(mode, health, keyCheck, locale);
  const title =
    lastLatencyMs !== null && Number.isFinite(lastLatencyMs)
      ? tf(locale, "status.engine_title_latency", { engine: label, n: Math.round(lastLatencyMs) })
      : tf(locale, "status.engine_title", { engine: label });
  return { label, error: !ready, title };
}

export type Tone = "neutral" | "busy" | "ok" | "error" | "off";

export interface SyncChip {
  label: string;
  tone: Tone;
  title: string;
  canSync: boolean;
}

export function syncChip(status: SyncStatus | null, signedIn: boolean, syncing: boolean, now: number, locale: Locale): SyncChip {
  const enabled = Boolean(status?.enabled);
  const title = t(locale, signedIn ? (enabled ? "sync.now" : "sync.off") : "sync.sign_in");
  const canSync = signedIn && enabled;
  if (!signedIn) return { label: t(locale, "sync.sign_in"), tone: "off", title, canSync };
  if (syncing || status?.syncing) return { label: t(locale, "sync.syncing"), tone: "busy", title, canSync };
  if (status?.error) return { label: t(locale, "sync.error"), tone: "error", title, canSync };
  if (!enabled) return { label: t(locale, "sync.off"), tone: "off", title, canSync };
  const at = status?.lastSyncAt ? Date.parse(status.lastSyncAt) : NaN;
  if (!Number.isFinite(at)) return { label: t(locale, "sync.never"), tone: "neutral", title, canSync };
  const label = now - at < 45_000 ? t(locale, "sync.just_now") : relativeTime(at, now, locale);
  return { label, tone: "ok", title, canSync };
}

/** The sync chip's accessible name: its title and label, said once when they are the same. */
export function syncChipName(chip: SyncChip, locale: Locale): string {
  if (chip.title === chip.label) return chip.label;
  return tf(locale, "status.sync_label", { title: chip.title, label: chip.label });
}

/** Whether the settings item carries the permissions dot. */
export function needsAttention(caps: RuntimeCapabilities | null, onboardingOpen: boolean, dictationOn: boolean): boolean {
  if (!caps || onboardingOpen || !dictationOn) return false;
  const p = caps.permission_status;
  if (!p) return false;
  if (p.platform === "macos") {
    return [p.microphone, p.accessibility, p.input_monitoring, p.notifications].some((row) => row?.state !== "granted");
  }
  return p.microphone?.state !== "granted";
}

export function signedIn(account: Account | null): boolean {
  return Boolean(account && (account.signed_in ?? Boolean(account.email)));
}
