// Where a setup problem is fixed: fix codes (from the overlay, the health
// checks and the mode cards) and warning texts mapped to a page.
import type { SettingsTarget } from "../lib/types/settings";

export type FixRoute =
  | { kind: "settings"; target: SettingsTarget; label: string }
  | { kind: "mode" }
  | { kind: "none" };

const LOCAL: FixRoute = {
  kind: "settings",
  target: { tab: "connections", section: "ai_stt" },
  label: "Local providers",
};
const KEYS: FixRoute = {
  kind: "settings",
  target: { tab: "connections", section: "model_library" },
  label: "API keys",
};
const MICROPHONE: FixRoute = {
  kind: "settings",
  target: { tab: "dictation", section: "dictation_microphone" },
  label: "Microphone",
};
const NOTIFICATIONS: FixRoute = {
  kind: "settings",
  target: { tab: "general", section: "general_notifications" },
  label: "Notifications",
};

const FIX_CODES: Record<string, FixRoute> = {
  local_model_missing: LOCAL,
  local_runtime_missing: LOCAL,
  sensitive_no_local: LOCAL,
  cloud_key_missing: KEYS,
  cloud_key_refused: KEYS,
  no_input_device: MICROPHONE,
  microphone_denied: MICROPHONE,
  permissions_voice: MICROPHONE,
  permissions_notifications: NOTIFICATIONS,
  no_provider: { kind: "mode" },
  unknown_provider: { kind: "mode" },
  dictation_off: { kind: "none" },
};

export const SHORTCUTS_TARGET: SettingsTarget = { tab: "general", section: "general_hotkeys" };
export const PRIVACY_DATA_TARGET: SettingsTarget = { tab: "privacy", section: "privacy_data" };

/** The route of a fix code; undefined for a code the table does not know. */
export function fixRoute(code: unknown): FixRoute | undefined {
  return typeof code === "string" && Object.hasOwn(FIX_CODES, code) ? FIX_CODES[code] : undefined;
}

export function fixButtonLabel(code: unknown): string {
  return code === "dictation_off" ? "Turn on" : "Fix";
}

/** What the frame opens for an "open-health-fix" event. */
export type Navigation =
  | { page: "settings"; target: SettingsTarget }
  | { page: "dictation-mode-detail"; modeId: string };

export function healthFixNavigation(payload: unknown): Navigation | null {
  if (!payload || typeof payload !== "object") return null;
  const { code, mode_id } = payload as { code?: unknown; mode_id?: unknown };
  const route = fixRoute(code);
  if (!route) return null;
  if (route.kind === "mode") {
    return typeof mode_id === "string" && mode_id !== ""
      ? { page: "dictation-mode-detail", modeId: mode_id }
      : null;
  }
  return route.kind === "settings" ? { page: "settings", target: route.target } : null;
}

const NO_PAGE = ["set voice recognition on this mode", "set an ai model on this mode", "unknown speech provider"];
const LOCAL_WORDS = ["local engines", "local providers", "local model", "install the runtime", "is not installed"];
const KEY_WORDS = ["api key", "ai & models", "cloud providers", "ai commands need an ai model"];

/** A warning routed by its text alone (case-insensitive, in this order). */
export function messageTarget(message: unknown): SettingsTarget | null {
  if (typeof message !== "string") return null;
  const m = message.toLowerCase();
  if (NO_PAGE.some((w) => m.includes(w))) return null;
  if (LOCAL_WORDS.some((w) => m.includes(w))) return LOCAL.kind === "settings" ? LOCAL.target : null;
  if (KEY_WORDS.some((w) => m.includes(w))) return KEYS.kind === "settings" ? KEYS.target : null;
  return null;
}

/** A mode card's speech warning: by its code, else by its text; mode-level codes stay put. */
export function speechWarningTarget(code: unknown, message: unknown): SettingsTarget | null {
  const route = fixRoute(code);
  if (route?.kind === "settings") return route.target;
  if (route) return null;
  return messageTarget(message);
}

/** A mode card's AI warning: by its text alone. */
export const aiWarningTarget = (message: unknown) => messageTarget(message);
