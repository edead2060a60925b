// Dictation controls of the main window.
import { invoke } from "../bridge";

export const uiToggleDictation = () => invoke<unknown>("ui_toggle_dictation");
export const cancelTranscription = () => invoke<unknown>("cancel_transcription");
/** Transcribes the last take again (kept after a failed one). */
export const retranscribeLast = () => invoke<unknown>("retranscribe_last");
export const uiHoldEdge = (down: boolean) => invoke<unknown>("ui_hold_edge", { down });
export const openHealthFixInMain = (code: string, modeId: string) =>
  invoke<unknown>("open_health_fix_in_main", { code, modeId });
