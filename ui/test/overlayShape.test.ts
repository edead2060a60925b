import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { watchShape } from "../src/overlay/shape";

// Observers as a browser has them: a new observation reports the part's size
// once at the next frame, and a part whose size stays reports nothing more.
class FrameResizeObserver {
  private readonly fresh = new Set<object>();
  constructor(private readonly callback: () => void) {}
  observe(el: object) {
    this.fresh.add(el);
    setTimeout(() => {
      if (this.fresh.delete(el)) this.callback();
    }, 16);
  }
  unobserve(el: object) {
    this.fresh.delete(el);
  }
  disconnect() {
    this.fresh.clear();
  }
}

class QuietMutationObserver {
  observe() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}

function part() {
  const style = { getPropertyValue: () => "", getPropertyPriority: () => "", setProperty: () => {}, removeProperty: () => {} };
  return {
    style,
    offsetWidth: 34,
    parentElement: null,
    getBoundingClientRect: () => ({ left: 10, top: 10, width: 34, height: 34, right: 44, bottom: 44 }),
  };
}

let measured = 0;
beforeEach(() => {
  vi.useFakeTimers();
  measured = 0;
  const dot = part();
  vi.stubGlobal("ResizeObserver", FrameResizeObserver);
  vi.stubGlobal("MutationObserver", QuietMutationObserver);
  vi.stubGlobal("window", { setTimeout, addEventListener: () => {}, removeEventListener: () => {} });
  vi.stubGlobal("getComputedStyle", () => ({ visibility: "visible", borderTopLeftRadius: "17px" }));
  vi.stubGlobal("document", {
    body: {},
    querySelectorAll: () => {
      measured++;
      return [dot];
    },
    addEventListener: () => {},
    removeEventListener: () => {},
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

it("a still overlay is measured a few times and then left alone", () => {
  const root = { getBoundingClientRect: () => ({ left: 0, top: 0, width: 408, height: 208 }), parentElement: null };
  const reports: unknown[] = [];
  const stop = watchShape(root as unknown as HTMLElement, (boxes) => reports.push(boxes));
  vi.advanceTimersByTime(2000);
  stop();
  expect(reports).toHaveLength(1);
  // Two seconds at sixty frames would be 120 measures.
  expect(measured).toBeLessThanOrEqual(3);
});
