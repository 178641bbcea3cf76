// The object the window layer injects before any page script runs.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface QuarrendelShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  dialog: {
    open(options: { multiple?: boolean; directory?: boolean; title?: string; filters?: DialogFilter[] }):
      Promise<string | string[] | null>;
    save(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null>;
    ask(message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error';
      okLabel?: string; cancelLabel?: string }): Promise<boolean>;
    message(message: string, options: { title?: string; kind?: 'info' | 'warning' | 'error';
      okLabel?: string }): Promise<void>;
  };
  opener: {
    openPath(path: string): Promise<void>;
    openUrl(url: string): Promise<void>;
  };
}

declare global {
  interface Window {
    __QUARRENDEL_SHELL__?: QuarrendelShell;
  }
}

export function findShell(): QuarrendelShell | null {
  return typeof window !== 'undefined' && window.__QUARRENDEL_SHELL__ ? window.__QUARRENDEL_SHELL__ : null;
}
