// Records of the status bar's and the sidebar's commands.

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

export interface PermissionStatus {
  platform?: string;
  microphone?: string;
  accessibility?: string;
  input_monitoring?: string;
  notifications?: string;
  steps?: PermissionStep[];
}

export interface RuntimeCapabilities {
  permission_status?: PermissionStatus;
  [key: string]: unknown;
}

export interface Account {
  signed_in?: boolean;
  email?: string | null;
  name?: string | null;
  last_sync_error?: string | null;
  [key: string]: unknown;
}

export interface PermissionStepAction {
  kind: string;
  permission: string;
  label: string;
}

export interface PermissionStep {
  id: string;
  number?: number;
  title: string;
  why?: string;
  state: string;
  message?: string;
  required?: boolean;
  actions?: PermissionStepAction[];
}

export interface InstalledApp {
  process_name: string;
  display_name: string;
  icon_base64?: string | null;
  exe_path?: string | null;
  identity_keys?: string[];
}
