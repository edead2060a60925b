import { describe, expect, it } from "vitest";
import { t } from "../src/lib/i18n";
import {
  avatarFileProblem,
  bucketDetail,
  centredSquare,
  checkDisplayName,
  credentialCheckText,
  hasAccountToken,
  restoreOfferDue,
  selectedBuckets,
  signInErrorText,
  syncShownState,
} from "../src/main/pages/account/logic";
import { codeLengths, encodeWebp, isWebp } from "../src/main/pages/account/webp";
import {
  applyEngine,
  applyShortcuts,
  microphoneAcceptable,
  readyEngine,
  removeLanguage,
  welcomeBlock,
  withTimeout,
  keyLinkText,
} from "../src/main/onboarding/logic";

describe("account page logic", () => {
  it.each([
    ["rate_limited", "Too many attempts. Try again in a minute."],
    ["code_used", "The sign-in link expired. Start sign-in again."],
    ["no_pending_sign_in", "Sign-in verification failed. Start sign-in again."],
    ["open_browser_failed: no xdg-open", "The browser could not open. Try again in a moment."],
    ["network_error: refused", "Network error. Check your connection and try again."],
    ["DNS lookup failed: Could not resolve host: accounts.internal", "Network error. Check your connection and try again."],
    ["http_503", "The Orvel account service isn't answering right now. Try again in a few minutes."],
    ["http_404", "The account service turned this down (error 404). Sign in again, then try once more."],
    ["parse_failed: expected value at line 1", "The account service sent an answer Orvel couldn't read. Try again in a few minutes."],
    ["not_signed_in", "You're signed out. Sign in again."],
    ["The display name is too long.", "The display name is too long."],
    // An internal text is never shown as it is.
    ["something_else: detail", "That didn't work. Try again in a moment."],
  ])("words %j", (error, text) => expect(signInErrorText(error)).toBe(text));

  it("falls back to the sign-in sentence where a sign-in failed", () => {
    expect(signInErrorText("unexpected_code", "Sign-in failed. Please try again.")).toBe("Sign-in failed. Please try again.");
  });

  it("refuses a display name of 81 characters and clears an empty one", () => {
    expect(checkDisplayName("a".repeat(81))).toEqual({ ok: false, error: "Display name must be 80 characters or fewer." });
    expect(checkDisplayName(` ${"a".repeat(80)} `)).toEqual({ ok: true, name: "a".repeat(80) });
    expect(checkDisplayName("   ")).toEqual({ ok: true, name: null });
  });

  it("checks the avatar file before decoding", () => {
    expect(avatarFileProblem("image/png", 3 * 1024 * 1024)).toBe("Choose an image smaller than 2 MB.");
    expect(avatarFileProblem("image/png", 1.5 * 1024 * 1024)).toBeNull();
    expect(avatarFileProblem("image/gif", 10)).toBe("Choose a JPEG, PNG, or WebP image.");
    expect(centredSquare(300, 200)).toEqual({ x: 50, y: 0, side: 200 });
  });

  it("shows the sync state", () => {
    expect(syncShownState(null)).toBe("Off");
    expect(syncShownState({ enabled: true, syncing: false, error: "x", lastSyncAt: null })).toBe("Needs attention");
    expect(syncShownState({ enabled: true, syncing: false, error: null, lastSyncAt: null, paused: true })).toBe("Paused");
  });

  it("sends exactly the selected buckets in order", () => {
    expect(selectedBuckets(new Set(["entries", "dictionary"]))).toEqual(["dictionary", "entries"]);
    expect(bucketDetail("modes", { count: 6, preview: ["a", "b", "c", "d", "e"] })).toBe("a, b, c, d");
    expect(bucketDetail("provider_keys", { present: true })).toBe("Saved keys present");
    expect(bucketDetail("dictionary", { count: 1 })).toBe("1 item");
  });

  it("offers a restore only to a signed-in user with no decision", () => {
    expect(restoreOfferDue({ account_email: "a@b.c" })).toBe(true);
    expect(restoreOfferDue({ account_email: "a@b.c", sync_restore_decision: "fresh" })).toBe(false);
    expect(restoreOfferDue({ account_email: "" })).toBe(false);
  });
});

describe("the account service credential", () => {
  it("is stored when the window's record holds its masked form", () => {
    expect(hasAccountToken({ account_token: "••••••••" } as never)).toBe(true);
    for (const token of [null, undefined, "", "  "]) expect(hasAccountToken({ account_token: token } as never)).toBe(false);
    expect(hasAccountToken(null)).toBe(false);
  });

  it.each([
    [{ summary: { has_data: false } }, true, "The account service accepted this credential. Nothing is synced to this account yet."],
    [
      { summary: { has_data: true, buckets: { modes: { count: 2 }, dictionary: { count: 12 }, provider_keys: { present: true }, entries: { count: 0 } } } },
      true,
      "The account service accepted this credential. The account holds Dictation modes (2), Dictionary (12), API keys.",
    ],
    [{ summary: { has_data: true, buckets: {} } }, true, "The account service accepted this credential. The account holds synced data."],
    [{ error: "missing_account_token" }, false, "No credential is stored yet. Paste it above and save."],
    [{ error: "summary_401 Unauthorized: {\"error\":\"unauthorized\"}" }, false, "The account service did not accept this credential."],
    [{ error: "summary_403 Forbidden: " }, false, "The account service did not accept this credential."],
    [{ error: "summary_503 Service Unavailable: down" }, false, "The account service answered with an error (503 Service Unavailable)."],
    [{ error: "insecure_account_service_url" }, false, "The account service address is not https, so the credential is not sent."],
    [{ error: "Couldn't connect to server" }, false, "The account service could not be reached: Couldn't connect to server"],
  ])("words the check's answer %#", (result, ok, text) => {
    expect(credentialCheckText(result as never)).toEqual({ ok, text });
  });
});

