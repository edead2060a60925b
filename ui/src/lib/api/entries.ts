// Typed calls of the entry commands: notes, reminders, the dictionary and
// snippets. Failures reject with the command's error text.
import { invoke } from "../bridge";
import type { DictionaryEntry, Entry, NoteScope, ScopeCounts, Snippet } from "../types/entries";

export const getEntry = (id: string) => invoke<Entry | null>("get_entry", { id });
export const createEntry = (entry: Entry) => invoke<null>("create_entry", { entry });
export const updateEntry = (entry: Entry) => invoke<null>("update_entry", { entry });
export const deleteEntry = (id: string) => invoke<boolean>("delete_entry", { id });

export const getEntriesByType = (entryType: string, scope: NoteScope, limit = 100, offset = 0) =>
  invoke<Entry[]>("get_entries_by_type", { args: { entryType, scope, limit, offset } });
export const searchNotes = (query: string, label: string | null, scope: NoteScope, limit = 100, offset = 0) =>
  invoke<Entry[]>("search_notes", { args: { query, label, scope, limit, offset } });
export const getNoteLabels = (scope: NoteScope) => invoke<string[]>("get_note_labels", { scope });
export const getNoteScopeCounts = () => invoke<ScopeCounts>("get_note_scope_counts");
export const emptyTrash = () => invoke<number>("empty_trash");
export const getRemindersDueOn = (dayStart: string, dayEnd: string, limit = 10) =>
  invoke<Entry[]>("get_reminders_due_on", { args: { dayStart, dayEnd, limit } });

export const getDictionaryEntries = () => invoke<DictionaryEntry[]>("get_dictionary_entries");
export const addDictionaryEntry = (term: string) => invoke<DictionaryEntry>("add_dictionary_entry", { term });
export const updateDictionaryEntry = (id: string, term: string) =>
  invoke<DictionaryEntry>("update_dictionary_entry", { id, term });
export const deleteDictionaryEntry = (id: string) => invoke<null>("delete_dictionary_entry", { id });
export const validateReplacementPattern = (pattern: string, isRegex: boolean) =>
  invoke<null>("validate_replacement_pattern", { pattern, isRegex });

export const getSnippets = () => invoke<Snippet[]>("get_snippets");
export const addSnippet = (trigger: string, expansion: string) => invoke<null>("add_snippet", { trigger, expansion });
export const removeSnippet = (trigger: string) => invoke<boolean>("remove_snippet", { trigger });
