// The settings record as the frame reads it. Only the keys the frame uses are
// named; every other key travels along untouched (writes send the whole record).

export interface VoiceModel {
  provider?: string;
  model_id?: string;
}

export interface DictationMode {
  id: string;
  name: string;
  icon?: string;
  accent_color?: string;
  voice_model?: VoiceModel;
  [key: string]: unknown;
}

export interface AppConfig {
  onboarding_complete?: boolean;
  agreements_accepted?: boolean;
  dictation_enabled?: boolean;
  sidebar_collapsed?: boolean;
  theme_preference?: string;
  ui_locale?: string | null;
  hotkey?: string | null;
  toggle_dictation_hotkey?: string | null;
  modes?: DictationMode[];
  active_mode_id?: string;
  default_mode_id?: string;
  mode_cycle_hotkey?: string | null;
  pending_update_version?: string | null;
  voice_model?: VoiceModel;
  privacy?: { telemetry_enabled?: boolean; [key: string]: unknown };
  telemetry_forced?: boolean;
  recipe_library_url?: string;
  [key: string]: unknown;
}

/** Where a page asks the settings page to go. */
export interface SettingsTarget {
  tab: string;
  section?: string;
}
