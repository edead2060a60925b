// What the history list and the history detail compute from entries: the
// timing record and its latency segments, kinds, day groups, the heard text,
// word highlighting, polish explanations, context, and the export texts.
import { t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/account";
import type { Entry } from "../../../lib/types/entries";
import type { HistoryEntry } from "../../../lib/types/history";

export interface PipelineTiming {
  v: number;
  stt_ms: number;
  total_ms?: number;
  stt: { provider: string; model?: string; cold?: boolean };
  mic_open_ms?: number;
  engine_ms?: number;
  context_ms?: number;
  llm_ms?: number;
  insert_ms?: number;
  llm?: { provider?: string; model?: string };
  llm_kept?: boolean;
  polish?: string;
  polish_error?: string;
  stt_edits: string[];
  polish_scores?: { kept: number; added: number; spoken_words: number; added_words: number };
  polish_reject?: string;
}

const POLISH_STATES = ["kept", "error", "meta_fallback", "truncated", "passthrough", "no_provider", "off"];
const STT_EDITS = ["joined", "prompt_leak_removed", "press_enter_stripped"];
const REJECTS = ["chat_reply", "replaced_speech", "invented_wrapper", "added_content"];

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

/** The timing record, or null when the text is not JSON or lacks `stt_ms` or `stt.provider`. */
export function parseTiming(text: string | null | undefined): PipelineTiming | null {
  if (!text) return null;
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!raw || typeof raw !== "object") return null;
  const sttMs = num(raw.stt_ms);
  const stt = raw.stt as Record<string, unknown> | undefined;
  const provider = stt && typeof stt === "object" ? str(stt.provider) : undefined;
  if (sttMs === undefined || provider === undefined) return null;
  const llm = raw.llm && typeof raw.llm === "object" ? (raw.llm as Record<string, unknown>) : undefined;
  const scoresRaw = raw.polish_scores as Record<string, unknown> | undefined;
  let scores: PipelineTiming["polish_scores"];
  if (scoresRaw && typeof scoresRaw === "object") {
    const kept = num(scoresRaw.kept);
    const added = num(scoresRaw.added);
    const spoken = num(scoresRaw.spoken_words);
    const addedWords = num(scoresRaw.added_words);
    const unit = (x: number | undefined) => x !== undefined && x >= 0 && x <= 1;
    const whole = (x: number | undefined) => x !== undefined && Number.isInteger(x) && x >= 0;
    if (unit(kept) && unit(added) && whole(spoken) && whole(addedWords))
      scores = { kept: kept!, added: added!, spoken_words: spoken!, added_words: addedWords! };
  }
  const polish = str(raw.polish);
  const reject = str(raw.polish_reject);
  return {
    v: num(raw.v) ?? 1,
    stt_ms: Math.max(0, Math.round(sttMs)),
    total_ms: num(raw.total_ms),
    stt: { provider, model: str(stt!.model), cold: typeof stt!.cold === "boolean" ? stt!.cold : undefined },
    mic_open_ms: num(raw.mic_open_ms),
    engine_ms: num(raw.engine_ms),
    context_ms: num(raw.context_ms),
    llm_ms: num(raw.llm_ms),
    insert_ms: num(raw.insert_ms),
    llm: llm ? { provider: str(llm.provider), model: str(llm.model) } : undefined,
    llm_kept: typeof raw.llm_kept === "boolean" ? raw.llm_kept : undefined,
    polish: polish && POLISH_STATES.includes(polish) ? polish : undefined,
    polish_error: str(raw.polish_error),
    stt_edits: Array.isArray(raw.stt_edits) ? raw.stt_edits.filter((e): e is string => STT_EDITS.includes(e)) : [],
    polish_scores: scores,
    polish_reject: reject === undefined ? undefined : REJECTS.includes(reject) ? reject : "unknown",
  };
}

export function isCommandMode(sessionMode: string | null | undefined): boolean {
  return sessionMode === "command" || sessionMode === "capture" || sessionMode === "voice_edit";
}

