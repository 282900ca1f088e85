// Where the file context menu opens: at the pointer, pulled in from the right and bottom edges so that
// the whole menu stays inside the window.

export const CONTEXT_MENU_EDGE_X = 240;
export const CONTEXT_MENU_EDGE_Y = 260;

export function contextMenuPosition(
  pointerX: number,
  pointerY: number,
  windowWidth: number,
  windowHeight: number,
): { x: number; y: number } {
  return {
    x: Math.min(pointerX, windowWidth - CONTEXT_MENU_EDGE_X),
    y: Math.min(pointerY, windowHeight - CONTEXT_MENU_EDGE_Y),
  };
}
