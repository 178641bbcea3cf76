export interface FocusRestoreTarget {
  id: string;
  selectionStart: number | null;
  selectionEnd: number | null;
}

function isTextField(element: Element | null): element is HTMLInputElement | HTMLTextAreaElement {
  if (element instanceof HTMLTextAreaElement) return true;
  if (!(element instanceof HTMLInputElement)) return false;
  return ['text', 'search', 'url', 'email', 'password', 'number', 'tel'].includes(element.type);
}

function selectionOf(field: HTMLInputElement | HTMLTextAreaElement): [number | null, number | null] {
  try {
    return [field.selectionStart, field.selectionEnd];
  } catch {
    return [null, null];
  }
}

export function captureFocusedField(root: HTMLElement): FocusRestoreTarget | null {
  const active = document.activeElement;
  if (!isTextField(active) || !root.contains(active) || active.id.length === 0) return null;
  const [selectionStart, selectionEnd] = selectionOf(active);
  return { id: active.id, selectionStart, selectionEnd };
}

export function restoreFocusedField(root: HTMLElement, target: FocusRestoreTarget | null): void {
  if (!target) return;
  const element = document.getElementById(target.id);
  if (!isTextField(element) || !root.contains(element)) return;
  element.focus({ preventScroll: true });
  if (target.selectionStart !== null && target.selectionEnd !== null) {
    try {
      element.setSelectionRange(target.selectionStart, target.selectionEnd);
    } catch {
      // Number fields keep no selection.
    }
  }
}
