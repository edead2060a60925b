// The current settings record and platform, shared by the frame and its pages.
import type { AppConfig } from "../types/settings";

class SettingsState {
  /** Replaced on every "settings_updated"; null until the first load. */
  record = $state<AppConfig | null>(null);
  /** "linux" inside the shell; "windows" when the call failed; "web" outside. */
  platform = $state("web");
  /** The start-up load finished (with or without a record). */
  loaded = $state(false);
}

export const settingsState = new SettingsState();