export interface Segment {
  key: string;
  label: string;
  hint: string;
  ms: number;
}

/** The latency slices of an entry in pipeline order; only positive ones. */
export function latencySegments(
  timing: PipelineTiming | null,
  sttLatencyMs: number | null | undefined,
  command: boolean,
  locale: Locale = "en",
): Segment[] {
  // `label` and `hint` are the slice's text keys, filled in below.
  const seg = (key: string, label: string, hint: string, ms: number | undefined): Segment[] =>
    ms !== undefined && Number.isFinite(ms) && ms > 0
      ? [{ key, label: t(locale, `hdet.seg_${label}`), hint: t(locale, `hdet.seg_${label}_hint`), ms }]
      : [];
  const stt = (ms: number | undefined) => seg("stt", "stt", "", ms);
  if (!timing) return stt(sttLatencyMs ?? undefined);
  return [
    ...seg("mic", "mic", "", timing.mic_open_ms),
    ...seg("engine", "engine", "", timing.engine_ms),
    ...stt(timing.stt_ms),
    ...(command ? seg("context", "intent", "", timing.context_ms) : seg("context", "context", "", timing.context_ms)),
    ...(command ? seg("llm", "command", "", timing.llm_ms) : seg("llm", "polish", "", timing.llm_ms)),
    ...seg("insert", "insert", "", timing.insert_ms),
  ];
}

export const segmentsTotal = (segments: Segment[]) => segments.reduce((s, x) => s + x.ms, 0);

