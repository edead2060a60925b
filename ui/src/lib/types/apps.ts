// Records of the application and window pickers.

export interface AppListEntry {
  process_name: string;
  display_name: string;
  /** Icon file bytes as standard base64, without a data: prefix. */
  icon_base64: string | null;
  exe_path: string | null;
  identity_keys: string[];
}

export interface OpenWindowEntry {
  window_id: string;
  title: string;
  process_name: string;
  display_name: string;
  icon_base64: string | null;
  is_browser: boolean;
  identity_keys: string[];
}
