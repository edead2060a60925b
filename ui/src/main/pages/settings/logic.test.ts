import { describe, expect, it } from "vitest";
import type { AppConfig } from "../../../lib/types/settings";
import { clampMaxRecords, homeShort, looksMasked, maskKey, normalizeLoaded, prepareForSave, storedKey } from "./logic";

type Obj = Record<string, any>;

describe("normalising the loaded record", () => {
  it("fills what the page relies on and keeps everything else", () => {
    const r = normalizeLoaded({ theme_preference: "Dark", unknown_key: [1, 2] } as AppConfig) as Obj;
    expect(r.theme_preference).toBe("Dark");
    expect(r.unknown_key).toEqual([1, 2]);
    expect(r.logging).toEqual({ enabled: false, level: "Info", max_records: 2000 });
    expect(r.stt_config.local_model).toBe("sensevoice");
    expect(r.stt_config.provider).toBe("groq");
    expect(r.stt_config.api_keys).toEqual({});
    expect(r.stt_config.audio_filter).toEqual({
      enabled: true,
      preset: "Light",
      highpass_cutoff_hz: 80,
      noise_gate_threshold_db: -45,
      compressor_ratio: 3,
      compressor_threshold_db: -18,
      normalize_target_db: -6,
    });
    expect(r.command_config).toEqual({ enabled: false, hotkey: null });
    expect(r.formatting).toMatchObject({ force_clipboard_apps: [], app_injection_rules: [], retry_attempts: 3, retry_delay_ms: 100 });
    expect(r.privacy.sensitive_app_patterns).toEqual([]);
    expect(r.provider_keys).toEqual({});
    expect(r).toMatchObject({
      waveform_style: "Ramp",
      overlay_position: "BottomCenter",
      overlay_offset_x: 0,
      overlay_offset_y: 0,
      pill_scale: 1,
      overlay_active_preference: "Mini",
      overlay_idle_behavior: "Visible",
    });
  });

  it("reads every spelling of the system default microphone as null", () => {
    for (const device of ["", " ", "default", "null", null, undefined]) {
      expect(normalizeLoaded({ audio_device: device } as AppConfig).audio_device).toBeNull();
    }
    expect(normalizeLoaded({ audio_device: " alsa_input.usb " } as AppConfig).audio_device).toBe("alsa_input.usb");
  });

  it("moves an old single key into the provider's slot, but never over a key there", () => {
    const legacy = normalizeLoaded({ stt_config: { provider: "openai", api_key: "sk-old", api_keys: {} } } as AppConfig) as Obj;
    expect(legacy.stt_config.api_keys).toEqual({ openai: "sk-old" });
    // ... and it is saved there.
    expect((prepareForSave(legacy as AppConfig) as Obj).stt_config.api_keys).toEqual({ openai: "sk-old" });
    const both = normalizeLoaded({ stt_config: { provider: "openai", api_key: "sk-old", api_keys: { openai: "sk-new" } } } as AppConfig) as Obj;
    expect(both.stt_config.api_keys.openai).toBe("sk-new");
  });

  it("turns a disabled filter's preset to Off and reads old waveform names", () => {
    const r = normalizeLoaded({
      stt_config: { audio_filter: { enabled: false, preset: "Moderate", highpass_cutoff_hz: 100 } },
      waveform_style: "SiriWave",
      pill_scale: 9,
    } as AppConfig) as Obj;
    expect(r.stt_config.audio_filter).toMatchObject({ enabled: false, preset: "Off", highpass_cutoff_hz: 100 });
    expect(r.waveform_style).toBe("Line");
    expect(r.pill_scale).toBe(1.5);
    expect((normalizeLoaded({ waveform_style: "RoundedBars" } as AppConfig) as Obj).waveform_style).toBe("Bars");
  });

  it("does not touch the record it was given", () => {
    const input = { stt_config: { provider: "openai", api_key: "k" } } as AppConfig;
    normalizeLoaded(input);
    expect(input).toEqual({ stt_config: { provider: "openai", api_key: "k" } });
  });
});