/** "<n> ms" below a second, else seconds with one decimal. */
export function formatDuration(ms: number, locale: Locale = "en"): string {
  const whole = !Number.isFinite(ms) || ms < 0 ? 0 : Math.round(ms);
  if (locale === "en") return whole < 1000 ? `${whole} ms` : `${(whole / 1000).toFixed(1)}s`;
  if (whole < 1000) return tf(locale, "hdet.ms", { n: whole });
  const tag = locale === "ar" ? "ar-u-nu-latn" : locale;
  const n = new Intl.NumberFormat(tag, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(whole / 1000);
  return tf(locale, "hdet.secs", { n });
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

/** The row's kind chip text, from its session mode and profile. */
export function kindLabel(mode: string | null | undefined, profileName?: string | null): string {
  switch (mode) {
    case "voice_edit":
      return "Selection Command";
    case "command":
      return "Command";
    case "capture":
      return "Voice command";
    case "recipe":
      return "Command recipe";
    default:
      return profileName && profileName.trim() ? profileName : "Dictation";
  }
}

export function detailKindLabel(mode: string | null | undefined, locale: Locale = "en"): string {
  switch (mode) {
    case "voice_edit":
      return t(locale, "hdet.k_selection");
    case "command":
    case "capture":
      return t(locale, "hdet.k_command");
    default:
      return t(locale, "hdet.k_dictation");
  }
}

export type HistoryFilter = "all" | "dictations" | "commands";
export type HistorySort = "newest" | "oldest";

export function filterAndSort(entries: HistoryEntry[], filter: HistoryFilter, sort: HistorySort): HistoryEntry[] {
  const kept = entries.filter((e) =>
    filter === "all" ? true : filter === "commands" ? isCommandMode(e.mode) : !isCommandMode(e.mode),
  );
  const time = (e: HistoryEntry) => Date.parse(e.created_at) || 0;
  return kept.sort((a, b) => (sort === "newest" ? time(b) - time(a) : time(a) - time(b)));
}

/** The id of the newest entry that was not in the previous list. */
export function newestNewId(previous: HistoryEntry[] | null, next: HistoryEntry[]): string | null {
  if (!previous) return null;
  const seen = new Set(previous.map((e) => e.id));
  let best: HistoryEntry | null = null;
  for (const e of next)
    if (!seen.has(e.id) && (!best || Date.parse(e.created_at) > Date.parse(best.created_at))) best = e;
  return best?.id ?? null;
}

export interface DayGroup<T> {
  key: string;
  title: string;
  subtitle: string;
  entries: T[];
}

const localDayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;

/** Entries grouped by local day, in the order given. */
export function groupByDay<T extends { created_at: string }>(
  entries: T[],
  now: Date,
  locale?: string,
  names: { today: string; yesterday: string } = { today: "Today", yesterday: "Yesterday" },
): DayGroup<T>[] {
  const today = localDayKey(now);
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  const yesterday = localDayKey(y);
  const groups: DayGroup<T>[] = [];
  let current: DayGroup<T> | null = null;
  for (const e of entries) {
    const d = new Date(e.created_at);
    const key = localDayKey(d);
    if (!current || current.key !== key) {
      const weekday = d.toLocaleDateString(locale, { weekday: "long" });
      const monthDay = d.toLocaleDateString(locale, { month: "long", day: "numeric" });
      let title = monthDay;
      let subtitle = `${weekday}, ${d.getFullYear()}`;
      if (key === today || key === yesterday) {
        title = key === today ? names.today : names.yesterday;
        subtitle = d.toLocaleDateString(locale, { weekday: "long", month: "long", day: "numeric" });
      }
      current = { key, title, subtitle, entries: [] };
      groups.push(current);
    }
    current.entries.push(e);
  }
  return groups;
}

export interface LatencyBar {
  id: string;
  command: boolean;
  segments: Segment[];
  total: number;
}

/** The 20 newest entries with a positive total, oldest first, and the averages. */
export function latencyChart(
  entries: HistoryEntry[],
  locale: Locale = "en",
): {
  bars: LatencyBar[];
  overall: number | null;
  dictation: number | null;
  command: number | null;
} {
  const newestFirst = [...entries].sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at));
  const bars: LatencyBar[] = [];
  for (const e of newestFirst) {
    if (bars.length >= 20) break;
    const command = isCommandMode(e.mode);
    const segments = latencySegments(parseTiming(e.pipeline_timing), e.stt_latency_ms, command, locale);
    const total = segmentsTotal(segments);
    if (total > 0) bars.push({ id: e.id, command, segments, total });
  }
  bars.reverse();
  const avg = (xs: LatencyBar[]) => (xs.length ? Math.round(xs.reduce((s, b) => s + b.total, 0) / xs.length) : null);
  return {
    bars,
    overall: avg(bars),
    dictation: avg(bars.filter((b) => !b.command)),
    command: avg(bars.filter((b) => b.command)),
  };
}

// ---- detail ----

/** Copies camelCase fields of an entry to their snake_case names when those are missing. */
export function normaliseEntry<T extends Record<string, unknown>>(raw: T): T {
  const out: Record<string, unknown> = { ...raw };
  for (const [key, value] of Object.entries(raw)) {
    if (!/[A-Z]/.test(key)) continue;
    const snake = key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
    if (out[snake] === undefined) out[snake] = value;
  }
  return out as T;
}

export function wordCount(entry: Pick<Entry, "word_count" | "content">): number {
  if (typeof entry.word_count === "number" && entry.word_count >= 0) return entry.word_count;
  const t = (entry.content ?? "").trim();
  return t ? t.split(/\s+/).length : 0;
}

export function speakingPace(words: number, durationMs: number | null | undefined): number | null {
  if (!words || !durationMs || durationMs <= 0) return null;
  return Math.round((words * 60000) / durationMs);
}

/** "Auto", "—" when blank, else the language's name in the viewer's language. */
export function languageLabel(lang: string | null | undefined, locale?: string): string {
  const code = (lang ?? "").trim();
  if (!code) return "—";
  if (code === "auto") return "Auto";
  try {
    return new Intl.DisplayNames(locale ? [locale] : undefined, { type: "language" }).of(code) ?? code;
  } catch {
    return code;
  }
}

