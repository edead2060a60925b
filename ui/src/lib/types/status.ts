// Records of the status bar's and the sidebar's commands.
import type { AppListEntry } from "./apps";

export interface DbStatus {
  ok: boolean;
}

export interface SyncStatus {
  enabled: boolean;
  lastSyncAt: string | null;
  syncing: boolean;
  error: string | null;
  deviceId?: string | null;
  paused?: boolean;
}

export interface AggregateStats {
  last_latency_ms?: number | null;
  [key: string]: unknown;
}

export interface ModeStackHealth {
  mode_id: string;
  voice_error: string | null;
  voice_code: string | null;
  ai_error: string | null;
  [key: string]: unknown;
}

export type PermissionState = "granted" | "needs_action" | "not_applicable";

export interface PermissionStatusItem {
  state: PermissionState | string;
  actionable: boolean;
  message: string;
}

export interface PermissionStepAction {
  kind: "request" | "open_settings" | string;
  permission: string;
  label: string;
}

export interface PermissionChecklistStep {
  id: string;
  number: number;
  title: string;
  why: string;
  state: "granted" | "needs_action" | string;
  message: string;
  required: boolean;
  actions: PermissionStepAction[];
}

export interface PermissionStatus {
  platform?: string;
  microphone?: PermissionStatusItem;
  accessibility?: PermissionStatusItem;
  input_monitoring?: PermissionStatusItem;
  notifications?: PermissionStatusItem;
  steps?: PermissionChecklistStep[];
  suggested_hold_hotkey?: string;
  suggested_hold_hotkey_display?: string;
}

export interface RuntimeCapabilities {
  can_capture_audio?: boolean;
  can_text_inject?: boolean;
  can_global_hotkey?: boolean;
  capture_audio_state?: string;
  text_inject_state?: string;
  global_hotkey_state?: string;
  next_steps?: string[];
  permission_status?: PermissionStatus;
  suggested_hold_hotkey?: string;
  suggested_hold_hotkey_display?: string;
  [key: string]: unknown;
}

export interface OsReleaseInfo {
  name: string;
  version: string;
}

export interface PanelAppletStatus {
  serving: boolean;
  connected: boolean;
}

export interface LinuxAutoActivateStatus {
  identity_available: boolean;
  wayland: boolean;
  message: string;
}

export interface Account {
  signed_in?: boolean;
  email?: string | null;
  name?: string | null;
  last_sync_error?: string | null;
  [key: string]: unknown;
}

export type PermissionStep = PermissionChecklistStep;

// An installed application as the settings pickers read it (the list's
// optional fields may be absent).
export type InstalledApp = Pick<AppListEntry, "process_name" | "display_name"> &
  Partial<Omit<AppListEntry, "process_name" | "display_name">>;
