// Turning a chosen picture into the avatar the account service takes: the
// centred square drawn onto 512 x 512 and written as WebP of at most 512 KiB,
// trying lower qualities in turn. When the web view's canvas cannot write
// WebP, the page's own encoder takes over.
import { t, type Locale } from "../../../lib/i18n";
import "../../../lib/texts/account";
import {
  AVATAR_OUTPUT_LIMIT,
  AVATAR_QUALITIES,
  AVATAR_SIDE,
  avatarFileProblem,
  centredSquare,
} from "./logic";
import { encodeWebp, isWebp } from "./webp";

export type AvatarResult = { ok: true; bytes: Uint8Array; quality: number } | { ok: false; error: string };

export interface DecodedImage {
  width: number;
  height: number;
  source: CanvasImageSource;
  close?: () => void;
}

export interface AvatarDeps {
  decode: (file: Blob) => Promise<DecodedImage>;
  canvas: () => HTMLCanvasElement | null;
}

async function decodeInBrowser(file: Blob): Promise<DecodedImage> {
  if (typeof createImageBitmap === "function") {
    try {
      const bitmap = await createImageBitmap(file);
      return { width: bitmap.width, height: bitmap.height, source: bitmap, close: () => bitmap.close() };
    } catch {
      // Fall through to an image element, which some engines decode more kinds with.
    }
  }
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return { width: img.naturalWidth, height: img.naturalHeight, source: img };
  } finally {
    URL.revokeObjectURL(url);
  }
}

export const BROWSER_DEPS: AvatarDeps = {
  decode: decodeInBrowser,
  canvas: () => (typeof document === "undefined" ? null : document.createElement("canvas")),
};

function canvasWebp(canvas: HTMLCanvasElement, quality: number): Promise<Uint8Array | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(
        (blob) => {
          if (!blob || blob.type !== "image/webp") return resolve(null);
          blob.arrayBuffer().then(
            (b) => resolve(new Uint8Array(b)),
            () => resolve(null),
          );
        },
        "image/webp",
        quality,
      );
    } catch {
      resolve(null);
    }
  });
}

export async function processAvatar(
  file: Blob,
  deps: AvatarDeps = BROWSER_DEPS,
  locale: Locale = "en",
): Promise<AvatarResult> {
  const problem = avatarFileProblem(file.type, file.size, locale);
  if (problem) return { ok: false, error: problem };
  let image: DecodedImage;
  try {
    image = await deps.decode(file);
  } catch {
    return { ok: false, error: t(locale, "acct.photo_undecodable") };
  }
  try {
    if (!(Math.min(image.width, image.height) >= 1)) return { ok: false, error: t(locale, "acct.photo_dimensions") };
    const canvas = deps.canvas();
    const ctx = canvas?.getContext("2d") ?? null;
    if (!canvas || !ctx) return { ok: false, error: t(locale, "acct.photo_no_canvas") };
    canvas.width = AVATAR_SIDE;
    canvas.height = AVATAR_SIDE;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    const sq = centredSquare(image.width, image.height);
    ctx.drawImage(image.source, sq.x, sq.y, sq.side, sq.side, 0, 0, AVATAR_SIDE, AVATAR_SIDE);

    let native = true;
    let pixels: Uint8ClampedArray | null = null;
    for (const quality of AVATAR_QUALITIES) {
      let bytes = native ? await canvasWebp(canvas, quality) : null;
      if (!bytes) {
        native = false;
        try {
          pixels ??= ctx.getImageData(0, 0, AVATAR_SIDE, AVATAR_SIDE).data;
          bytes = encodeWebp(pixels, AVATAR_SIDE, AVATAR_SIDE, quality);
        } catch {
          return { ok: false, error: t(locale, "acct.photo_no_webp") };
        }
      }
      if (!isWebp(bytes)) return { ok: false, error: t(locale, "acct.photo_not_webp") };
      if (bytes.length <= AVATAR_OUTPUT_LIMIT) return { ok: true, bytes, quality };
    }
    return { ok: false, error: t(locale, "acct.photo_too_big") };
  } finally {
    image.close?.();
  }
}