describe("the page's WebP encoder", () => {
  it("limits code lengths", () => {
    const counts = Array.from({ length: 40 }, (_, i) => 2 ** Math.min(i, 30));
    expect(Math.max(...codeLengths(counts, 15))).toBeLessThanOrEqual(15);
  });

  it("writes a RIFF WebP that shrinks with the quality", () => {
    const side = 64;
    const px = new Uint8ClampedArray(side * side * 4);
    let seed = 7;
    for (let i = 0; i < px.length; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      px[i] = i % 4 === 3 ? 255 : seed & 0xff;
    }
    const high = encodeWebp(px, side, side, 0.88);
    const low = encodeWebp(px, side, side, 0.16);
    expect(isWebp(high)).toBe(true);
    expect(String.fromCharCode(...high.subarray(12, 16))).toBe("VP8L");
    expect(low.length).toBeLessThan(high.length);
  });
});

describe("onboarding logic", () => {
  it("holds Continue on Welcome until the agreements are ticked, even when signed in", () => {
    expect(t("en", welcomeBlock({ betaKnown: true, agreed: false, signInPending: false }) ?? "")).toBe("Tick the agreements to continue.");
    expect(welcomeBlock({ betaKnown: false, agreed: true, signInPending: false })).not.toBeNull();
    expect(welcomeBlock({ betaKnown: true, agreed: true, signInPending: false })).toBeNull();
  });

  it.each([
    ["Groq", "Get a Groq key →"],
    ["OpenAI", "Get an OpenAI key →"],
    ["Anthropic", "Get an Anthropic key →"],
    ["OpenRouter", "Get an OpenRouter key →"],
    ["xAI", "Get an xAI key →"],
    ["Google AI Studio", "Get a Google AI Studio key →"],
  ])("the key link for %s reads %s", (name, text) => expect(keyLinkText(name)).toBe(text));

  it("keeps the last language and stores English for an empty list", () => {
    expect(removeLanguage(["fr"], "fr")).toEqual(["fr"]);
    const r = { modes: [{ id: "default", name: "Base" }] } as never;
    applyShortcuts(r, "Ctrl+Alt+Space", "", []);
    expect(r).toMatchObject({ hotkey: "Ctrl+Alt+Space", toggle_dictation_hotkey: null, languages: ["en"], modes: [{ languages: ["en"] }] });
  });

  it("writes the engine into the record and the default mode", () => {
    const r = { voice_model: { provider: "groq", model_id: "x" }, modes: [{ id: "default", name: "Base" }], stt_config: { keep: 1 } } as never;
    applyEngine(r, "local", "sensevoice");
    expect(r).toMatchObject({
      voice_model: { provider: "local", model_id: "sensevoice" },
      modes: [{ voice_model: { provider: "local", model_id: "sensevoice" } }],
      stt_config: { keep: 1, provider: "local", mode: "Local", local_model: "sensevoice" },
    });
    applyEngine(r, "openai");
    expect(r).toMatchObject({ voice_model: { provider: "openai", model_id: "gpt-transcribe" }, stt_config: { mode: "Hybrid", local_model: "sensevoice" } });
  });

  it("finds a ready engine", () => {
    const facts = { speechProviders: ["groq", "openai"], keys: { openai: "sk" }, installedModels: ["sensevoice"] };
    expect(readyEngine({ voice_model: { provider: "groq" } }, facts).engine).toEqual({ provider: "openai" });
    expect(readyEngine({ voice_model: { provider: "groq" } }, { ...facts, keys: {} }).engine).toEqual({ provider: "local", model: "sensevoice" });
    expect(readyEngine({}, { ...facts, keys: {}, installedModels: [] }).engine).toBeNull();
  });

  it("lets Access go on when the check failed, and not before it answered", () => {
    expect(microphoneAcceptable(null, true, "linux", false)).toBe(true);
    expect(microphoneAcceptable(null, false, "linux", false)).toBe(false);
    expect(microphoneAcceptable({ permission_status: { microphone: { state: "granted", actionable: false, message: "" } } }, false, "linux", false)).toBe(true);
  });

  it("names the wait that timed out", async () => {
    await expect(withTimeout(new Promise(() => {}), 10, "shortcuts save")).rejects.toThrow("shortcuts save timed out after 10ms");
  });
});
