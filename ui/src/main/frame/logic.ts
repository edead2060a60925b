// The frame's derived texts: the dictation card, the account chip's initials,
// the engine and sync chips and the settings attention mark.
import type { LiveDictationState } from "../../lib/liveState";
import type { AppConfig, DictationMode } from "../../lib/types/settings";
import type { Account, ModeStackHealth, RuntimeCapabilities, SyncStatus } from "../../lib/types/status";
import { relativeTime, t, type Locale } from "../../lib/i18n";
import type { KeyCheckState } from "../../lib/state/keyChecks.svelte";

const CARD_LIMIT = 26;

export function clip(text: string, limit = CARD_LIMIT): string {
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

/** The live card under the dictation switch. */
export function dictationCardText(
  loaded: boolean,
  enabled: boolean,
  live: Pick<LiveDictationState, "phase" | "isVoiceEdit" | "elapsedSecs" | "statusMessage" | "errorMessage">,
  ready: Readiness = { ready: true, label: "" },
): string {
  if (!loaded) return "Starting…";
  if (!enabled) return "Dictation off";
  switch (live.phase) {
    case "starting":
      return "Starting microphone";
    case "listening":
    case "recording":
      return live.isVoiceEdit ? "Editing" : "Listening";
    case "processing":
      return `${live.isVoiceEdit ? "Transforming" : "Processing"} ${Math.floor(live.elapsedSecs ?? 0)}s`;
    case "clipboard_fallback":
    case "status":
      return clip(live.statusMessage || "Copied, paste manually");
    case "error":
      return clip(live.errorMessage || "Something went wrong");
    default:
      return ready.ready ? "Ready" : clip(ready.label);
  }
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

export function activeMode(record: AppConfig | null): DictationMode | undefined {
  const modes = record?.modes ?? [];
  return modes.find((m) => m.id === record?.active_mode_id) ?? modes.find((m) => m.id === "default") ?? modes[0];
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

export function readiness(mode: DictationMode | undefined, health: ModeStackHealth | undefined, keyCheck: KeyCheckState | null = null): Readiness {
  const provider = (mode?.voice_model?.provider || "groq").trim() || "groq";
  const local = provider === "local";
  if (health?.voice_code) return { ready: false, label: local ? "Engine needs attention" : `${provider} unavailable` };
  if (!local && keyCheck === "refused") return { ready: false, label: `${provider} key refused` };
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
  keyCheck: KeyCheckState | null = null,
): EngineChip {
  const ready = readiness(mode, health, keyCheck);
  const latency = lastLatencyMs !== null && Number.isFinite(lastLatencyMs) ? ` · Last response ${Math.round(lastLatencyMs)} ms` : "";
  return { label: ready.label, error: !ready.ready, title: `${ready.label}${latency}. Open Models to change the speech engine.` };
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
  const title = signedIn ? (enabled ? "Sync now" : "Sync off") : "Sign in to sync";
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
