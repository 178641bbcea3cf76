// The shared destination overlay's Done: refused, with the reason in its tooltip, while the chosen
// way of saving lacks what it needs.
import { describe, expect, it } from 'vitest';
import { createInitialState } from '../../src/app';
import { initialHelpersSetupState } from '../../src/bootstrap/setup-state';
import { getToolWizardConfig } from '../../src/ui/tools';
import { renderDestinationStep } from '../../src/ui/destination-step';
import { createToolWizardState } from '../../src/ui/wizard-state';
import { changed, type WizardChange } from './wizard-change';

function overlayDone(toolId: string, destination: WizardChange): { disabled: string | null; tooltip: string | null } {
  const config = getToolWizardConfig(toolId);
  const wizard = changed(createToolWizardState(config), { activeStep: 'destination', destinationOverlayOpen: true, destination });
  const markup = renderDestinationStep({ config, wizard, app: createInitialState(), setup: initialHelpersSetupState() })?.markup ?? '';
  const done = /<button[^>]*data-action="close-destination-overlay"[^>]*>/.exec(markup)?.[0] ?? '';
  expect(done, 'the overlay shows its Done button').not.toBe('');
  return {
    disabled: /aria-disabled="([^"]*)"/.exec(done)?.[1] ?? null,
    tooltip: /data-tooltip="([^"]*)"/.exec(done)?.[1] ?? null,
  };
}

describe('the shared destination overlay\'s Done', () => {
  it.each([
    { why: 'an empty suffix leaves nothing to tell the copies by', destination: { mode: 'in_place_suffix', suffix: '' },
      want: { disabled: 'true', tooltip: 'Add a file suffix to continue.' } },
    { why: 'a suffix of blanks is empty', destination: { mode: 'in_place_suffix', suffix: '   ' },
      want: { disabled: 'true', tooltip: 'Add a file suffix to continue.' } },
    { why: 'a suffix lets the copies be saved', destination: { mode: 'in_place_suffix', suffix: '-small' },
      want: { disabled: 'false', tooltip: null } },
    { why: 'an empty folder name leaves no folder to make', destination: { mode: 'new_folder', newFolderName: ' ' },
      want: { disabled: 'true', tooltip: 'Add a folder name to continue.' } },
    { why: 'no save folder chosen', destination: { mode: 'output_directory', outputDirectory: '' },
      want: { disabled: 'true', tooltip: 'Choose a folder to continue.' } },
    { why: 'a chosen save folder', destination: { mode: 'output_directory', outputDirectory: '/data/out' },
      want: { disabled: 'false', tooltip: null } },
  ])('$why', ({ destination, want }) => {
    expect(overlayDone('pdf_compress', destination)).toEqual(want);
  });
});
