// A small WebP encoder for web views whose canvas cannot write WebP. It
// writes the lossless (VP8L) form with the subtract-green and left-pixel
// predictor transforms and one set of prefix codes; the quality drops low
// bits of every channel first (near-lossless), so a lower quality gives a
// smaller file, as a lossy encoder's quality would.

class BitWriter {
  private bytes: number[] = [];
  private acc = 0;
  private used = 0;

  /** Writes `n` bits of `value`, least significant first (n <= 24). */
  put(value: number, n: number): void {
    this.acc |= (value & ((1 << n) - 1)) << this.used;
    this.used += n;
    while (this.used >= 8) {
      this.bytes.push(this.acc & 0xff);
      this.acc >>>= 8;
      this.used -= 8;
    }
  }

  finish(): Uint8Array {
    if (this.used > 0) this.bytes.push(this.acc & 0xff);
    this.acc = 0;
    this.used = 0;
    return Uint8Array.from(this.bytes);
  }
}

/** Code lengths of a prefix code for `counts`, none longer than `limit`. */
export function codeLengths(counts: readonly number[], limit: number): number[] {
  let weights = counts.slice();
  for (;;) {
    const lengths = huffmanLengths(weights);
    if (Math.max(0, ...lengths) <= limit) return lengths;
    // Flatten the distribution until the longest code fits.
    weights = weights.map((w) => (w > 0 ? (w >> 1) + 1 : 0));
  }
}

function huffmanLengths(counts: readonly number[]): number[] {
  const lengths = new Array<number>(counts.length).fill(0);
  type Node = { w: number; leaves: number[] };
  let nodes: Node[] = [];
  counts.forEach((w, i) => {
    if (w > 0) nodes.push({ w, leaves: [i] });
  });
  if (nodes.length === 1) {
    lengths[nodes[0].leaves[0]] = 1;
    return lengths;
  }
  while (nodes.length > 1) {
    nodes.sort((a, b) => a.w - b.w);
    const [a, b] = nodes;
    for (const leaf of a.leaves) lengths[leaf]++;
    for (const leaf of b.leaves) lengths[leaf]++;
    nodes = [{ w: a.w + b.w, leaves: a.leaves.concat(b.leaves) }, ...nodes.slice(2)];
  }
  return lengths;
}

/** Canonical codes for the lengths, bit-reversed for a least-significant-first writer. */
function canonicalCodes(lengths: readonly number[]): number[] {
  const max = Math.max(0, ...lengths);
  const perLength = new Array<number>(max + 1).fill(0);
  for (const l of lengths) if (l > 0) perLength[l]++;
  const next = new Array<number>(max + 2).fill(0);
  let code = 0;
  for (let bits = 1; bits <= max; bits++) {
    next[bits] = code;
    code = (code + perLength[bits]) << 1;
  }
  return lengths.map((l) => {
    if (l === 0) return 0;
    const c = next[l]++;
    let r = 0;
    for (let i = 0; i < l; i++) r |= ((c >> i) & 1) << (l - 1 - i);
    return r;
  });
}

const CODE_LENGTH_ORDER = [17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15];

interface PrefixCode {
  lengths: number[];
  codes: number[];
}

/** Writes the prefix code for `counts` and returns it for the symbols' writes. */
function writePrefixCode(w: BitWriter, counts: readonly number[]): PrefixCode {
  const used: number[] = [];
  counts.forEach((c, i) => {
    if (c > 0) used.push(i);
  });
  if (used.length === 0) used.push(0);
  if (used.length <= 2 && used.every((s) => s < 256)) {
    // The simple form: one or two 8-bit symbols; a single symbol costs no bits.
    w.put(1, 1);
    w.put(used.length - 1, 1);
    w.put(1, 1);
    w.put(used[0], 8);
    if (used.length === 2) w.put(used[1], 8);
    const lengths = new Array<number>(counts.length).fill(0);
    const codes = new Array<number>(counts.length).fill(0);
    if (used.length === 2) {
      lengths[used[0]] = 1;
      lengths[used[1]] = 1;
      codes[used[1]] = 1;
    }
    return { lengths, codes };
  }
  const lengths = codeLengths(counts, 15);
  // The code lengths go out literally (0..15) through a code of their own.
  const clCounts = new Array<number>(19).fill(0);
  for (const l of lengths) clCounts[l]++;
  const clLengths = codeLengths(clCounts, 7);
  const clCodes = canonicalCodes(clLengths);
  let n = 19;
  while (n > 4 && clLengths[CODE_LENGTH_ORDER[n - 1]] === 0) n--;
  w.put(0, 1);
  w.put(n - 4, 4);
  for (let i = 0; i < n; i++) w.put(clLengths[CODE_LENGTH_ORDER[i]], 3);
  w.put(0, 1); // every symbol's length follows
  const cl = readerSide({ lengths: clLengths, codes: clCodes });
  for (const l of lengths) writeSymbol(w, cl, l);
  return readerSide({ lengths, codes: canonicalCodes(lengths) });
}

