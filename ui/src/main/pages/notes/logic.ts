// The notes board and editor's rules: scopes, sorting, the drag reorder
// numbering, card texts, the slash menu and what a save writes.
import { countedText, t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/library";
import type { Entry, NoteScope } from "../../../lib/types/entries";
import { htmlText } from "../library/sanitize";

export const SCOPES: readonly NoteScope[] = ["active", "archived", "trash"];

/** The scope's name, its zone's heading and its empty state. */
export function scopeTexts(locale: Locale, scope: NoteScope): { label: string; title: string; empty: string } {
  return {
    label: t(locale, `notes.scope_${scope}`),
    title: t(locale, `notes.title_${scope}`),
    empty: t(locale, scope === "trash" ? "notes.empty_trash_scope" : `notes.empty_${scope}`),
  };
}

/** "Notes, 3 notes": a scope's menu entry with its count when known. */
export function scopeOption(locale: Locale, scope: NoteScope, count: number | null): string {
  const label = t(locale, `notes.scope_${scope}`);
  return count === null ? label : tf(locale, "notes.scope_count", { scope: label, count: countedText(locale, "notes.count", count) });
}

/** The label filter button's name: what it does, or how many filters are on. */
export function labelFilterText(locale: Locale, active: number): string {
  return active ? countedText(locale, "notes.filters", active) : t(locale, "notes.filter_label");
}

export type NoteSort = "updated_desc" | "updated_asc" | "title_asc" | "title_desc" | "manual";
export const SORTS: readonly NoteSort[] = ["updated_desc", "updated_asc", "title_asc", "title_desc", "manual"];

export const sortText = (locale: Locale, s: NoteSort) => t(locale, `notes.sort_${s}`);

export function nextSort(s: NoteSort): NoteSort {
  return SORTS[(SORTS.indexOf(s) + 1) % SORTS.length];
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

/** The tag dates and times are written with: Latin digits in Arabic too. */
export const dateTag = (locale: Locale) => (locale === "ar" ? "ar-u-nu-latn" : locale);

export function reminderText(iso: string | null, now: Date, locale: Locale = "en"): string | null {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  const tag = dateTag(locale);
  const time = d.toLocaleTimeString(tag, { hour: "numeric", minute: "2-digit" });
  if (d.toDateString() === now.toDateString()) return tf(locale, "notes.today_at", { time });
  return tf(locale, "notes.date_at", { date: d.toLocaleDateString(tag, { month: "short", day: "numeric" }), time });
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

const SLASH_KEYWORDS: readonly (readonly [string, string[]])[] = [
  ["h1", ["h1", "title"]],
  ["h2", ["h2", "subtitle"]],
  ["bold", ["strong"]],
  ["italic", ["emphasis"]],
  ["underline", ["u"]],
  ["bullet", ["ul", "unordered"]],
  ["ordered", ["ol", "ordered"]],
  ["task", ["todo", "checkbox"]],
  ["highlight", ["mark", "yellow"]],
  ["code", ["pre"]],
  ["quote", ["blockquote"]],
  ["divider", ["hr", "horizontal", "line"]],
  ["link", ["url", "href"]],
];

/** The slash menu's formats with their names in the language. */
export function slashItems(locale: Locale): SlashItem[] {
  return SLASH_KEYWORDS.map(([id, keywords]) => ({
    id,
    title: t(locale, `notes.slash_${id}`),
    description: t(locale, `notes.slash_${id}_hint`),
    keywords: [...keywords],
  }));
}

/** Items whose title, description or keywords contain every typed word. */
export function filterSlash(query: string, locale: Locale = "en"): SlashItem[] {
  const words = query.toLocaleLowerCase(locale).split(/\s+/).filter(Boolean);
  return slashItems(locale).filter((item) => {
    const hay = [item.title, item.description, ...item.keywords].join(" ").toLocaleLowerCase(locale);
    return words.every((w) => hay.includes(w));
  });
}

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

export const NOTE_COLORS: readonly (string | null)[] = [null, "orange", "green", "yellow", "blue", "rose"];

export const colorText = (locale: Locale, color: string | null) => t(locale, `notes.color_${color ?? "default"}`);
