import { describe, expect, it } from 'vitest';
import { iconNames, renderIcon, type IconName } from '../../src/ui/icons';

const everyName: IconName[] = [
  'layout-dashboard', 'minimize-2', 'git-merge', 'split', 'lock', 'lock-open', 'audio-waveform', 'sliders-horizontal',
  'refresh-cw', 'video', 'scissors', 'download', 'settings', 'check', 'chevron-down', 'chevron-right', 'cloud-download',
  'trending-up', 'film', 'zap', 'play', 'arrow-right', 'file', 'folder-open', 'circle-alert', 'clock', 'x',
  'clapperboard', 'file-lines', 'file-pdf', 'music', 'search', 'circle-info', 'arrow-up', 'arrow-down',
  'arrow-up-to-line', 'arrow-down-to-line', 'trash-can', 'grip-vertical', 'hourglass-half', 'split-all-pages',
  'split-page-list', 'split-page-groups', 'image', 'hashtag', 'microphone', 'globe', 'palette', 'toolbox',
  'shield-check', 'book-heart',
];

describe('icon set', () => {
  it('has a drawing for every name', () => {
    expect([...iconNames].sort()).toEqual([...everyName].sort());
  });

  it.each(everyName.map((name) => ({ name })))('$name draws a path in the 640 box', ({ name }) => {
    const markup = renderIcon(name, 26, 'extra').markup;
    expect(markup).toContain('viewBox="0 0 640 640"');
    expect(markup).toContain('width="26" height="26"');
    expect(markup).toContain('class="icon-svg extra"');
    expect(markup).toMatch(/ d="M[^"]{20,}"/);
  });
});
