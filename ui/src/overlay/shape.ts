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

type Box = MeasuredPart["rect"];

function union(a: DOMRect, b: DOMRect): Box {
  const left = Math.min(a.left, b.left);
  const top = Math.min(a.top, b.top);
  return { left, top, width: Math.max(a.right, b.right) - left, height: Math.max(a.bottom, b.bottom) - top };
}

/**
 * A part's box as drawn now and as laid out, together: an entrance or
 * greeting animation moves and scales a part (or the pill around it) for a
 * moment, and a shape cut to that moment would leave the part's resting
 * place unclickable.
 */
function measure(el: HTMLElement, root: HTMLElement): MeasuredPart {
  const drawn = el.getBoundingClientRect();
  const held: { node: HTMLElement; value: string; priority: string }[] = [];
  for (let node: HTMLElement | null = el; node && node !== root.parentElement; node = node.parentElement) {
    held.push({ node, value: node.style.getPropertyValue("transform"), priority: node.style.getPropertyPriority("transform") });
    node.style.setProperty("transform", "none", "important");
  }
  const laid = el.getBoundingClientRect();
  for (const { node, value, priority } of held) {
    if (value) node.style.setProperty("transform", value, priority);
    else node.style.removeProperty("transform");
  }
  const style = getComputedStyle(el);
  return {
    rect: union(drawn, laid),
    radius: parseFloat(style.borderTopLeftRadius) || 0,
    zoom: el.offsetWidth > 0 ? laid.width / el.offsetWidth : 1,
  };
}

/**
 * Reports the drawn parts whenever they change (at most once a frame, and
 * only when they differ from the last report) until the returned stop runs.
 */
export function watchShape(root: HTMLElement, report: (boxes: ShapeBox[]) => void): () => void {
  let last = "";
  let pending = 0;
  // The parts as they last stood still: while the pill grows or shrinks,
  // or a part slides in, the shape holds them and the parts as they are now,
  // so neither their old nor their coming place is cut off meanwhile.
  let resting: ShapeBox[] = [];
  // A page without the observers (a test document) reports once.
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => schedule()) : null;
  // Only parts not watched yet are observed: observing a part reports its
  // size once, so observing all of them again at each measure kept the page
  // measuring sixty times a second while nothing moved.
  const observed = new Set<HTMLElement>();
  const compute = () => {
    pending = 0;
    const parts = Array.from(document.querySelectorAll<HTMLElement>(SHAPED_PARTS)).filter((el) => getComputedStyle(el).visibility !== "hidden");
    if (resize) {
      const now = new Set(parts);
      for (const el of observed) {
        if (now.has(el)) continue;
        resize.unobserve(el);
        observed.delete(el);
      }
      for (const el of parts) {
        if (observed.has(el)) continue;
        resize.observe(el);
        observed.add(el);
      }
    }
    let boxes = shapeBoxes(root.getBoundingClientRect(), parts.map((el) => measure(el, root)));
    // The measuring touched the parts' style: not a change to report.
    mutations?.takeRecords();
    if (moving(parts)) {
      boxes = [...resting, ...boxes].slice(0, MAX_BOXES);
      schedule(MOVING_RECHECK_MS);
    } else {
      resting = boxes;
    }
    const key = JSON.stringify(boxes);
    if (key === last) return;
    last = key;
    report(boxes);
  };
  // A timer, not an animation frame: a window shaped to nothing draws no
  // frames, and its next shape must still be reported.
  function schedule(delay = 16) {
    if (!pending) pending = window.setTimeout(compute, delay);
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

/** The native side takes at most this many boxes. */
const MAX_BOXES = 16;
/** How often the shape is looked at again while something still moves. */
const MOVING_RECHECK_MS = 60;

/** Properties whose animation moves a part or changes its size. */
const GEOMETRY = ["transform", "translate", "scale", "width", "height", "minWidth", "maxWidth", "minHeight", "maxHeight", "margin", "marginTop", "marginBottom", "padding", "paddingTop", "paddingBottom", "top", "bottom", "left", "right"];

/**
 * Whether a part (or a box around it) is still sliding, growing or shrinking:
 * a transition or a finite animation of its geometry. Endless animations and
 * those inside a part (a shimmer, a spinner) never move its outline.
 */
function moving(parts: HTMLElement[]): boolean {
  if (typeof document.getAnimations !== "function") return false;
  return document.getAnimations().some((a) => {
    if (a.playState !== "running" && !a.pending) return false;
    const effect = a.effect as KeyframeEffect | null;
    if (!effect || effect.pseudoElement || effect.getTiming().iterations === Infinity) return false;
    const target = effect.target;
    if (!target || !parts.some((p) => target === p || target.contains(p))) return false;
    return effect.getKeyframes().some((k) => GEOMETRY.some((g) => g in k));
  });
}
