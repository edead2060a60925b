import { describe, expect, it } from "vitest";
import { downloadErrorSentence, errorStatus, keyCheckOutcome } from "./userErrors";

describe("key check outcomes", () => {
  it.each([
    [{ value: true }, "ok", ""],
    [{ error: "DNS lookup failed: Could not resolve host: api.groq.com" }, "unreachable", "Couldn't reach Groq. Check your internet connection, then test the key again."],
    [{ error: "connection failed: Failed to connect to 127.0.0.1 port 9: Connection refused" }, "unreachable", "Couldn't reach Groq. Check your internet connection, then test the key again."],
    [{ error: "timed out: Operation timed out after 10000 milliseconds" }, "unreachable", "Couldn't reach Groq. Check your internet connection, then test the key again."],
    [{ error: "API returned 401 Unauthorized" }, "refused", "Groq refused this key. Check that you copied all of it, or create a new key."],
    [{ error: "API returned 403 Forbidden" }, "refused", "Groq refused this key. Check that you copied all of it, or create a new key."],
    [{ error: '401 Unauthorized: {"error":"invalid x-api-key"}' }, "refused", "Groq refused this key. Check that you copied all of it, or create a new key."],
    [{ error: "API returned 429 Too Many Requests" }, "failed", "Groq is getting too many requests right now. Wait a minute, then test the key again."],
    [{ error: "API returned 503 Service Unavailable" }, "failed", "Groq had a problem answering (error 503). Try again in a few minutes."],
    [{ error: "API returned 404 Not Found" }, "failed", "Groq answered the check with error 404. Check the key, then test it again."],
    [{ value: false }, "refused", "Groq didn't accept this key. Check that you copied all of it, then test it again."],
    [{ error: "weird internal thing" }, "failed", "The check of the Groq key didn't finish. Try again in a moment."],
  ])("%j", (reply, kind, text) => {
    expect(keyCheckOutcome("Groq", reply)).toEqual({ kind, text });
  });

  it("reads a status only at the front of the text", () => {
    expect(errorStatus("API returned 401 Unauthorized")).toBe(401);
    expect(errorStatus("http_500")).toBe(500);
    expect(errorStatus("Could not resolve host: 401.example")).toBeNull();
  });
});

describe("download errors", () => {
  it.each([
    ["Could not resolve host: github.com", "Orvel couldn't reach the download server. Check your internet connection, then try again."],
    ["Couldn't connect to server", "Orvel couldn't reach the download server. Check your internet connection, then try again."],
    ["Download failed: 404 Not Found", "The download server doesn't offer this file right now (error 404). Try again later."],
    ["Download failed: 502 Bad Gateway", "The download server had a problem (error 502). Try again in a few minutes."],
    ["Stream error: Transferred a partial file", "The download broke off before it finished. Check your internet connection, then try again."],
    ["SHA-256 mismatch: expected ab, got cd", "The downloaded file was damaged, so Orvel didn't install it. Try the download again."],
    ["No space left on device", "There isn't enough free disk space. Free some space, then try the download again."],
    ["install_runtime_first", "Install the runtime first, then download this model."],
    ["Engine not available on this platform", "This engine doesn't run on this computer. Pick another engine, or a cloud provider."],
    ["some_internal_code: x", "The download didn't finish. Try again, and if it keeps failing, look at Settings → Diagnostics."],
  ])("%j", (raw, text) => expect(downloadErrorSentence(raw)).toBe(text));

  it("never names a host", () => {
    expect(downloadErrorSentence("Failed to connect to github.com port 443 after 3 ms: Couldn't connect to server")).not.toMatch(/github/);
  });
});
