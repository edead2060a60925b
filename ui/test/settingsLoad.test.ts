import { describe, expect, it } from "vitest";
import { loadWithRetries, SETTINGS_RETRY_DELAYS_MS } from "../src/lib/settingsLoad";
import { settingsChangesSaved, updateSettings } from "../src/lib/api/settings";
import { installShell, settle } from "./fakeShell";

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

describe("settings changes", () => {
  // A shell whose settings answer only after a few turns, as the real bridge
  // does, so two changes asked for together would overlap without a queue.
  function slowStore() {
    let stored: Record<string, unknown> = { a: 0, b: 0 };
    const later = async <T>(value: () => T): Promise<T> => {
      await settle(5);
      return value();
    };
    const shell = installShell({
      get_settings: () => later(() => structuredClone(stored)),
      save_settings: (args) =>
        later(() => {
          stored = structuredClone(args.newConfig as Record<string, unknown>);
          return null;
        }),
    });
    return { shell, stored: () => stored };
  }

  it("two changes asked for at once both stay saved", async () => {
    const { shell, stored } = slowStore();
    try {
      const first = updateSettings((r) => ((r as unknown as { a: number }).a = 1));
      const second = updateSettings((r) => ((r as unknown as { b: number }).b = 2));
      await Promise.all([first, second]);
      expect(stored()).toEqual({ a: 1, b: 2 });
    } finally {
      shell.remove();
    }
  });

  it("a change that fails lets the next one run, and the wait for all of them ends", async () => {
    const { shell, stored } = slowStore();
    try {
      const failing = updateSettings(() => {
        throw new Error("bad change");
      });
      const next = updateSettings((r) => ((r as unknown as { b: number }).b = 3));
      await expect(failing).rejects.toThrow("bad change");
      await next;
      await settingsChangesSaved();
      expect(stored()).toEqual({ a: 0, b: 3 });
    } finally {
      shell.remove();
    }
  });
});
