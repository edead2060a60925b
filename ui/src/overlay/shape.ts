// The parts of the overlay canvas that are drawn (the pill or its idle dot,
// an open menu, the command review, the boot mark) as rounded boxes in
// canvas units. On an X11 desktop without a compositor nothing blends the
// window's transparent pixels, so the native side shapes the window to
// these boxes; elsewhere it ignores them.

export interface ShapeBox {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export const CANVAS_WIDTH = 408;
export const CANVAS_HEIGHT = 208;

/** The drawn parts; a hidden pill and the transparent frame of the idle dot are not. */
export const SHAPED_PARTS = "#overlay-boot > span, .ov-pill:not(.hidden):not(.dot), .ov-pill.dot .ov-dot, .ov-notch, .ov-menu";

export interface MeasuredPart {
  rect: { left: number; top: number; width: number; height: number };
  /** The corner radius in the part's own CSS pixels. */
  radius: number;
  /** Rendered size over layout size: the zoom the part is drawn at. */
  zoom: number;
}

const round = (v: number) => Math.round(v * 100) / 100;

/** The parts in canvas units, given the root's box; empty parts are left out. */
export function shapeBoxes(root: { left: number; top: number; width: number; height: number }, parts: MeasuredPart[]): ShapeBox[] {
  if (!(root.width > 0) || !(root.height > 0)) return [];
  const sx = CANVAS_WIDTH / root.width;
  const sy = CANVAS_HEIGHT / root.height;
  const out: ShapeBox[] = [];
  for (const p of parts) {
    const { left, top, width, height } = p.rect;
    if (![left, top, width, height].every(Number.isFinite) || width <= 0 || height <= 0) continue;
    const w = width * sx;
    const h = height * sy;
    const zoom = Number.isFinite(p.zoom) && p.zoom > 0 ? p.zoom : 1;
    const r = Number.isFinite(p.radius) && p.radius > 0 ? p.radius * zoom * sx : 0;
    out.push({ x: round((left - root.left) * sx), y: round((top - root.top) * sy), width: round(w), height: round(h), radius: round(Math.min(r, w / 2, h / 2)) });
  }
  return out;
}

function measure(el: HTMLElement): MeasuredPart {
  const r = el.getBoundingClientRect();
  const style = getComputedStyle(el);
  return {
    rect: { left: r.left, top: r.top, width: r.width, height: r.height },
    radius: parseFloat(style.borderTopLeftRadius) || 0,
    zoom: el.offsetWidth > 0 ? r.width / el.offsetWidth : 1,
  };
}

/**
 * Reports the drawn parts whenever they change (at most once a frame, and
 * only when they differ from the last report) until the returned stop runs.
 */
export function watchShape(root: HTMLElement, report: (boxes: ShapeBox[]) => void): () => void {
  let last = "";
  let pending = 0;
  // A page without the observers (a test document) reports once.
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => schedule()) : null;
  const compute = () => {
    pending = 0;
    const parts = Array.from(document.querySelectorAll<HTMLElement>(SHAPED_PARTS)).filter((el) => getComputedStyle(el).visibility !== "hidden");
    resize?.disconnect();
    for (const el of parts) resize?.observe(el);
    const boxes = shapeBoxes(root.getBoundingClientRect(), parts.map(measure));
    const key = JSON.stringify(boxes);
    if (key === last) return;
    last = key;
    report(boxes);
  };
  // A timer, not an animation frame: a window shaped to nothing draws no
  // frames, and its next shape must still be reported.
  function schedule() {
    if (!pending) pending = window.setTimeout(compute, 16);
  }
  const mutations = typeof MutationObserver === "function" ? new MutationObserver(() => schedule()) : null;
  mutations?.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["class", "style"] });
  const settled = () => schedule();
  document.addEventListener("transitionend", settled, true);
  document.addEventListener("animationend", settled, true);
  window.addEventListener("resize", settled);
  schedule();
  return () => {
    if (pending) clearTimeout(pending);
    mutations?.disconnect();
    resize?.disconnect();
    document.removeEventListener("transitionend", settled, true);
    document.removeEventListener("animationend", settled, true);
    window.removeEventListener("resize", settled);
  };
}
