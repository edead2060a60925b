// The settings load at start-up: a few attempts with growing waits, because
// the native side may still be opening the configuration when the page mounts.

export const SETTINGS_RETRY_DELAYS_MS = [0, 400, 800, 1200, 1600] as const;

export type Attempted<T> = { ok: true; value: T } | { ok: false; error: unknown };

export async function loadWithRetries<T>(
  load: () => Promise<T>,
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((r) => setTimeout(r, ms)),
  delays: readonly number[] = SETTINGS_RETRY_DELAYS_MS,
  cancelled: () => boolean = () => false,
): Promise<Attempted<T>> {
  let error: unknown = null;
  for (const delay of delays) {
    if (delay > 0) await sleep(delay);
    if (cancelled()) return { ok: false, error: "cancelled" };
    try {
      return { ok: true, value: await load() };
    } catch (e) {
      error = e;
    }
  }
  return { ok: false, error };
}
