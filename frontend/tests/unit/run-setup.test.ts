import { describe, expect, it } from 'vitest';
import type { BootstrapProgress, BootstrapStepEvent } from '../../src/api/records';
import { runHelpersSetup, type SetupCommands } from '../../src/bootstrap/run-setup';
import { BOOTSTRAP_FAILURE_MESSAGE } from '../../src/bootstrap/setup-state';

type Step = 'ensure' | 'finalize' | 'verify';
type Outcome = { value: unknown } | { reject: unknown };

// Scripted set-up commands that record the order of calls and subscriptions.
function scripted(outcomes: Partial<Record<Step, Outcome>>) {
  const log: string[] = [];
  let progressListener: ((p: BootstrapProgress) => void) | null = null;
  let stepListener: ((p: BootstrapStepEvent) => void) | null = null;
  const answer = async (step: Step, ok: unknown) => {
    log.push(step);
    const outcome = outcomes[step] ?? { value: ok };
    if ('reject' in outcome) throw outcome.reject;
    return outcome.value as never;
  };
  const commands: SetupCommands = {
    ensureHelpersReadyCommand: async () => {
      const result = await answer('ensure', { ok: true, message: '' });
      // The core pushes its events while the command runs.
      stepListener?.({ step_id: 'catalog', state: 'running' });
      progressListener?.({ completed: 1, total: 1, message: 'Helpers ready' });
      return result;
    },
    finalizeBootstrap: () => answer('finalize', { ok: true, message: '' }),
    verifyHelpersReady: () => answer('verify', { ok: true, tools: [] }),
    onBootstrapProgress: async (listener) => {
      log.push('listen progress');
      progressListener = listener;
      return () => { log.push('unlisten progress'); progressListener = null; };
    },
    onBootstrapStep: async (listener) => {
      log.push('listen step');
      stepListener = listener;
      return () => { log.push('unlisten step'); stepListener = null; };
    },
  };
  return { commands, log };
}

describe('runHelpersSetup', () => {
  it('subscribes first, runs the three commands in order and reports steps and progress', async () => {
    const { commands, log } = scripted({});
    const steps: string[] = [];
    const progress: string[] = [];
    const result = await runHelpersSetup(commands, {
      onStepChange: (id, state) => steps.push(`${id}:${state}`),
      onProgress: (p) => progress.push(`${p.completed}/${p.total} ${p.message}`),
    });
    expect(result).toEqual({ ok: true, message: '' });
    expect(log).toEqual(['listen progress', 'listen step', 'ensure', 'finalize', 'verify', 'unlisten progress', 'unlisten step']);
    expect(steps).toEqual(['catalog:running', 'download:running', 'catalog:running', 'catalog:done', 'download:done',
      'verify:running', 'verify:done']);
    expect(progress).toEqual(['0/1 Checking helper list...', '1/1 Helpers ready', '1/1 Finishing setup...']);
  });

  it.each([
    { why: 'failed download answers the core result unchanged', outcomes: { ensure: { value: { ok: false, message: 'Could not record the installed helper versions.' } } },
      want: { ok: false, message: 'Could not record the installed helper versions.' }, calls: ['ensure'], failedStep: 'download:failed' },
    { why: 'failed finalisation answers its own result', outcomes: { finalize: { value: { ok: false, message: 'Session open.' } } },
      want: { ok: false, message: 'Session open.' }, calls: ['ensure', 'finalize'], failedStep: 'verify:failed' },
    { why: 'failed verification answers the fixed sentence', outcomes: { verify: { value: { ok: false, tools: [] } } },
      want: { ok: false, message: BOOTSTRAP_FAILURE_MESSAGE }, calls: ['ensure', 'finalize', 'verify'], failedStep: 'verify:failed' },
    { why: 'a shell rejection becomes the fixed sentence', outcomes: { ensure: { reject: 'Command ensure_helpers_ready not found' } },
      want: { ok: false, message: BOOTSTRAP_FAILURE_MESSAGE }, calls: ['ensure'], failedStep: null },
    { why: 'a rejection naming the internet keeps its text', outcomes: { verify: { reject: new Error('The internet is unreachable.') } },
      want: { ok: false, message: 'The internet is unreachable.' }, calls: ['ensure', 'finalize', 'verify'], failedStep: null },
  ])('$why', async ({ outcomes, want, calls, failedStep }) => {
    const { commands, log } = scripted(outcomes as Partial<Record<Step, Outcome>>);
    const steps: string[] = [];
    const result = await runHelpersSetup(commands, { onStepChange: (id, state) => steps.push(`${id}:${state}`) });
    expect(result).toEqual(want);
    expect(log.filter((e) => !e.includes('listen'))).toEqual(calls);
    expect(log.slice(-2)).toEqual(['unlisten progress', 'unlisten step']);
    if (failedStep) expect(steps.at(-1)).toBe(failedStep);
  });

  it('goes on when the shell refuses a subscription', async () => {
    const { commands, log } = scripted({});
    commands.onBootstrapStep = async () => { throw 'event.listen not allowed'; };
    expect(await runHelpersSetup(commands)).toEqual({ ok: true, message: '' });
    expect(log).toContain('verify');
    expect(log).toContain('unlisten progress');
  });
});