function parseJsonList(text: string | null | undefined): unknown[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

/** The engine's reply pieces joined with one space where neither side has whitespace. */
export function joinPieces(pieces: string[]): string {
  let out = "";
  for (const p of pieces) {
    if (!p) continue;
    if (out && !/\s$/.test(out) && !/^\s/.test(p)) out += " ";
    out += p;
  }
  return out;
}

export function sttPieces(entry: Pick<Entry, "stt_replies">): string[] {
  return parseJsonList(entry.stt_replies).map((p) =>
    typeof p === "string" ? p : p && typeof p === "object" && typeof (p as { text?: unknown }).text === "string"
      ? (p as { text: string }).text
      : "",
  ).filter((p) => p !== "");
}

export function heardText(entry: Pick<Entry, "stt_replies" | "raw_stt">): string {
  const pieces = sttPieces(entry);
  return pieces.length ? joinPieces(pieces) : (entry.raw_stt ?? "");
}

export interface TimedWord {
  text: string;
  start_ms: number;
  end_ms: number;
}

export function parseWords(text: string | null | undefined): TimedWord[] {
  return parseJsonList(text).flatMap((w) => {
    if (!w || typeof w !== "object") return [];
    const o = w as Record<string, unknown>;
    const start = num(o.start_ms);
    const end = num(o.end_ms);
    if (typeof o.text !== "string" || start === undefined || end === undefined) return [];
    return [{ text: o.text, start_ms: start, end_ms: end }];
  });
}

const fold = (w: string) => w.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");

export interface HeardWord {
  text: string;
  /** Index into the timed words, or -1 when unmatched. */
  timed: number;
}

/** The heard text's words, each matched to a timed word looking at most 4 ahead. */
export function matchWords(heard: string, timed: TimedWord[]): HeardWord[] {
  const words = heard.split(/\s+/).filter(Boolean);
  let next = 0;
  return words.map((text) => {
    const key = fold(text);
    if (key) {
      for (let k = next; k < Math.min(timed.length, next + 5); k++) {
        if (fold(timed[k].text) === key) {
          next = k + 1;
          return { text, timed: k };
        }
      }
    }
    return { text, timed: -1 };
  });
}

/** The word to highlight at a playback position: started, and ended less than 400 ms ago. */
export function activeWord(timed: TimedWord[], positionMs: number): number {
  let found = -1;
  for (let i = 0; i < timed.length; i++) {
    const w = timed[i];
    if (w.start_ms <= positionMs && w.end_ms + 400 > positionMs) found = i;
  }
  return found;
}

export function transcriptSubtitle(
  mode: string | null | undefined,
  timing: PipelineTiming | null,
  heard: string,
  transcript: string,
  locale: Locale = "en",
): string | null {
  if (mode === "voice_edit") return t(locale, "hdet.sub_rewritten");
  if (isCommandMode(mode)) return t(locale, "hdet.sub_command");
  if (timing?.polish) return null;
  if (heard && heard.trim() === transcript.trim()) return t(locale, "hdet.sub_unchanged");
  if (timing?.llm_kept) return t(locale, "hdet.sub_improved");
  return t(locale, "hdet.sub_formatted");
}

export function polishExplanation(timing: PipelineTiming | null, locale: Locale = "en"): string[] {
  if (!timing) return [];
  const out: string[] = [];
  const say = (key: string) => out.push(t(locale, `hdet.p_${key}`));
  const model = timing.llm?.model;
  if (timing.polish === "error") {
    if (model) out.push(tf(locale, "hdet.p_failed_model", { model }));
    else say("failed");
    if (timing.polish_error) out.push(timing.polish_error);
  } else if (timing.polish_reject === "replaced_speech") say("replaced");
  else if (timing.polish_reject === "added_content") say("added");
  else if (timing.polish_reject === "chat_reply") say("chat");
  else if (timing.polish === "truncated") say("truncated");
  else if (timing.polish === "passthrough") say("passthrough");
  else if (timing.polish === "no_provider") say("no_provider");
  else if (timing.polish === "off") say("off");
  if (timing.stt_edits.includes("prompt_leak_removed")) say("leak");
  if (timing.stt_edits.includes("press_enter_stripped")) say("enter");
  return out;
}

export const FIDELITY_TEXT = "Polish check: the rewrite may have left something out. Compare Heard with Transcript.";

const SOURCE_LABELS: Record<string, string> = {
  app: "App",
  field: "Field",
  clipboard: "Clipboard",
  selection: "Selection",
  system: "System",
};

export const sourceLabel = (id: string, locale: Locale = "en") =>
  Object.hasOwn(SOURCE_LABELS, id) ? (locale === "en" ? SOURCE_LABELS[id] : t(locale, `hdet.src_${id}`)) : id ? id[0].toUpperCase() + id.slice(1) : id;

export interface ContextSource {
  id: string;
  label: string;
  text: string;
}

export function contextSources(text: string | null | undefined, locale: Locale = "en"): ContextSource[] {
  return parseJsonList(text).flatMap((s) => {
    if (typeof s === "string") return [{ id: s, label: sourceLabel(s, locale), text: "" }];
    if (s && typeof s === "object" && typeof (s as { id?: unknown }).id === "string") {
      const o = s as { id: string; text?: unknown };
      return [{ id: o.id, label: sourceLabel(o.id, locale), text: typeof o.text === "string" ? o.text : "" }];
    }
    return [];
  });
}

/** "No context available for …" for the requested sources that came back empty. */
export function noContextText(sources: ContextSource[], locale: Locale = "en"): string | null {
  const empty = sources.filter((s) => !s.text.trim()).map((s) => s.label);
  if (!empty.length) return null;
  if (empty.length === 1) return tf(locale, "hdet.no_context_1", { a: empty[0] });
  if (empty.length === 2) return tf(locale, "hdet.no_context_2", { a: empty[0], b: empty[1] });
  return tf(locale, "hdet.no_context_n", { list: empty.slice(0, -1).join(", "), last: empty[empty.length - 1] });
}

export interface SensitiveRule {
  pattern: string;
  pattern_type: string;
  action: string;
}

export function sensitiveRuleFor(appName: string): SensitiveRule {
  const name = appName.replace(/\.(exe|app)$/i, "");
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return { pattern: `(?i)^${escaped}(\\.exe)?$`, pattern_type: "ProcessName", action: "ForceLocal" };
}

/** The note "Save as note" creates from a transcript. */
export function noteFromTranscript(transcript: string, id: string, now: Date): Entry {
  const first = transcript.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== "") ?? "";
  const stamp = now.toISOString();
  return {
    id,
    entry_type: "note",
    created_at: stamp,
    updated_at: stamp,
    sync_status: "pending",
    title: first ? first.slice(0, 120) : "From dictation",
    content: transcript,
    attachments: [],
    tags: [],
    color: null,
    is_pinned: false,
    priority: null,
    due_date: null,
    subtasks: null,
    is_completed: null,
    reminder_at: null,
    rrule: null,
    archived_at: null,
    deleted_at: null,
    note_order: 0,
  };
}

