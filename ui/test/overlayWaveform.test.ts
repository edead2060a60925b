import { describe, expect, it } from "vitest";
import { BarsPeak, drawProcessing, drawWaveform, FrameRecord } from "../src/overlay/waveform";
import { HISTORY_LENGTH, smoothLevel, type WaveformStyle } from "../src/overlay/logic";

const frame = (style: WaveformStyle, samples: number[], offset: number, peaks = new BarsPeak()) => {
  const f = new FrameRecord();
  drawWaveform(f, 120, 24, { samples, style, color: "#e0762f", offset, peaks });
  return f;
};

describe("overlay frames", () => {
  it("a silent microphone draws the same frame however the animation moves on", () => {
    for (const style of ["Bars", "Line", "Ramp"] as WaveformStyle[]) {
      const peaks = new BarsPeak();
      const silent = Array(HISTORY_LENGTH).fill(0);
      // The bars' caps settle within the first frames; a full history of
      // silence has no idle wave left.
      for (let i = 0; i < 5; i++) frame(style, silent, i * 0.15, peaks);
      expect(frame(style, silent, 1.5, peaks).equals(frame(style, silent, 1.65, peaks)), style).toBe(true);
    }
  });

  it("a level that moves is a new frame", () => {
    const quiet = Array(HISTORY_LENGTH).fill(0.1);
    const louder = [...quiet.slice(1), 0.6];
    for (const style of ["Bars", "Line", "Ramp"] as WaveformStyle[])
      expect(frame(style, quiet, 0).equals(frame(style, louder, 0)), style).toBe(false);
    expect(frame("Bars", quiet, 0).equals(null)).toBe(false);
  });

  it("the smoothed level arrives at silence instead of creeping on", () => {
    let level = 1;
    let frames = 0;
    while (level !== 0 && frames < 1000) {
      level = smoothLevel(level, 0, false);
      frames++;
    }
    expect(level).toBe(0);
    expect(frames).toBeLessThan(60);
  });

  it("painting a record draws exactly what was written down", () => {
    const original = new FrameRecord();
    drawProcessing(original, 90, 20, 0.4, "#6e9483");
    const copy = new FrameRecord();
    original.paint(copy);
    expect(copy.equals(original)).toBe(true);
    const later = new FrameRecord();
    drawProcessing(later, 90, 20, 0.41, "#6e9483");
    expect(later.equals(original)).toBe(false);
  });
});
