// @vitest-environment jsdom
// The overview while takes are dictated with the main window hidden, as it
// is while the user dictates elsewhere. A hidden window's page never draws,
// and WebKit keeps every animation started there with the elements it ran
// on: the listening bars (a CSS animation each) are made only while the
// window shows, and the tiles and recent list catch up when it shows again.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { liveDictation } from "../src/lib/stores";
import HomePage from "../src/main/pages/home/HomePage.svelte";
import { installShell, settle, type FakeShell } from "./fakeShell";

let visibility: DocumentVisibilityState = "visible";
let shell: FakeShell;
let target: HTMLElement;
let page: ReturnType<typeof mount> | null = null;

function setVisibility(v: DocumentVisibilityState): void {
  visibility = v;
  document.dispatchEvent(new Event("visibilitychange"));
  flushSync();
}

const bars = () => target.querySelectorAll(".listening .bars span").length;
const listening = () => target.querySelector(".listening") !== null;

// One take as the overlay broadcasts it; `during` looks at the page while it records.
async function take(during: () => void): Promise<void> {
  for (const record of [{ kind: "Starting" }, { kind: "Listening" }]) {
    liveDictation.apply(record);
    flushSync();
  }
  for (const level of [0.1, 0.6, 0.3]) {
    liveDictation.apply({ kind: "Recording", level });
    flushSync();
  }
  during();
  for (const record of [{ kind: "Processing", elapsed_secs: 0 }, { kind: "Success" }, { kind: "Dormant" }]) {
    liveDictation.apply(record);
    flushSync();
  }
  await settle();
}

beforeEach(async () => {
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  shell = installShell({
    get_history: () => [],
    get_dashboard_stats: () => null,
    get_stats_summary: () => null,
    get_reminders_due_on: () => [],
  });
  target = document.createElement("div");
  document.body.append(target);
});

afterEach(() => {
  if (page) unmount(page);
  page = null;
  liveDictation.apply({ kind: "Dormant" });
  target.remove();
  shell.remove();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

async function open(): Promise<void> {
  page = mount(HomePage, { target });
  flushSync();
  await settle();
}

describe("the overview and the window's visibility", () => {
  it("shows its listening bars while a take records in a shown window, and drops them with the take", async () => {
    await open();
    await take(() => expect(bars()).toBe(9));
    expect(listening()).toBe(false);
  });

  it("never makes the bars in a hidden window, take after take", async () => {
    visibility = "hidden";
    await open();
    for (let i = 0; i < 3; i++) await take(() => expect(listening()).toBe(false));
    expect(bars()).toBe(0);
  });

  it("makes the bars when the window shows during a take and drops them when it hides again", async () => {
    await open();
    setVisibility("hidden");
    await take(() => {
      expect(listening()).toBe(false);
      setVisibility("visible");
      expect(bars()).toBe(9);
      setVisibility("hidden");
      expect(listening()).toBe(false);
    });
  });

  it("redraws its tiles and list after a take only once the window shows", async () => {
    visibility = "hidden";
    await open();
    const loads = () => shell.named("get_history").length + shell.named("get_dashboard_stats").length;
    const before = loads();
    for (let i = 0; i < 3; i++) {
      await take(() => {});
      shell.emit("transcription-saved", { latency_ms: 300 });
      await settle();
    }
    expect(loads()).toBe(before);
    setVisibility("visible");
    await settle();
    expect(shell.named("get_history").length).toBe(2);
    expect(shell.named("get_dashboard_stats").length).toBe(2);
    // Shown, each saved take is drawn at once.
    shell.emit("transcription-saved", { latency_ms: 300 });
    await settle();
    expect(shell.named("get_history").length).toBe(3);
  });
});