// ---- export ----

export interface ExportFacts {
  when: string;
  engines: string[];
  profile: string | null;
  features: string[];
  segments: Segment[];
  words: number;
  language: string;
  paceWpm: number | null;
  recordingMs: number | null;
  targetApp: string;
  /** The heard text as the detail view shows it, null when it shows none. */
  heard: string | null;
  heardHint: string;
  heardPieces: string[];
  heardWords: TimedWord[];
  steps: string[];
  /** Sources that brought text; the empty ones are named by `contextMissing`. */
  context: { label: string; text: string }[];
  contextMissing: string | null;
  transcript: string;
  transcriptSubtitle: string | null;
  /** Base64 WAV, "" when audio was not asked for, null when it could not be read. */
  audio: string | null | "";
}

export const NO_AUDIO_TEXT = "Audio was not kept for this take.";

function engineLabel(provider: string, model: string | undefined, locale: Locale): string {
  const p = provider ? provider[0].toUpperCase() + provider.slice(1) : t(locale, "hdet.unknown");
  return model ? `${p} ${model}` : p;
}

/** The speech engine and, when one polished the text, the language model. */
export function entryEngines(entry: Entry, timing: PipelineTiming | null, locale: Locale = "en"): string[] {
  return [
    `STT · ${engineLabel(timing?.stt.provider ?? entry.stt_provider ?? "", timing?.stt.model, locale)}`,
    ...(timing?.llm?.provider ? [`AI · ${engineLabel(timing.llm.provider, timing.llm.model, locale)}`] : []),
  ];
}

