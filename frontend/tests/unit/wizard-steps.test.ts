import { describe, expect, it } from 'vitest';
import { getToolWizardConfig, toolScreens } from '../../src/ui/tools';
import { createToolWizardState } from '../../src/ui/wizard-state';
import { changed } from './wizard-change';
import {
  nextWizardStep, previousWizardStep, primaryLabel, stepHeading, stepText, visibleStepperSteps, wizardStepOrder,
} from '../../src/ui/wizard-steps';

describe('step order', () => {
  it.each([
    { tool: 'pdf_compress', steps: ['input', 'options', 'destination'], labels: ['Choose PDF files', 'Quality', 'Destination'] },
    { tool: 'pdf_merge', steps: ['input', 'order', 'destination'], labels: ['Choose files', 'Order', 'Destination'] },
    { tool: 'pdf_split', steps: ['input', 'options', 'destination'], labels: ['Choose PDF files', 'Split options', 'Destination'] },
    { tool: 'pdf_password', steps: ['input', 'options', 'destination'], labels: ['Choose files', 'Lock or unlock', 'Destination'] },
    { tool: 'audio_convert', steps: ['input', 'options', 'destination'], labels: ['Choose files', 'Convert settings', 'Destination'] },
    { tool: 'audio_edit', steps: ['input', 'options', 'destination'], labels: ['Choose files', 'Edits', 'Destination'] },
    { tool: 'video_convert', steps: ['input', 'options', 'destination'], labels: ['Choose files', 'Convert settings', 'Destination'] },
    { tool: 'video_merge', steps: ['input', 'order', 'destination'], labels: ['Choose files', 'Arrange', 'Destination'] },
    { tool: 'video_from_audio', steps: ['input', 'visuals', 'destination'], labels: ['Choose audio', 'Choose visuals', 'Destination'] },
    { tool: 'video_edit', steps: ['input', 'options', 'destination'], labels: ['Choose files', 'Edits', 'Destination'] },
    { tool: 'media_download', steps: ['input', 'options', 'destination'], labels: ['Paste links', 'Details', 'Destination'] },
    { tool: 'duplicate_file_finder', steps: ['input', 'options', 'destination'], labels: ['Select folders', 'Results', 'Clean up'] },
    { tool: 'temp_files_cleaner', steps: ['input', 'options', 'destination'], labels: ['Scan depth', 'Results', 'Clean up'] },
    { tool: 'cleanup_disk', steps: ['input', 'options', 'destination'], labels: ['Scan type', 'Results', 'Clean up'] },
  ] as const)('$tool: $steps', ({ tool, steps, labels }) => {
    const config = getToolWizardConfig(tool);
    expect(visibleStepperSteps(config)).toEqual(steps);
    expect(wizardStepOrder(config)).toEqual([...steps, 'running', 'results']);
    expect(steps.map((step) => stepText(config, step).title)).toEqual(labels);
  });

  it.each([
    { why: 'a link box without a folder destination has no destination step', config: { toolId: 'x', showUrlInput: true, presetOptions: [{ id: 'a', label: 'A' }] },
      steps: ['input', 'options'] },
    { why: 'a link box with the folder destination keeps it', config: { toolId: 'x', showUrlInput: true, usesFolderDestinationOverlay: true },
      steps: ['input', 'destination'] },
    { why: 'a tool with nothing to choose is one step', config: { toolId: 'x' }, steps: ['input'] },
    { why: 'writing one output file is a destination', config: { toolId: 'x', requiresOutputFile: true }, steps: ['input', 'destination'] },
  ])('rules: $why', ({ config, steps }) => {
    expect(visibleStepperSteps(config)).toEqual(steps);
  });

  it('a tool without labels falls back to the default titles', () => {
    const config = { toolId: 'x', presetOptions: [{ id: 'a', label: 'A' }], usesDestinationOverlay: true };
    expect(visibleStepperSteps(config).map((s) => stepText(config, s))).toEqual([
      { title: 'Choose files', subtitle: '' }, { title: 'Choose options', subtitle: '' }, { title: 'Choose where files go', subtitle: '' },
    ]);
  });

  it('next and previous are clamped at both ends of the order', () => {
    const config = getToolWizardConfig('video_from_audio');
    expect(nextWizardStep(config, 'input')).toBe('visuals');
    expect(nextWizardStep(config, 'destination')).toBe('running');
    expect(nextWizardStep(config, 'results')).toBe('results');
    expect(previousWizardStep(config, 'input')).toBe('input');
    expect(previousWizardStep(config, 'destination')).toBe('visuals');
  });

  it('every tool has a screen with its own configuration', () => {
    expect(toolScreens().map((s) => s.config.toolId).sort()).toEqual([
      'audio_convert', 'audio_edit', 'cleanup_disk', 'duplicate_file_finder', 'media_download', 'pdf_compress', 'pdf_merge',
      'pdf_password', 'pdf_split', 'temp_files_cleaner', 'video_convert', 'video_edit', 'video_from_audio', 'video_merge',
    ]);
    expect(getToolWizardConfig('nope')).toEqual({ toolId: 'nope' });
  });
});

describe('labels and headings', () => {
  it.each([
    { tool: 'pdf_compress', step: 'destination', mode: 'protect', label: 'Make files smaller' },
    { tool: 'pdf_password', step: 'destination', mode: 'protect', label: 'Lock PDF files' },
    { tool: 'pdf_password', step: 'destination', mode: 'unlock', label: 'Unlock PDF files' },
    { tool: 'cleanup_disk', step: 'destination', mode: 'protect', label: "I'm done cleaning" },
    { tool: 'temp_files_cleaner', step: 'input', mode: 'protect', label: 'Scan' },
    { tool: 'cleanup_disk', step: 'input', mode: 'protect', label: 'Scan' },
    { tool: 'duplicate_file_finder', step: 'input', mode: 'protect', label: 'Next Step' },
    { tool: 'media_download', step: 'options', mode: 'protect', label: 'Next Step' },
    { tool: 'unknown', step: 'destination', mode: 'protect', label: 'Run' },
  ] as const)('$tool on $step ($mode): $label', ({ tool, step, mode, label }) => {
        const wizard = createToolWizardState(getToolWizardConfig(tool));
    const withMode = tool === 'pdf_password' ? changed(wizard, { passwordMode: mode }) : wizard;
    expect(primaryLabel(getToolWizardConfig(tool), step, withMode)).toBe(label);
  });

  it('only the middle steps carry headings; the combine order steps carry none', () => {
    expect(stepHeading(getToolWizardConfig('pdf_compress'), 'options')).toMatchObject({ title: 'Choose quality',
      info: 'The size percentages shown for each quality level are typical estimates. Your results may vary depending on the PDF.' });
    expect(stepHeading(getToolWizardConfig('pdf_merge'), 'order')).toBeNull();
    expect(stepHeading(getToolWizardConfig('pdf_compress'), 'input')).toBeNull();
    expect(stepHeading(getToolWizardConfig('cleanup_disk'), 'options')?.helper).toBe('Review what we found before cleaning up large files and folders.');
  });
});
