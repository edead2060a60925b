// The pill's halftone drawings: the recording waveform in its three styles
// and the processing sweep. Each frame is drawn from the smoothed level
// history alone, so the drawing never holds state of its own but the bars'
// peak caps.
import { HISTORY_LENGTH, paddedHistory, type WaveformStyle } from "./logic";

const PLATE = "#07090c";

/** What the drawings use of a 2D canvas context. */
export interface Pen {
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalCompositeOperation: GlobalCompositeOperation;
  save(): void;
  restore(): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  roundRect(x: number, y: number, w: number, h: number, radius: number): void;
  arc(x: number, y: number, radius: number, start: number, end: number): void;
  fill(): void;
}

/**
 * Writes a frame down instead of painting it, so that a frame equal to the
 * one on the canvas is not painted again: each paint of the canvas makes the
 * page composite the overlay, which costs a whole core where the GL is
 * software, and a silent microphone or a settled sweep draws the same frame
 * sixty times a second.
 */
export class FrameRecord implements Pen {
  private readonly ops: (string | number)[] = [];
  // Places and sizes on an eighth of a pixel: closer than that the frames
  // look the same, and the drawing's last bits would differ every frame.
  private at(...values: number[]): void {
    for (const v of values) this.ops.push(Math.round(v * 8) / 8);
  }

  set fillStyle(v: string | CanvasGradient | CanvasPattern) {
    this.ops.push("F", String(v));
  }
  get fillStyle(): string {
    return "";
  }
  set globalCompositeOperation(v: GlobalCompositeOperation) {
    this.ops.push("G", v);
  }
  get globalCompositeOperation(): GlobalCompositeOperation {
    return "source-over";
  }
  save(): void {
    this.ops.push("s");
  }
  restore(): void {
    this.ops.push("r");
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.ops.push("c");
    this.at(x, y, w, h);
  }
  beginPath(): void {
    this.ops.push("b");
  }
  roundRect(x: number, y: number, w: number, h: number, radius: number): void {
    this.ops.push("R");
    this.at(x, y, w, h, radius);
  }
  arc(x: number, y: number, radius: number, start: number, end: number): void {
    this.ops.push("a");
    this.at(x, y, radius);
    this.ops.push(start, end);
  }
  fill(): void {
    this.ops.push("f");
  }

  equals(other: FrameRecord | null): boolean {
    if (!other || other.ops.length !== this.ops.length) return false;
    for (let i = 0; i < this.ops.length; i++) if (this.ops[i] !== other.ops[i]) return false;
    return true;
  }

  /** Paints the frame as it was written down. */
  paint(pen: Pen): void {
    const o = this.ops;
    const n = (i: number) => o[i] as number;
    for (let i = 0; i < o.length; ) {
      switch (o[i++]) {
        case "F":
          pen.fillStyle = o[i++] as string;
          break;
        case "G":
          pen.globalCompositeOperation = o[i++] as GlobalCompositeOperation;
          break;
        case "s":
          pen.save();
          break;
        case "r":
          pen.restore();
          break;
        case "c":
          pen.clearRect(n(i), n(i + 1), n(i + 2), n(i + 3));
          i += 4;
          break;
        case "b":
          pen.beginPath();
          break;
        case "R":
          pen.roundRect(n(i), n(i + 1), n(i + 2), n(i + 3), n(i + 4));
          i += 5;
          break;
        case "a":
          pen.arc(n(i), n(i + 1), n(i + 2), n(i + 3), n(i + 4));
          i += 5;
          break;
        case "f":
          pen.fill();
          break;
      }
    }
  }
}

function hexToRgb(hex: string): [number, number, number] {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : [90, 158, 196];
}

function plate(ctx: Pen, w: number, h: number, color: string): void {
  const [r, g, b] = hexToRgb(color);
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = PLATE;
  const radius = Math.min(h / 2, 8);
  ctx.beginPath();
  ctx.roundRect(0, 0, w, h, radius);
  ctx.fill();
  ctx.fillStyle = `rgba(${r}, ${g}, ${b}, 0.17)`;
  ctx.fill();
  ctx.globalCompositeOperation = "screen";
}

function dot(ctx: Pen, x: number, y: number, radius: number): void {
  if (radius <= 0.05) return;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fill();
}

/** The history resampled to `columns` values. */
export function resample(values: readonly number[], columns: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < columns; i++) {
    const at = (i / Math.max(1, columns - 1)) * (values.length - 1);
    const lo = Math.floor(at);
    const hi = Math.min(values.length - 1, lo + 1);
    out.push(values[lo] + (values[hi] - values[lo]) * (at - lo));
  }
  return out;
}

export class BarsPeak {
  private caps: number[] = [];
  private recentMax = 0;

