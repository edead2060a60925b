// The notes board and editor's rules: scopes, sorting, the drag reorder
// numbering, card texts, the slash menu and what a save writes.
import type { Entry, NoteScope } from "../../../lib/types/entries";
import { htmlText } from "../library/sanitize";

export const SCOPES: readonly { value: NoteScope; label: string; title: string; empty: string }[] = [
  { value: "active", label: "Notes", title: "Active notes", empty: "No notes yet" },
  { value: "archived", label: "Archive", title: "Archived notes", empty: "No archived notes" },
  { value: "trash", label: "Trash", title: "Trashed notes", empty: "Trash is empty" },
];

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export type NoteSort = "updated_desc" | "updated_asc" | "title_asc" | "title_desc" | "manual";
export const SORTS: readonly { value: NoteSort; label: string }[] = [
  { value: "updated_desc", label: "Newest first" },
  { value: "updated_asc", label: "Oldest first" },
  { value: "title_asc", label: "Title A–Z" },
  { value: "title_desc", label: "Title Z–A" },
  { value: "manual", label: "Custom order" },
];

export function nextSort(s: NoteSort): NoteSort {
  const i = SORTS.findIndex((x) => x.value === s);
  return SORTS[(i + 1) % SORTS.length].value;
}

const titleKey = (e: Entry) => (e.title ?? "").trim().toLocaleLowerCase();
const time = (s: string) => Date.parse(s) || 0;

export function sortNotes(notes: Entry[], sort: NoteSort): Entry[] {
  const out = [...notes];
  switch (sort) {
    case "updated_desc":
      return out.sort((a, b) => time(b.updated_at) - time(a.updated_at));
    case "updated_asc":
      return out.sort((a, b) => time(a.updated_at) - time(b.updated_at));
    case "title_asc":
      return out.sort((a, b) => titleKey(a).localeCompare(titleKey(b)));
    case "title_desc":
      return out.sort((a, b) => titleKey(b).localeCompare(titleKey(a)));
    case "manual":
      return out.sort((a, b) => a.note_order - b.note_order || time(b.updated_at) - time(a.updated_at));
  }
}

export function zones(notes: Entry[], sort: NoteSort): { pinned: Entry[]; others: Entry[] } {
  const sorted = sortNotes(notes, sort);
  return { pinned: sorted.filter((n) => n.is_pinned), others: sorted.filter((n) => !n.is_pinned) };
}

/**
 * Moves a card before another card (or to the end of a zone when `beforeId`
 * is null) and numbers both zones from 0. Returns the new zones.
 */
export function moveCard(
  pinned: Entry[],
  others: Entry[],
  id: string,
  zone: "pinned" | "others",
  beforeId: string | null,
): { pinned: Entry[]; others: Entry[] } {
  const card = [...pinned, ...others].find((n) => n.id === id);
  if (!card) return { pinned, others };
  const p = pinned.filter((n) => n.id !== id);
  const o = others.filter((n) => n.id !== id);
  const target = zone === "pinned" ? p : o;
  const moved = { ...card, is_pinned: zone === "pinned" };
  const at = beforeId ? target.findIndex((n) => n.id === beforeId) : -1;
  if (at < 0) target.push(moved);
  else target.splice(at, 0, moved);
  return {
    pinned: p.map((n, i) => ({ ...n, is_pinned: true, note_order: i })),
    others: o.map((n, i) => ({ ...n, is_pinned: false, note_order: i })),
  };
}

/** A card's grid row span in a masonry of 8 px rows. */
export const rowSpan = (height: number, gap: number) => Math.ceil((height + gap) / (8 + gap));

export const DRAG_THRESHOLD_PX = 6;

export function excerpt(html: string, max = 180): string {
  const t = htmlText(html);
  return t.length > max ? `${t.slice(0, max - 1)}…` : t;
}

export function reminderText(iso: string | null, now: Date, locale?: string): string | null {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  const timeText = d.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  if (d.toDateString() === now.toDateString()) return `Today, ${timeText}`;
  return `${d.toLocaleDateString(locale, { month: "short", day: "numeric" })}, ${timeText}`;
}

