// The Voice Input tab's derived data: the microphone choices, the
// voice-activity presets, the audio filter presets and sliders, and the shape
// the filter chart draws.
import type { AudioDevice } from "../../../lib/api/audio";
import { t, tf, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/settings";

export interface DeviceOption {
  /** "" is the system default (stored as null). */
  value: string;
  label: string;
}

/** "System default" first (named after the default device), then every other device by id. */
export function deviceOptions(
  devices: readonly AudioDevice[],
  stored: string | null | undefined,
  locale: Locale = "en",
): DeviceOption[] {
  const def = devices.find((d) => d.is_default);
  const label = def?.name ? tf(locale, "set.system_default_named", { name: def.name }) : t(locale, "set.system_default");
  const options: DeviceOption[] = [{ value: "", label }];
  for (const d of devices) {
    if (d.is_default || !d.id || options.some((o) => o.value === d.id)) continue;
    options.push({ value: d.id, label: d.name || d.id });
  }
  // A chosen device that is gone stays selectable under its id.
  if (stored && !options.some((o) => o.value === stored)) options.push({ value: stored, label: stored });
  return options;
}

export const VAD_PRESETS = [
  { value: "Fast", label: "Fast (0.8s silence)" },
  { value: "Balanced", label: "Balanced (1.5s silence)" },
  { value: "Accurate", label: "Accurate (2.5s silence)" },
] as const;

export interface AudioFilter {
  enabled: boolean;
  preset: string;
  highpass_cutoff_hz: number;
  noise_gate_threshold_db: number;
  compressor_ratio: number;
  compressor_threshold_db: number;
  normalize_target_db: number;
}

type FilterValues = Omit<AudioFilter, "enabled" | "preset">;

export const FILTER_PRESETS = [
  { value: "Off", label: "Off — no processing" },
  { value: "Light", label: "Light — gentle cleanup for most rooms" },
  { value: "Moderate", label: "Moderate — stronger noise reduction" },
  { value: "Custom", label: "Custom — tune each step" },
] as const;

const PRESET_VALUES: Record<string, FilterValues> = {
  Light: { highpass_cutoff_hz: 80, noise_gate_threshold_db: -45, compressor_ratio: 3, compressor_threshold_db: -18, normalize_target_db: -6 },
  Moderate: { highpass_cutoff_hz: 100, noise_gate_threshold_db: -40, compressor_ratio: 4, compressor_threshold_db: -15, normalize_target_db: -3 },
};

/** The filter after choosing a preset: Off and Custom keep the values, Light and Moderate set theirs. */
export function applyPreset(filter: AudioFilter, preset: string): AudioFilter {
  if (preset === "Off") return { ...filter, enabled: false, preset: "Off" };
  if (preset === "Custom") return { ...filter, enabled: true, preset: "Custom" };
  const values = PRESET_VALUES[preset];
  return values ? { ...filter, ...values, enabled: true, preset } : filter;
}

export interface SliderSpec {
  key: keyof FilterValues;
  label: string;
  min: number;
  max: number;
  step: number;
  unit: string;
}

export const FILTER_SLIDERS: readonly SliderSpec[] = [
  { key: "highpass_cutoff_hz", label: "Bass roll-off", min: 40, max: 200, step: 1, unit: "Hz" },
  { key: "noise_gate_threshold_db", label: "Background noise reduction", min: -60, max: -20, step: 1, unit: "dB" },
  { key: "compressor_ratio", label: "Volume leveling (ratio)", min: 1.5, max: 6, step: 0.1, unit: ":1" },
  { key: "normalize_target_db", label: "Output loudness (normalize)", min: -12, max: -1, step: 1, unit: "dBFS" },
  { key: "compressor_threshold_db", label: "Volume leveling (threshold)", min: -40, max: -6, step: 1, unit: "dB" },
];

/** A slider's value held to its range and step. */
export function sliderValue(spec: SliderSpec, value: unknown): number {
  const n = typeof value === "number" && Number.isFinite(value) ? value : Number(value);
  if (!Number.isFinite(n)) return spec.min;
  const clamped = Math.min(spec.max, Math.max(spec.min, n));
  const steps = Math.round((clamped - spec.min) / spec.step);
  return Number((spec.min + steps * spec.step).toFixed(2));
}

/**
 * The chart's transfer curve: output level (dBFS) for input levels from -70
 * to 0 dBFS through gate, compressor and make-up gain. An illustration, not a
 * measurement.
 */
export function filterCurve(filter: AudioFilter, points = 36): { x: number; y: number }[] {
  const out: { x: number; y: number }[] = [];
  for (let i = 0; i < points; i++) {
    const input = -70 + (70 * i) / (points - 1);
    let level = input;
    if (filter.enabled) {
      if (level < filter.noise_gate_threshold_db) level = level - (filter.noise_gate_threshold_db - level) * 1.5;
      if (level > filter.compressor_threshold_db)
        level = filter.compressor_threshold_db + (level - filter.compressor_threshold_db) / Math.max(1, filter.compressor_ratio);
      const peak = filter.compressor_threshold_db + (0 - filter.compressor_threshold_db) / Math.max(1, filter.compressor_ratio);
      level += filter.normalize_target_db - peak;
    }
    out.push({ x: input, y: Math.max(-90, Math.min(0, level)) });
  }
  return out;
}

/** The level meter's width: the level 0..1 on a gently curved scale. */
export function meterFraction(level: unknown): number {
  const n = typeof level === "number" && Number.isFinite(level) ? level : 0;
  return Math.min(1, Math.max(0, Math.sqrt(Math.max(0, n))));
}

/** The line the microphone test shows when one of its two steps failed. */
export function micTestError(step: "start" | "stop", detail: string, locale: Locale = "en"): string {
  return tf(locale, step === "start" ? "set.test_start_failed" : "set.test_stop_failed", { detail });
}

/** A voice-activity preset's, a filter preset's or a slider's label in the page's language. */
export const vadLabel = (value: string, locale: Locale = "en") => t(locale, `set.vad.${value}`);
export const filterPresetLabel = (value: string, locale: Locale = "en") => t(locale, `set.filter.${value}`);
export const sliderLabel = (key: string, locale: Locale = "en") => t(locale, `set.slider.${key}`);