  /** Decays each cap by 0.014 per frame, never below 0.88 of the recent maximum. */
  step(levels: readonly number[]): number[] {
    const max = Math.max(0, ...levels);
    this.recentMax = Math.max(max, this.recentMax * 0.98);
    const floor = this.recentMax * 0.88;
    this.caps = levels.map((l, i) => Math.max(l, Math.max(floor, (this.caps[i] ?? 0) - 0.014)));
    return this.caps;
  }
}

export interface WaveFrame {
  samples: readonly number[];
  style: WaveformStyle;
  color: string;
  offset: number;
  peaks: BarsPeak;
}

export function drawWaveform(ctx: Pen, w: number, h: number, f: WaveFrame): void {
  ctx.save();
  plate(ctx, w, h, f.color);
  ctx.fillStyle = f.color;
  const history = resample(paddedHistory(f.samples), HISTORY_LENGTH);
  const mid = h / 2;
  if (f.style === "Bars") {
    const count = Math.max(15, Math.min(55, Math.round(w / 6)));
    const levels = resample(history, count);
    const caps = f.peaks.step(levels);
    const pitch = w / count;
    const rows = Math.max(3, Math.floor(h / 3.2));
    for (let i = 0; i < count; i++) {
      const x = pitch * (i + 0.5);
      const lit = Math.round(levels[i] * rows);
      for (let r = 0; r < lit; r++) {
        const dy = (r / rows) * (h / 2 - 2);
        dot(ctx, x, mid - dy, 1.1);
        dot(ctx, x, mid + dy, 1.1);
      }
      const cap = (caps[i] * (h / 2 - 2)) | 0;
      dot(ctx, x, mid - cap, 0.9);
    }
  } else if (f.style === "Line") {
    const lines = 6;
    let peakAt = 0;
    for (let i = 1; i < history.length; i++) if (history[i] > history[peakAt]) peakAt = i;
    for (let l = 0; l < lines; l++) {
      const amp = (1 - l / lines) * (h / 2 - 2);
      for (let i = 0; i < history.length; i += 2) {
        const x = (i / (history.length - 1)) * w;
        const y = mid + Math.sin(i * 0.18 + f.offset + l * 0.6) * history[i] * amp;
        dot(ctx, x, y, 0.7);
      }
    }
    dot(ctx, (peakAt / (history.length - 1)) * w, mid - history[peakAt] * (h / 2 - 2), 2.2);
  } else {
    // Ramp: two rotated dot grids whose radius follows the level envelope.
    for (const [angle, pitch] of [
      [15, 3.7],
      [45, 4.5],
    ] as const) {
      const a = (angle * Math.PI) / 180;
      const cos = Math.cos(a);
      const sin = Math.sin(a);
      const span = Math.hypot(w, h);
      for (let u = -span; u < span; u += pitch) {
        for (let v = -span; v < span; v += pitch) {
          const x = w / 2 + u * cos - v * sin;
          const y = mid + u * sin + v * cos;
          if (x < 0 || x > w || y < 0 || y > h) continue;
          const level = history[Math.min(history.length - 1, Math.floor((x / w) * history.length))];
          const envelope = level * (h / 2);
          const inside = Math.max(0, 1 - Math.abs(y - mid) / Math.max(1, envelope));
          dot(ctx, x, y, inside * pitch * 0.42);
        }
      }
    }
  }
  ctx.restore();
}

/** Phase of the sweep after one more frame (fixed with reduced motion). */
export function nextSweepPhase(phase: number, reducedMotion: boolean): number {
  return reducedMotion ? 0.62 : (phase + 0.0088) % 1;
}

export function drawProcessing(ctx: Pen, w: number, h: number, phase: number, color: string): void {
  ctx.save();
  plate(ctx, w, h, color);
  ctx.fillStyle = color;
  const columns = 20;
  const pitch = w / columns;
  const rows = Math.max(3, Math.floor(h / 4));
  for (const [layer, lag] of [
    [0, 0],
    [1, 0.16],
    [2, 0.32],
  ] as const) {
    const head = (phase - lag + 1) % 1;
    for (let c = 0; c < columns; c++) {
      const pos = c / columns;
      const behind = (head - pos + 1) % 1;
      const strength = Math.max(0, 1 - behind * 3);
      if (strength <= 0) continue;
      for (let r = 0; r < rows; r++) {
        const y = ((r + 0.5) / rows) * h;
        dot(ctx, pitch * (c + 0.5), y, (0.4 + strength * 0.9) * (1 - layer * 0.25));
      }
    }
  }
  ctx.fillStyle = "#ffffff";
  dot(ctx, phase * w, h / 2, 2.2);
  ctx.restore();
}
