import { describe, expect, it } from "vitest";
import {
  applyPreset,
  deviceOptions,
  FILTER_SLIDERS,
  meterFraction,
  micTestError,
  sliderValue,
  type AudioFilter,
} from "./voiceInput";

const LIGHT: AudioFilter = {
  enabled: true,
  preset: "Light",
  highpass_cutoff_hz: 80,
  noise_gate_threshold_db: -45,
  compressor_ratio: 3,
  compressor_threshold_db: -18,
  normalize_target_db: -6,
};

describe("microphone choices", () => {
  const devices = [
    { id: "alsa_input.usb", name: "USB Mic", is_default: false },
    { id: "testmic", name: "Test Microphone", is_default: true },
  ];

  it("starts with the system default named after the default device, then the others by id", () => {
    expect(deviceOptions(devices, null)).toEqual([
      { value: "", label: "System default — Test Microphone" },
      { value: "alsa_input.usb", label: "USB Mic" },
    ]);
    expect(deviceOptions([], null)).toEqual([{ value: "", label: "System default" }]);
  });

  it("keeps a chosen device that is gone selectable under its id", () => {
    expect(deviceOptions(devices, "unplugged-headset").at(-1)).toEqual({ value: "unplugged-headset", label: "unplugged-headset" });
    expect(deviceOptions(devices, "alsa_input.usb")).toHaveLength(2);
  });
});

describe("audio filter presets", () => {
  it("switching Light to Off and back to Custom keeps the Light values", () => {
    const off = applyPreset(LIGHT, "Off");
    expect(off).toEqual({ ...LIGHT, enabled: false, preset: "Off" });
    expect(applyPreset(off, "Custom")).toEqual({ ...LIGHT, enabled: true, preset: "Custom" });
  });

  it("Moderate sets its own values and Light puts the gentle ones back", () => {
    const moderate = applyPreset(LIGHT, "Moderate");
    expect(moderate).toEqual({
      enabled: true,
      preset: "Moderate",
      highpass_cutoff_hz: 100,
      noise_gate_threshold_db: -40,
      compressor_ratio: 4,
      compressor_threshold_db: -15,
      normalize_target_db: -3,
    });
    expect(applyPreset(moderate, "Light")).toEqual(LIGHT);
  });

  it("holds slider values to their range and step", () => {
    const ratio = FILTER_SLIDERS.find((s) => s.key === "compressor_ratio")!;
    expect(sliderValue(ratio, 9)).toBe(6);
    expect(sliderValue(ratio, 1)).toBe(1.5);
    expect(sliderValue(ratio, 3.14)).toBe(3.1);
    const bass = FILTER_SLIDERS.find((s) => s.key === "highpass_cutoff_hz")!;
    expect(sliderValue(bass, "x")).toBe(40);
  });

  it("draws the level meter from 0 to 1", () => {
    expect(meterFraction(0)).toBe(0);
    expect(meterFraction(0.25)).toBe(0.5);
    expect(meterFraction(4)).toBe(1);
    expect(meterFraction(NaN)).toBe(0);
  });
});

describe("microphone test errors", () => {
  it("names the step that failed", () => {
    expect(micTestError("start", "no device")).toBe("Failed to start test: no device");
    expect(micTestError("stop", "capture lost")).toBe("Failed to stop test: capture lost");
  });
});
