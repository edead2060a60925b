import { describe, expect, it } from "vitest";
import { PAGE_IDS, trayPage } from "../src/main/pages";
import {
  aiWarningTarget,
  fixButtonLabel,
  fixRoute,
  healthFixNavigation,
  speechWarningTarget,
} from "../src/main/routing";

const settings = (tab: string, section: string) => ({ page: "settings", target: { tab, section } });

describe("fix codes", () => {
  it.each([
    ["local_model_missing", settings("connections", "ai_stt")],
    ["local_runtime_missing", settings("connections", "ai_stt")],
    ["sensitive_no_local", settings("connections", "ai_stt")],
    ["cloud_key_missing", settings("connections", "model_library")],
    ["no_input_device", settings("dictation", "dictation_microphone")],
    ["microphone_denied", settings("dictation", "dictation_microphone")],
    ["permissions_voice", settings("dictation", "dictation_microphone")],
    ["permissions_notifications", settings("general", "general_notifications")],
    ["no_provider", { page: "dictation-mode-detail", modeId: "m1" }],
    ["unknown_provider", { page: "dictation-mode-detail", modeId: "m1" }],
    ["dictation_off", null],
    ["no_such_code", null],
    ["toString", null],
  ])("%s routes to its page", (code, expected) => {
    expect(healthFixNavigation({ code, mode_id: "m1" })).toEqual(expected);
  });

  it("a mode-level code without a mode id goes nowhere", () => {
    expect(healthFixNavigation({ code: "no_provider", mode_id: "" })).toBeNull();
    expect(healthFixNavigation({ code: "unknown_provider" })).toBeNull();
  });

  it("ignores payloads of the wrong shape", () => {
    for (const p of [null, "cloud_key_missing", 42, [], { code: 7 }]) expect(healthFixNavigation(p)).toBeNull();
  });

  it("labels the fix button", () => {
    expect(fixButtonLabel("dictation_off")).toBe("Turn on");
    expect(fixButtonLabel("cloud_key_missing")).toBe("Fix");
    expect(fixRoute("cloud_key_missing")).toMatchObject({ label: "API keys" });
    expect(fixRoute("local_model_missing")).toMatchObject({ label: "Local providers" });
    expect(fixRoute("permissions_notifications")).toMatchObject({ label: "Notifications" });
  });
});

describe("warnings routed by their text", () => {
  it.each([
    ["Set voice recognition on this mode (local engines)", null],
    ["Set an AI model on this mode", null],
    ["Unknown speech provider: foo", null],
    ["Whisper is not installed", "ai_stt"],
    ["Open Local Providers to download it", "ai_stt"],
    ["Install the runtime first", "ai_stt"],
    ["Add an API key in AI & Models", "model_library"],
    ["AI commands need an AI model", "model_library"],
    ["Something else", null],
  ])("%s", (message, section) => {
    const target = aiWarningTarget(message);
    expect(target?.section ?? null).toBe(section);
  });

  it("speech warnings go by code first, mode-level codes stay on the card", () => {
    expect(speechWarningTarget("cloud_key_missing", "local model")).toEqual({ tab: "connections", section: "model_library" });
    expect(speechWarningTarget("no_provider", "api key")).toBeNull();
    expect(speechWarningTarget(null, "the local model is missing")).toEqual({ tab: "connections", section: "ai_stt" });
  });
});

describe("tray navigation", () => {
  it("opens only the pages another window may ask for", () => {
    for (const id of ["settings", "history", "dictionary", "snippets", "dictation", "dictation-mode-detail", "commands", "pill", "account"])
      expect(trayPage(id)).toBe(id);
    for (const id of ["notes", "home", "tasks", "nowhere", 3, null]) expect(trayPage(id)).toBeNull();
  });

  it("knows every page id of the frame", () => {
    expect(PAGE_IDS).toHaveLength(16);
    expect(PAGE_IDS[0]).toBe("home");
  });
});