export function entryFeatures(
  entry: Entry,
  timing: PipelineTiming | null,
  sources: ContextSource[],
  locale: Locale = "en",
): string[] {
  return entryFeatureIds(entry, timing, sources).map((id) => t(locale, `hdet.f_${id}`));
}

/** The marks of an entry by id: polish, clean, context, auto, check. */
export function entryFeatureIds(entry: Entry, timing: PipelineTiming | null, sources: ContextSource[]): string[] {
  return [
    entry.improve_active ? "polish" : "",
    timing?.polish === "passthrough" ? "clean" : "",
    sources.length ? "context" : "",
    entry.auto_activated ? "auto" : "",
    entry.fidelity_flag ? "check" : "",
  ].filter(Boolean);
}

/** The heard section's title on the detail view. */
export function heardTitle(mode: string | null | undefined, locale: Locale = "en"): string {
  if (mode === "voice_edit") return t(locale, "hdet.h_edit");
  return t(locale, isCommandMode(mode) ? "hdet.h_command" : "hdet.h_heard");
}

/** Whether the detail view shows what the engine heard. */
export function showsHeard(entry: Pick<Entry, "session_mode" | "stt_replies" | "raw_stt">): boolean {
  return entry.session_mode !== "capture" && heardText(entry).trim() !== "";
}

/** Everything the two export documents hold, from one history entry. */
export function exportFacts(entry: Entry, when: string, audio: string | null | "", locale?: string): ExportFacts {
  const timing = parseTiming(entry.pipeline_timing);
  const command = isCommandMode(entry.session_mode);
  const heard = heardText(entry);
  const sources = contextSources(entry.context_sources);
  const words = wordCount(entry);
  const shown = showsHeard(entry);
  return {
    when,
    engines: entryEngines(entry, timing),
    profile: entry.active_mode_name?.trim() ? entry.active_mode_name : null,
    features: entryFeatures(entry, timing, sources),
    segments: latencySegments(timing, entry.stt_latency_ms, command),
    words,
    language: languageLabel(entry.dictation_language, locale),
    paceWpm: speakingPace(words, entry.duration_ms),
    recordingMs: entry.duration_ms && entry.duration_ms > 0 ? Math.round(entry.duration_ms) : null,
    targetApp: entry.target_app_name || entry.target_app || "",
    heard: shown ? heard : null,
    heardHint: shown && entry.session_mode === "voice_edit" ? "Edit instruction" : shown && command ? "Spoken command" : "",
    heardPieces: shown ? sttPieces(entry) : [],
    heardWords: shown ? parseWords(entry.stt_words) : [],
    steps: [...(command ? [] : polishExplanation(timing)), ...(entry.fidelity_flag ? [FIDELITY_TEXT] : [])],
    context: sources.filter((s) => s.text.trim()).map((s) => ({ label: s.label, text: s.text })),
    contextMissing: noContextText(sources),
    transcript: entry.content,
    transcriptSubtitle: transcriptSubtitle(entry.session_mode, timing, heard, entry.content),
    audio,
  };
}

/** Seconds with one decimal and "s". */
export const formatSeconds = (ms: number) => `${(ms / 1000).toFixed(1)}s`;

