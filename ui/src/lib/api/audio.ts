// Microphones and the settings window's microphone test.
import { invoke } from "../bridge";

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface MicrophoneTestResult {
  level: number;
  samples?: number[];
  sample_rate?: number;
}

export const getAudioDevices = () => invoke<AudioDevice[]>("get_audio_devices");
export const testMicrophoneStart = () => invoke<null>("test_microphone_start");
export const testMicrophoneLevel = () => invoke<number>("test_microphone_level");
export const testMicrophoneStop = () => invoke<MicrophoneTestResult>("test_microphone_stop");
