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