/** A code with one symbol: the reader takes that symbol without reading a bit. */
function readerSide(code: PrefixCode): PrefixCode {
  if (code.lengths.filter((l) => l > 0).length !== 1) return code;
  return { lengths: code.lengths.map(() => 0), codes: code.codes };
}

function writeSymbol(w: BitWriter, code: PrefixCode, symbol: number): void {
  const l = code.lengths[symbol];
  if (l > 0) w.put(code.codes[symbol], l);
}

/** Low bits of a channel dropped for a quality in 0..1 (1 keeps everything). */
export function droppedBits(quality: number): number {
  return Math.max(0, Math.min(7, Math.round((1 - quality) * 8)));
}

function quantise(v: number, drop: number): number {
  if (drop === 0) return v;
  const step = 1 << drop;
  return Math.min(255, Math.round(v / step) * step);
}

/**
 * A WebP file of the RGBA pixels (`rgba` is width x height x 4 bytes, as a
 * canvas gives them); the image is treated as opaque.
 */
export function encodeWebp(rgba: Uint8ClampedArray | Uint8Array, width: number, height: number, quality = 1): Uint8Array {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) throw new Error("image size out of range");
  const drop = droppedBits(quality);
  const n = width * height;
  // Channels after the subtract-green transform, then the predictor's residuals.
  const g = new Uint8Array(n);
  const r = new Uint8Array(n);
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const gv = quantise(rgba[i * 4 + 1], drop);
    g[i] = gv;
    r[i] = (quantise(rgba[i * 4], drop) - gv) & 0xff;
    b[i] = (quantise(rgba[i * 4 + 2], drop) - gv) & 0xff;
  }
  // The first pixel is predicted as black, the top row from the left, the
  // left column from above, every other pixel from its left neighbour.
  const residual = (ch: Uint8Array): Uint8Array => {
    const out = new Uint8Array(n);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = y * width + x;
        let predicted: number;
        if (i === 0) predicted = 0;
        else if (y === 0) predicted = ch[i - 1];
        else if (x === 0) predicted = ch[i - width];
        else predicted = ch[i - 1];
        out[i] = (ch[i] - predicted) & 0xff;
      }
    }
    return out;
  };
  const rg = residual(g);
  const rr = residual(r);
  const rb = residual(b);

  const w = new BitWriter();
  w.put(0x2f, 8);
  w.put(width - 1, 14);
  w.put(height - 1, 14);
  w.put(0, 1); // no alpha in use
  w.put(0, 3); // version
  // Subtract green, then the predictor over one block as wide as the image.
  w.put(1, 1);
  w.put(2, 2);
  w.put(1, 1);
  w.put(0, 2);
  const sizeBits = Math.max(2, Math.min(9, Math.ceil(Math.log2(Math.max(width, height)))));
  w.put(sizeBits - 2, 3);
  // The predictor image: every block uses the left pixel (mode 1, in green).
  w.put(0, 1); // no colour cache
  const one = (symbol: number, size: number) => {
    const c = new Array<number>(size).fill(0);
    c[symbol] = 1;
    return c;
  };
  writePrefixCode(w, one(1, 280));
  writePrefixCode(w, one(0, 256));
  writePrefixCode(w, one(0, 256));
  writePrefixCode(w, one(255, 256));
  writePrefixCode(w, one(0, 40));
  // (single-symbol codes: the blocks' pixels cost no bits)
  w.put(0, 1); // no more transforms

  // The main image: literals only.
  w.put(0, 1); // no colour cache
  w.put(0, 1); // one set of prefix codes
  const green = new Array<number>(280).fill(0);
  const red = new Array<number>(256).fill(0);
  const blue = new Array<number>(256).fill(0);
  for (let i = 0; i < n; i++) {
    green[rg[i]]++;
    red[rr[i]]++;
    blue[rb[i]]++;
  }
  const cg = writePrefixCode(w, green);
  const cr = writePrefixCode(w, red);
  const cb = writePrefixCode(w, blue);
  // Opaque: the predicted alpha (255) is always right, so every residual is 0.
  const ca = writePrefixCode(w, one(0, 256));
  writePrefixCode(w, one(0, 40));
  for (let i = 0; i < n; i++) {
    writeSymbol(w, cg, rg[i]);
    writeSymbol(w, cr, rr[i]);
    writeSymbol(w, cb, rb[i]);
    writeSymbol(w, ca, 0);
  }
  const data = w.finish();

  const padded = data.length + (data.length & 1);
  const out = new Uint8Array(20 + padded);
  const view = new DataView(out.buffer);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[at + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 12 + padded, true);
  ascii(8, "WEBP");
  ascii(12, "VP8L");
  view.setUint32(16, data.length, true);
  out.set(data, 20);
  return out;
}

/** Whether bytes start like a WebP file. */
export function isWebp(bytes: Uint8Array): boolean {
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return bytes.length >= 16 && tag(0) === "RIFF" && tag(8) === "WEBP";
}
