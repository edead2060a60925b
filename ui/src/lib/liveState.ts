// The live dictation state the main window derives from the overlay's
// "overlay-state-broadcast" records.

export type LivePhase =
  | "idle"
  | "listening"
  | "starting"
  | "recording"
  | "processing"
  | "clipboard_fallback"
  | "error"
  | "status"
  | "cancelling";

export interface LiveDictationState {
  phase: LivePhase;
  level: number;
  isCommand: boolean;
  isVoiceEdit: boolean;
  elapsedSecs: number;
  expectedSecs: number;
  attempt: number;
  processingMessage: string | null;
  errorMessage: string | null;
  /** What a "NeedsFix" asks for, as its code, so that each window words it in its language. */
  fixCode: string | null;
  statusMessage: string | null;
  /** The part of the status message shown highlighted (a mode or language name). */
  statusHighlight: string | null;
  recordingSecs: number;
}

export const IDLE_STATE: LiveDictationState = {
  phase: "idle",
  level: 0,
  isCommand: false,
  isVoiceEdit: false,
  elapsedSecs: 0,
  expectedSecs: 120,
  attempt: 1,
  processingMessage: null,
  errorMessage: null,
  fixCode: null,
  statusMessage: null,
  statusHighlight: null,
  recordingSecs: 0,
};

type Rec = Record<string, unknown>;

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const bool = (v: unknown) => v === true;
const text = (v: unknown) => (typeof v === "string" ? v : null);

/**
 * The next state for one record; null when the record is not one the frame
 * knows (so the caller keeps what it had).
 */
export function nextLiveState(prev: LiveDictationState, record: unknown): LiveDictationState | null {
  if (!record || typeof record !== "object") return null;
  const r = record as Rec;
  switch (r.kind) {
    case "Hidden":
    case "Dormant":
    case "Success":
    case "ShortPress":
    case "SensitiveAppPeek":
      return { ...IDLE_STATE };
    case "Listening":
      return { ...IDLE_STATE, phase: "listening" };
    case "Starting":
      return { ...IDLE_STATE, phase: "starting" };
    case "Recording":
      return {
        ...IDLE_STATE,
        phase: "recording",
        level: Math.min(1, Math.max(0, num(r.level, 0))),
        isCommand: bool(r.is_command),
        isVoiceEdit: bool(r.is_voice_edit),
        // The duration keeps counting across Recording updates.
        recordingSecs: prev.phase === "recording" ? prev.recordingSecs : 0,
      };
    case "Processing":
      return {
        ...IDLE_STATE,
        phase: "processing",
        isVoiceEdit: bool(r.is_voice_edit),
        elapsedSecs: num(r.elapsed_secs, 0),
        expectedSecs: num(r.expected_secs, 120),
        attempt: num(r.attempt, 1),
        processingMessage: text(r.message),
      };
    case "ClipboardFallback": {
      const app = text(r.target_app_label);
      return {
        ...IDLE_STATE,
        phase: "clipboard_fallback",
        statusMessage: app ? `Copied — paste in ${app}` : "Copied to clipboard — paste manually",
      };
    }
    case "Error":
      return { ...IDLE_STATE, phase: "error", errorMessage: text(r.message) || "Error" };
    case "NeedsFix":
      return { ...IDLE_STATE, phase: "error", errorMessage: text(r.message) || "Needs a fix", fixCode: text(r.code) };
    case "Status":
      return { ...IDLE_STATE, phase: "status", statusMessage: text(r.message), statusHighlight: text(r.highlight) };
    case "Cancelling":
      return { ...IDLE_STATE, phase: "cancelling" };
    default:
      return null;
  }
}
