// Entries of data.db as the entry commands send and take them.

export interface Subtask {
  id: string;
  text: string;
  completed: boolean;
}

export interface Entry {
  id: string;
  entry_type: string;
  created_at: string;
  updated_at: string;
  sync_status: string;
  title: string | null;
  content: string;
  attachments: string[];
  tags: string[];
  color: string | null;
  is_pinned: boolean;
  priority: number | null;
  due_date: string | null;
  subtasks: Subtask[] | null;
  is_completed: boolean | null;
  reminder_at: string | null;
  rrule: string | null;
  archived_at: string | null;
  deleted_at: string | null;
  note_order: number;
  target_app?: string | null;
  target_app_name?: string | null;
  duration_ms?: number | null;
  word_count?: number | null;
  stt_latency_ms?: number | null;
  stt_mode?: string | null;
  dictation_language?: string | null;
  session_mode?: string | null;
  stt_provider?: string | null;
  active_mode_id?: string | null;
  active_mode_name?: string | null;
  improve_active?: boolean | null;
  /** JSON text: a list of source ids or {id, text}. */
  context_sources?: string | null;
  auto_activated?: boolean | null;
  pipeline_timing?: string | null;
  raw_stt?: string;
  stt_replies?: string;
  stt_words?: string;
  fidelity_flag?: boolean;
}

export type NoteScope = "active" | "archived" | "trash";

export interface ScopeCounts {
  active: number;
  archived: number;
  trash: number;
}

export interface DictionaryEntry {
  id: string;
  term: string;
  created_at: string;
}

export interface Snippet {
  trigger: string;
  expansion: string;
}
