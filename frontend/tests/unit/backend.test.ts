import { describe, expect, it } from 'vitest';
import { createNativeBackend, subscribeWithoutWaiting } from '../../src/api/backend';
import type { QuarrendelShell } from '../../src/api/shell';
import { coreScan, deepNote, lockedNote } from './core-answers';

interface Recorded { command: string; args: Record<string, unknown> }

// A shell object whose subscriptions are confirmed only when the test says so.
function fakeShell(options: { openAnswer?: unknown; invokeAnswer?: (command: string) => Promise<unknown> } = {}) {
  const calls: Recorded[] = [];
  const handlers: Array<{ event: string; handler: (p: unknown) => void }> = [];
  const pendingConfirms: Array<() => void> = [];
  let stops = 0;
  const shell: QuarrendelShell = {
    invoke: (command, args) => {
      calls.push({ command, args });
      return options.invokeAnswer ? options.invokeAnswer(command) : Promise.resolve(null);
    },
    listen: (event, handler) => new Promise((resolve) => {
      handlers.push({ event, handler });
      pendingConfirms.push(() => resolve(() => { stops += 1; }));
    }),
    dialog: {
      open: async () => options.openAnswer as never,
      save: async () => null,
      ask: async () => true,
      message: async () => {},
    },
    opener: { openPath: async () => {}, openUrl: async () => {} },
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of handlers) if (h.event === event) h.handler(payload);
  };
  const confirmAll = async () => {
    for (const confirm of pendingConfirms.splice(0)) confirm();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { shell, calls, emit, confirmAll, stops: () => stops };
}

describe('event subscription', () => {
  it('unsubscribing before the shell confirmed delivers nothing and drops the subscription', async () => {
    const fake = fakeShell();
    const seen: unknown[] = [];
    const stop = subscribeWithoutWaiting(fake.shell, 'job-progress', (p) => seen.push(p));
    stop();
    await fake.confirmAll();
    fake.emit('job-progress', { n: 1 });
    expect(seen).toEqual([]);
    expect(fake.stops()).toBe(1);
  });

  it('delivers in order while active and stops once unsubscribed', async () => {
    const fake = fakeShell();
    const seen: unknown[] = [];
    const stop = subscribeWithoutWaiting(fake.shell, 'job-progress', (p) => seen.push(p));
    await fake.confirmAll();
    fake.emit('job-progress', 1);
    fake.emit('job-progress', 2);
    stop();
    stop();
    fake.emit('job-progress', 3);
    expect(seen).toEqual([1, 2]);
    expect(fake.stops()).toBe(1);
  });
});

describe('native bridge arguments and answers', () => {
  it.each([
    { why: 'no role sends null, no ordering sends no key', args: { toolId: 'pdf_merge', path: '/a' },
      sent: { toolId: 'pdf_merge', path: '/a', inputRole: null } },
    { why: 'role and ordering are sent as given', args: { toolId: 'video_from_audio', path: '/v', fileOrdering: 'modified_desc', inputRole: 'visuals' },
      sent: { toolId: 'video_from_audio', path: '/v', inputRole: 'visuals', fileOrdering: 'modified_desc' } },
  ])('scanToolInput: $why', async ({ args, sent }) => {
    const fake = fakeShell({ invokeAnswer: async () => ({ root_path: '/a', is_directory: true, accepted_paths: ['/a/x.pdf'],
      rejected_paths: [], matched_cap_hit: false, walk_budget_hit: true, error: null, permission_denied: false }) });
    const view = await createNativeBackend(fake.shell).scanToolInput(args);
    expect(fake.calls).toEqual([{ command: 'scan_tool_input', args: sent }]);
    // An answer without the walk's left-out fields reads as one that left nothing out.
    expect(view).toEqual({ rootPath: '/a', isDirectory: true, acceptedPaths: ['/a/x.pdf'], rejectedPaths: [],
      matchedCapHit: false, walkBudgetHit: true, error: null, permissionDenied: false, leftOut: [] });
  });

  it('scanToolInput: the core\'s answer for a folder whose walk left files out is read whole', async () => {
    const fake = fakeShell({ invokeAnswer: async () => coreScan('pdf_compress', '/data/in/docs') });
    expect(await createNativeBackend(fake.shell).scanToolInput({ toolId: 'pdf_compress', path: '/data/in/docs' })).toEqual({
      rootPath: '/data/in/docs', isDirectory: true, acceptedPaths: ['/data/in/docs/top.pdf'], rejectedPaths: [], matchedCapHit: false,
      walkBudgetHit: false, error: null, permissionDenied: false,
      leftOut: [{ name: 'docs', reason: deepNote.reason }, { name: 'docs/locked', reason: lockedNote.reason }] });
  });

  it.each([
    { openAnswer: null, files: [], folder: null, why: 'cancelled dialogs' },
    { openAnswer: '/home/u/a.pdf', files: ['/home/u/a.pdf'], folder: '/home/u/a.pdf', why: 'one chosen path' },
    { openAnswer: ['/x', '/y'], files: ['/x', '/y'], folder: null, why: 'several paths are not one folder' },
  ])('dialogs: $why', async ({ openAnswer, files, folder }) => {
    const backend = createNativeBackend(fakeShell({ openAnswer }).shell);
    expect(await backend.pickFiles()).toEqual(files);
    expect(await backend.pickFolder()).toEqual(folder);
  });

  it('passes a command rejection through unchanged', async () => {
    const fake = fakeShell({ invokeAnswer: () => Promise.reject('Another job is already running.') });
    await expect(createNativeBackend(fake.shell).startJob({ tool_id: 'pdf_split', inputs: [], urls: [], dry_run: false }))
      .rejects.toBe('Another job is already running.');
    expect(fake.calls[0]).toEqual({ command: 'start_job', args: { request: { tool_id: 'pdf_split', inputs: [], urls: [], dry_run: false } } });
  });

  it.each([
    { call: (b: ReturnType<typeof createNativeBackend>) => b.savePreferences({ favorite_tools: 'settings' }),
      sent: { command: 'save_preferences', args: { values: { favorite_tools: 'settings' } } }, why: 'preferences under values' },
    { call: (b: ReturnType<typeof createNativeBackend>) => b.checkMediaBrowserCookies('firefox'),
      sent: { command: 'check_media_browser_cookies', args: { cookiesBrowser: 'firefox' } }, why: 'camel-case top-level key' },
    { call: (b: ReturnType<typeof createNativeBackend>) => b.beginInstallUpdate('https://x/y'),
      sent: { command: 'begin_install_update_command', args: { installerUrl: 'https://x/y' } }, why: 'installer address' },
    { call: (b: ReturnType<typeof createNativeBackend>) => b.getJobState(),
      sent: { command: 'get_job_state', args: {} }, why: 'no arguments is an empty object' },
  ])('sends $why', async ({ call, sent }) => {
    const fake = fakeShell();
    await call(createNativeBackend(fake.shell));
    expect(fake.calls).toEqual([sent]);
  });
});