describe("preparing the record for saving", () => {
  it.each([
    [100, 500],
    [50000, 20000],
    [undefined, 2000],
    ["abc", 2000],
    [7000, 7000],
    [499.6, 500],
  ])("keeps max_records %s as %s", (asked, kept) => {
    const r = prepareForSave({ logging: { enabled: true, level: "Info", max_records: asked } } as AppConfig) as Obj;
    expect(r.logging.max_records).toBe(kept);
  });

  it("stores empty mode-cycle and language hotkeys as null and the default microphone as null", () => {
    const r = prepareForSave({
      language_toggle_hotkey: "  ",
      mode_cycle_hotkey: "",
      hotkey: "Ctrl+Alt+Space",
      audio_device: " default ",
    } as AppConfig) as Obj;
    expect(r.language_toggle_hotkey).toBeNull();
    expect(r.mode_cycle_hotkey).toBeNull();
    expect(r.hotkey).toBe("Ctrl+Alt+Space");
    expect(r.audio_device).toBeNull();
    expect(r.formatting).toEqual({ force_clipboard_apps: [], app_injection_rules: [] });
    expect(r.privacy).toEqual({ sensitive_app_patterns: [] });
  });

  it("never writes a masked key back: the native side keeps what it stores", () => {
    const r = prepareForSave({
      provider_keys: { groq: "gsk_…WXYZ", openai: "••••••••", xai: "xai-real-key-typed" },
      stt_config: { api_keys: { groq: "gsk_…WXYZ" }, api_key: "••••••••" },
      command_config: { api_keys: { anthropic: "sk-a…1234" } },
    } as AppConfig) as Obj;
    expect(r.provider_keys).toEqual({ xai: "xai-real-key-typed" });
    expect(r.stt_config.api_keys).toEqual({});
    expect("api_key" in r.stt_config).toBe(false);
    expect(r.command_config.api_keys).toEqual({});
  });
});

describe("masked keys", () => {
  it.each([
    ["gsk_0123456789abcdXYZ", "gsk_…dXYZ"],
    ["abcdefghij", "abcd…ghij"],
    ["123456", "••••••••"],
    ["12345678", "••••••••"],
    ["123456789", "1234…6789"],
  ])("%s shows as %s", (key, shown) => {
    expect(maskKey(key)).toBe(shown);
  });

  it("masks twenty characters to the first four, an ellipsis and the last four", () => {
    const key = "ABCD" + "x".repeat(12) + "WXYZ";
    expect(key).toHaveLength(20);
    expect(maskKey(key)).toBe("ABCD…WXYZ");
  });

  it("keeps a masked form as it is and recognises it", () => {
    for (const m of ["gsk_…cXYZ", "••••••••"]) {
      expect(looksMasked(m)).toBe(true);
      expect(maskKey(m)).toBe(m);
    }
    expect(looksMasked("gsk_0123456789")).toBe(false);
  });

  it("finds the stored key in provider_keys, else the older speech map", () => {
    const record = { provider_keys: { groq: "g1" }, stt_config: { api_keys: { groq: "g0", openai: "o0" } } } as AppConfig;
    expect(storedKey(record, "groq")).toBe("g1");
    expect(storedKey(record, "openai")).toBe("o0");
    expect(storedKey(record, "xai")).toBe("");
    expect(storedKey(null, "xai")).toBe("");
  });

  it("clamps the log line count on its own", () => {
    expect(clampMaxRecords("800")).toBe(800);
    expect(clampMaxRecords(null)).toBe(2000);
    expect(clampMaxRecords(Infinity)).toBe(2000);
  });
});

describe("homeShort", () => {
  it.each([
    ["/home/ada/.orvel", "~/.orvel"],
    ["/home/ada", "~"],
    ["/root/.orvel", "~/.orvel"],
    ["/home2/ada/.orvel", "/home2/ada/.orvel"],
    ["/tmp/orvel-test/data", "/tmp/orvel-test/data"],
  ])("%s reads %s", (path, shown) => {
    expect(homeShort(path)).toBe(shown);
  });
});
