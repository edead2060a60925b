// An element that appears where the user is not looking (an error below the
// fold of a scrolled step) is brought into view once it is laid out.
export function reveal(node: HTMLElement): void {
  requestAnimationFrame(() => node.scrollIntoView?.({ block: "nearest" }));
}