/** A fenced block one backquote longer than the longest run inside, so no line of the text closes it. */
export function fenced(text: string): string[] {
  const body = text.replace(/\r\n/g, "\n");
  const longest = Math.max(0, ...(body.match(/`+/g) ?? []).map((run) => run.length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  return [fence, body, fence];
}

export function exportMarkdown(f: ExportFacts, locale?: string): string {
  const count = (n: number) => n.toLocaleString(locale);
  const total = segmentsTotal(f.segments);
  const lines = ["# Orvel history", "", `- **When:** ${f.when}`];
  if (f.engines.length) lines.push(`- **Speech engine:** ${f.engines.join(", ")}`);
  if (f.profile !== null) lines.push(`- **Profile:** ${f.profile}`);
  if (f.features.length) lines.push(`- **Features:** ${f.features.join(", ")}`);
  lines.push("");
  if (f.segments.length) {
    lines.push("## Latency", "");
    for (const s of f.segments) lines.push(`- ${s.label}: ${formatDuration(s.ms)} (${count(Math.round(s.ms))} ms)`);
    lines.push(`- **Total:** ${formatDuration(total)}`, "");
  }
  lines.push("## Session", "", `- **Words:** ${count(f.words)} (${f.language})`);
  if (f.paceWpm !== null) lines.push(`- **Speaking pace:** ~${f.paceWpm}`);
  lines.push(
    `- **Recording length:** ${f.recordingMs === null ? "—" : formatSeconds(f.recordingMs)}`,
    `- **Target app:** ${f.targetApp || "—"}`,
    "",
  );
  if (f.heard !== null) lines.push(f.heardHint ? `## Heard (${f.heardHint})` : "## Heard", "", ...fenced(f.heard), "");
  if (f.steps.length) lines.push("## What happened", "", ...f.steps.map((s) => `- ${s}`), "");
  if (f.context.length || f.contextMissing) {
    lines.push("## Context", "");
    for (const c of f.context) lines.push(`### ${c.label}`, "", ...fenced(c.text), "");
    if (f.contextMissing) lines.push(f.contextMissing, "");
  }
  lines.push("## Transcript", "");
  if (f.transcriptSubtitle) lines.push(`_${f.transcriptSubtitle}_`, "");
  lines.push(...fenced(f.transcript), "");
  if (f.audio) lines.push("## Audio", "", "WAV as base64:", "", ...fenced(f.audio), "");
  else if (f.audio === null) lines.push("## Audio", "", NO_AUDIO_TEXT, "");
  return lines.join("\n");
}

export function exportJson(f: ExportFacts): string {
  const total = segmentsTotal(f.segments);
  const out: Record<string, unknown> = {
    when: f.when,
    engines: f.engines,
    profile: f.profile,
    features: f.features,
    latency: f.segments.map((s) => ({ label: s.label, ms: Math.round(s.ms), display: formatDuration(s.ms) })),
    latency_total_ms: Math.round(total),
    latency_total: formatDuration(total),
    words: f.words,
    language: f.language,
    speaking_pace_wpm: f.paceWpm,
    recording_length_ms: f.recordingMs,
    recording_length: f.recordingMs === null ? null : formatSeconds(f.recordingMs),
    target_app: f.targetApp || null,
    heard: f.heard ?? "",
    heard_hint: f.heardHint,
    pipeline_steps: f.steps,
    context: f.context.map((c) => ({ label: c.label, text: c.text })),
    context_missing: f.contextMissing,
    transcript: f.transcript,
    transcript_subtitle: f.transcriptSubtitle,
  };
  if (f.audio) out.audio_wav_base64 = f.audio;
  if (f.audio === null) out.audio_note = NO_AUDIO_TEXT;
  if (f.heardPieces.length) out.heard_pieces = f.heardPieces;
  if (f.heardWords.length) out.heard_words = f.heardWords;
  return JSON.stringify(out, null, 2) + "\n";
}

export function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
