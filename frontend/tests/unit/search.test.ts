import { describe, expect, it } from 'vitest';
import { textMatchesFuzzy, toolMatchesSearch } from '../../src/domain/search';
import { findTool } from '../../src/domain/tools';

describe('textMatchesFuzzy', () => {
  it.each([
    { text: 'Cleanup Disk', query: 'cd', want: true, why: 'letters in order with gaps' },
    { text: 'Cleanup Disk', query: 'kd', want: false, why: 'letters out of order' },
    { text: 'Cleanup Disk', query: '', want: true, why: 'empty query matches' },
    { text: 'Cleanup Disk', query: 'CLEANUP', want: true, why: 'ASCII capitals fold' },
    { text: 'Ärger', query: 'ä', want: false, why: 'no folding beyond A to Z' },
    { text: 'aab', query: 'ab', want: true, why: 'a repeated letter does not confuse the walk' },
    { text: 'ab', query: 'abc', want: false, why: 'query longer than what the text offers' },
  ])('$why', ({ text, query, want }) => {
    expect(textMatchesFuzzy(text, query)).toBe(want);
  });
});

describe('toolMatchesSearch', () => {
  it.each([
    { id: 'cleanup_disk', query: 'cd', want: true, why: 'title matches' },
    { id: 'cleanup_disk', query: 'kd', want: false, why: 'neither title nor subtitle matches' },
    { id: 'cleanup_disk', query: 'reclaim', want: true, why: 'subtitle matches' },
    { id: 'cleanup_disk', query: '   ', want: true, why: 'blank query is empty after trimming' },
    { id: 'pdf_split', query: ' split ', want: true, why: 'query is trimmed' },
  ])('$why', ({ id, query, want }) => {
    expect(toolMatchesSearch(findTool(id), query)).toBe(want);
  });
});
