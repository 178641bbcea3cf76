// Turning a failure into a sentence for the user.

export const STARTUP_FAILURE_MESSAGE =
  'Quarrendel could not start. Check that the app can write to its support folder and try again.';

function scriptErrorMessage(error: unknown): string | null {
  if (error instanceof Error && error.message.trim().length > 0) return error.message;
  return null;
}

/** A script error's message, else a non-blank rejected text, else the fallback. */
export function formatThrownError(error: unknown, fallback: string): string {
  const own = scriptErrorMessage(error);
  if (own !== null) return own;
  if (typeof error === 'string' && error.trim().length > 0) return error;
  return fallback;
}

/** Start-up shows only script errors' own words; a core's rejection gets the fixed sentence. */
export function startupFailureMessage(error: unknown): string {
  return scriptErrorMessage(error) ?? STARTUP_FAILURE_MESSAGE;
}

const OPEN_FAILED_TITLE = 'Could not open';

/** Says in a message dialog that `path` could not be opened; a dialog that fails too is let go. */
export async function showNotOpened(api: { showMessage(message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error' }): Promise<void> },
  path: string): Promise<void> {
  try {
    await api.showMessage(notOpenedMessage(path), { title: OPEN_FAILED_TITLE, kind: 'error' });
  } catch {
    // Nothing else can be shown.
  }
}

/** A folder or file the desktop could not open: no program here opens it, so its place is named instead. */
function notOpenedMessage(path: string): string {
  return `No program on this computer could open it. It is at ${path}.`;
}