/** Labels kept sorted case-insensitively, each once. */
export function sortLabels(labels: string[]): string[] {
  return [...new Set(labels)].sort((a, b) => a.toLocaleLowerCase().localeCompare(b.toLocaleLowerCase()));
}

export function addLabel(labels: string[], label: string): string[] {
  const t = label.trim();
  return t && !labels.includes(t) ? [...labels, t] : labels;
}

export interface SlashItem {
  id: string;
  title: string;
  description: string;
  keywords: string[];
}

export const SLASH_ITEMS: readonly SlashItem[] = [
  { id: "h1", title: "Heading 1", description: "Large section heading", keywords: ["h1", "title"] },
  { id: "h2", title: "Heading 2", description: "Medium section heading", keywords: ["h2", "subtitle"] },
  { id: "bold", title: "Bold", description: "Strong text", keywords: ["strong"] },
  { id: "italic", title: "Italic", description: "Emphasised text", keywords: ["emphasis"] },
  { id: "underline", title: "Underline", description: "Underlined text", keywords: ["u"] },
  { id: "bullet", title: "Bullet list", description: "A simple list", keywords: ["ul", "unordered"] },
  { id: "ordered", title: "Numbered list", description: "A numbered list", keywords: ["ol", "ordered"] },
  { id: "task", title: "Task list", description: "A list with checkboxes", keywords: ["todo", "checkbox"] },
  { id: "highlight", title: "Highlight", description: "Marked text", keywords: ["mark", "yellow"] },
  { id: "code", title: "Code block", description: "Preformatted code", keywords: ["pre"] },
  { id: "quote", title: "Quote", description: "A quotation", keywords: ["blockquote"] },
  { id: "divider", title: "Divider", description: "A horizontal line", keywords: ["hr", "horizontal", "line"] },
  { id: "link", title: "Link", description: "Insert a linked URL", keywords: ["url", "href"] },
];

/** Items whose title, description or keywords contain every typed word. */
export function filterSlash(query: string): SlashItem[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return SLASH_ITEMS.filter((item) => {
    const hay = [item.title, item.description, ...item.keywords].join(" ").toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

export const EMPTY_NOTE_MESSAGE = "Add a title or some note text before saving.";

export function canSave(title: string, html: string): boolean {
  return title.trim() !== "" || htmlText(html) !== "";
}

/** A local date-time field's value as RFC 3339 in UTC, or null. */
export function reminderToUtc(local: string): string | null {
  if (!local) return null;
  const d = new Date(local);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

/** An RFC 3339 time as the value of a local date-time field. */
export function utcToLocalInput(iso: string | null): string {
  if (!iso) return "";
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export interface NoteForm {
  title: string;
  content: string;
  color: string | null;
  reminder: string;
  pinned: boolean;
  tags: string[];
}

export function newNote(id: string, form: NoteForm, now: Date): Entry {
  const stamp = now.toISOString();
  return {
    id,
    entry_type: "note",
    created_at: stamp,
    updated_at: stamp,
    sync_status: "pending",
    title: form.title.trim() || null,
    content: form.content,
    attachments: [],
    tags: form.tags,
    color: form.color,
    is_pinned: form.pinned,
    priority: null,
    due_date: null,
    subtasks: null,
    is_completed: null,
    reminder_at: reminderToUtc(form.reminder),
    rrule: null,
    archived_at: null,
    deleted_at: null,
    note_order: 0,
  };
}

export function applyForm(stored: Entry, form: NoteForm, now: Date): Entry {
  return {
    ...stored,
    title: form.title.trim() || null,
    content: form.content,
    color: form.color,
    reminder_at: reminderToUtc(form.reminder),
    is_pinned: form.pinned,
    tags: form.tags,
    updated_at: now.toISOString(),
  };
}

export const NOTE_COLORS: readonly { value: string | null; label: string }[] = [
  { value: null, label: "Default" },
  { value: "orange", label: "Orange" },
  { value: "green", label: "Green" },
  { value: "yellow", label: "Yellow" },
  { value: "blue", label: "Blue" },
  { value: "rose", label: "Rose" },
];
