import { describe, expect, it } from "vitest";
import { loadWithRetries, SETTINGS_RETRY_DELAYS_MS } from "../src/lib/settingsLoad";

function recorder() {
  const waits: number[] = [];
  return { waits, sleep: async (ms: number) => void waits.push(ms) };
}

describe("settings load with retries", () => {
  it("waits 0, 400, 800, 1200 and 1600 ms before the five attempts, then gives up", async () => {
    const { waits, sleep } = recorder();
    let calls = 0;
    const r = await loadWithRetries(async () => {
      calls++;
      throw "config locked";
    }, sleep);
    expect(calls).toBe(5);
    expect(waits).toEqual([400, 800, 1200, 1600]);
    expect(SETTINGS_RETRY_DELAYS_MS).toEqual([0, 400, 800, 1200, 1600]);
    expect(r).toEqual({ ok: false, error: "config locked" });
  });

  it("stops at the first success", async () => {
    const { waits, sleep } = recorder();
    let calls = 0;
    const r = await loadWithRetries(async () => {
      if (++calls < 3) throw "not yet";
      return { onboarding_complete: true };
    }, sleep);
    expect(r).toEqual({ ok: true, value: { onboarding_complete: true } });
    expect(calls).toBe(3);
    expect(waits).toEqual([400, 800]);
  });

  it("does not call again once the page was left", async () => {
    let left = false;
    let calls = 0;
    const r = await loadWithRetries(
      async () => {
        calls++;
        left = true;
        throw "down";
      },
      async () => {},
      undefined,
      () => left,
    );
    expect(calls).toBe(1);
    expect(r.ok).toBe(false);
  });
});
