// The record a development browser shows in place of the native settings.
import type { AppConfig } from "../../lib/types/settings";

export const SAMPLE_SETTINGS: AppConfig = {
  onboarding_complete: true,
  dictation_enabled: true,
  sidebar_collapsed: false,
  theme_preference: "Auto",
  ui_locale: null,
  hotkey: "Ctrl+Alt+Space",
  toggle_dictation_hotkey: null,
  mode_cycle_hotkey: "Ctrl+Shift+M",
  voice_model: { provider: "groq", model_id: "" },
  active_mode_id: "default",
  default_mode_id: "default",
  pending_update_version: null,
  privacy: { telemetry_enabled: false },
  modes: [
    {
      id: "default",
      name: "Base",
      icon: "ph:microphone",
      accent_color: "oklch(68% 0.1 240)",
      voice_model: { provider: "groq", model_id: "" },
    },
  ],
};
