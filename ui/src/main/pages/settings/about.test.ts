import { describe, expect, it } from "vitest";
import { channelOf, pendingState, progressPercent, readCheck, stateText } from "./about";

describe("update checks", () => {
  it("reads a version text, an object with a version, and anything else as up to date", () => {
    expect(readCheck("1.2.0")).toEqual({ kind: "available", version: "1.2.0", notes: "" });
    expect(readCheck({ version: "1.2.0", notes: "  Faster.\n ", store_managed: false })).toEqual({
      kind: "available",
      version: "1.2.0",
      notes: "Faster.",
    });
    for (const reply of ["", "   ", null, undefined, 42, {}, { version: "" }]) expect(readCheck(reply)).toEqual({ kind: "up_to_date" });
    expect(stateText(readCheck(""))).toBe("Up to date");
    expect(stateText(readCheck("2.0.0"))).toBe("Update 2.0.0 available!");
  });

  it("shows a pending update from the settings", () => {
    expect(pendingState("1.3.0")).toEqual({ kind: "available", version: "1.3.0", notes: "" });
    expect(pendingState("")).toBeNull();
    expect(pendingState(null)).toBeNull();
  });

  it("takes the rounded percent from the third element of the progress event", () => {
    expect(progressPercent([1024, 4096, 25.4])).toBe(25);
    expect(progressPercent([1024, null, null])).toBeNull();
    expect(progressPercent({ percent: 3 })).toBeUndefined();
    expect(stateText({ kind: "downloading", percent: 25 })).toBe("Downloading & installing… 25%");
    // French writes the percent its own way ("25 %", with a no-break space).
    expect(stateText({ kind: "downloading", percent: 25 }, "fr").replace(/\s/g, " ")).toBe("Téléchargement et installation… 25 %");
    expect(stateText(readCheck("2.0.0"), "ar")).toBe("التحديث 2.0.0 متاح!");
  });

  it("reads the channel", () => {
    expect(channelOf("beta")).toBe("beta");
    expect(channelOf("nightly")).toBe("stable");
  });
});
