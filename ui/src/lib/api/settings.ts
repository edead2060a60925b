// Settings, sync, modes and data-folder commands.
import { invoke } from "../bridge";
import type { AppConfig } from "../types/settings";
import type { ModeStackHealth, SyncStatus } from "../types/status";

export const getSettings = () => invoke<AppConfig>("get_settings");
export const saveSettings = (newConfig: AppConfig) => invoke<null>("save_settings", { newConfig });

// Each change reads the whole record and writes it back: one still on its
// way would undo what a later one stored, so they go one by one.
let pending: Promise<unknown> = Promise.resolve();

/** Read-modify-write: the current record, changed by `change`, saved whole. */
export function updateSettings(change: (record: AppConfig) => void): Promise<AppConfig> {
  const run = pending.then(async () => {
    const record = structuredClone(await getSettings());
    change(record);
    await saveSettings(record);
    return record;
  });
  pending = run.catch(() => undefined);
  return run;
}

/** Resolves once every change asked for so far is saved (or has failed). */
export const settingsChangesSaved = (): Promise<unknown> => pending;

export const getSyncStatus = () => invoke<SyncStatus>("get_sync_status");
export const syncNow = () => invoke<unknown>("sync_now");
export const getModesStackHealth = () => invoke<ModeStackHealth[]>("get_modes_stack_health");
export const setActiveMode = (modeId: string) => invoke<null>("set_active_mode", { modeId });

export const getAppDataPath = () => invoke<string>("get_app_data_path");
export const openAppDataFolder = () => invoke<null>("open_app_data_folder");
/** Deletes settings, history and data; the native side then announces "app_reset". */
export const resetApplication = () => invoke<null>("reset_application");

export interface SyncBucketSummary {
  count?: number;
  present?: boolean;
  preview?: string[];
}
export interface SyncSummary {
  has_data: boolean;
  buckets?: Record<string, SyncBucketSummary>;
}
export const getSyncSummary = () => invoke<SyncSummary>("get_sync_summary");
export const enableSync = () => invoke<unknown>("enable_sync");
export const enableSyncRestore = (buckets: string[]) => invoke<unknown>("enable_sync_restore", { buckets });
export const enableSyncStartFresh = () => invoke<unknown>("enable_sync_start_fresh");
export const disableSync = () => invoke<unknown>("disable_sync");
export const resetSync = () => invoke<unknown>("reset_sync");
/** Stores the account service credential (blank forgets it); the reply is the window's record. */
export const setAccountToken = (token: string) => invoke<AppConfig>("set_account_token", { token });
