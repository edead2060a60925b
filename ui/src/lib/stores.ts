// Front-end state several pages share, held in memory for the running page.
import { writable, type Readable } from "svelte/store";
import { IDLE_STATE, nextLiveState, type LiveDictationState } from "./liveState";

// The settings record, platform and navigation live in state/.

const RECORDING_TICK_MS = 400;

/** The live dictation state with its recording-duration timer. */
export function createLiveDictation(now: () => number = Date.now) {
  const store = writable<LiveDictationState>({ ...IDLE_STATE });
  let current: LiveDictationState = { ...IDLE_STATE };
  let timer: ReturnType<typeof setInterval> | null = null;
  let recordingStartedAt = 0;
  let held = false;
  const publish = () => {
    if (!held) store.set(current);
  };

  const stopTimer = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  function apply(record: unknown): void {
    const next = nextLiveState(current, record);
    if (!next) return;
    if (next.phase === "recording") {
      if (current.phase !== "recording" || timer === null) {
        stopTimer();
        recordingStartedAt = now();
        timer = setInterval(() => {
          current = { ...current, recordingSecs: Math.floor((now() - recordingStartedAt) / 1000) };
          publish();
        }, RECORDING_TICK_MS);
      }
    } else {
      stopTimer();
    }
    current = next;
    publish();
  }

  /** While held, the state is kept up to date but told to no one; letting go tells the latest. */
  function hold(on: boolean): void {
    held = on;
    if (!on) store.set(current);
  }

  return {
    subscribe: store.subscribe as Readable<LiveDictationState>["subscribe"],
    apply,
    hold,
    stop: stopTimer,
  };
}

export const liveDictation = createLiveDictation();
