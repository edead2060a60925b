import { describe, expect, it } from "vitest";
import { shapeBoxes } from "./shape";

describe("overlay shape", () => {
  const root = { left: 0, top: 0, width: 612, height: 312 };
  it("maps drawn parts into canvas units with their zoomed corners", () => {
    const pill = { rect: { left: 156, top: 252, width: 300, height: 54 }, radius: 18, zoom: 1.5 };
    expect(shapeBoxes(root, [pill])).toEqual([{ x: 104, y: 168, width: 200, height: 36, radius: 18 }]);
  });

  it("holds a corner to half the box and drops empty or broken parts", () => {
    const dot = { rect: { left: 0, top: 0, width: 36, height: 14 }, radius: 999, zoom: 1 };
    const empty = { rect: { left: 5, top: 5, width: 0, height: 10 }, radius: 4, zoom: 1 };
    const broken = { rect: { left: NaN, top: 5, width: 10, height: 10 }, radius: 4, zoom: 1 };
    const boxes = shapeBoxes({ left: 0, top: 0, width: 408, height: 208 }, [dot, empty, broken]);
    expect(boxes).toEqual([{ x: 0, y: 0, width: 36, height: 14, radius: 7 }]);
  });

  it("gives nothing for a root without size", () => {
    expect(shapeBoxes({ left: 0, top: 0, width: 0, height: 208 }, [{ rect: root, radius: 0, zoom: 1 }])).toEqual([]);
  });
});
