import type { BootstrapProgress, BootstrapResult, BootstrapStepEvent, BootstrapVerifyResult } from '../api/records';
import {
  BOOTSTRAP_FAILURE_MESSAGE, setupRejectionMessage, type FirstRunStepId, type FirstRunStepState,
} from './setup-state';

/** What one set-up run needs of the bridge. */
export interface SetupCommands {
  ensureHelpersReadyCommand(): Promise<BootstrapResult>;
  finalizeBootstrap(): Promise<BootstrapResult>;
  verifyHelpersReady(): Promise<BootstrapVerifyResult>;
  /** Resolves once the shell confirmed the subscription. */
  onBootstrapProgress(listener: (payload: BootstrapProgress) => void): Promise<() => void>;
  onBootstrapStep(listener: (payload: BootstrapStepEvent) => void): Promise<() => void>;
}

export interface HelpersSetupOptions {
  onStepChange?: (step: FirstRunStepId | string, state: FirstRunStepState | string) => void;
  onProgress?: (progress: BootstrapProgress) => void;
}

/** One helper set-up: download, finalise, verify. Never rejects. */
export async function runHelpersSetup(commands: SetupCommands, options: HelpersSetupOptions = {}): Promise<BootstrapResult> {
  const step = (id: FirstRunStepId, state: FirstRunStepState) => options.onStepChange?.(id, state);
  const progress = (payload: BootstrapProgress) => options.onProgress?.(payload);
  const unsubscribers: Array<() => void> = [];
  try {
    step('catalog', 'running');
    progress({ completed: 0, total: 1, message: 'Checking helper list...' });
    // Both subscriptions are in place before the core is asked, so no event is missed;
    // one the shell refuses only costs its events.
    const subscriptions = await Promise.allSettled([
      commands.onBootstrapProgress((payload) => progress(payload)),
      commands.onBootstrapStep((payload) => options.onStepChange?.(payload.step_id, payload.state)),
    ]);
    for (const outcome of subscriptions) {
      if (outcome.status === 'fulfilled') unsubscribers.push(outcome.value);
    }

    step('download', 'running');
    const ensured = await commands.ensureHelpersReadyCommand();
    if (!ensured.ok) {
      step('download', 'failed');
      return ensured;
    }
    step('catalog', 'done');
    step('download', 'done');
    step('verify', 'running');
    progress({ completed: 1, total: 1, message: 'Finishing setup...' });

    const finalized = await commands.finalizeBootstrap();
    if (!finalized.ok) {
      step('verify', 'failed');
      return finalized;
    }
    const verified = await commands.verifyHelpersReady();
    if (!verified.ok) {
      step('verify', 'failed');
      return { ok: false, message: BOOTSTRAP_FAILURE_MESSAGE };
    }
    step('verify', 'done');
    return { ok: true, message: '' };
  } catch (error) {
    return { ok: false, message: setupRejectionMessage(error) };
  } finally {
    for (const unsubscribe of unsubscribers) {
      try { unsubscribe(); } catch { /* a failed unsubscribe changes nothing for the page */ }
    }
  }
}
