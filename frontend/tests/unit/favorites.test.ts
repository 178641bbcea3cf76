import { describe, expect, it } from 'vitest';
import {
  canFavoriteTool, favoriteToolsForSidebar, parseFavoriteToolIds, serializeFavoriteToolIds, toggleFavoriteTool,
} from '../../src/domain/favorites';

describe('parseFavoriteToolIds', () => {
  it.each([
    { value: ' pdf_split,,dashboard,pdf_split,no_such_tool,settings', want: ['pdf_split', 'settings'],
      why: 'blanks, empty parts, dashboard, repeats and unknown ids are skipped' },
    { value: undefined, want: [], why: 'missing value' },
    { value: '', want: [], why: 'empty value' },
    { value: 'cleanup_disk,pdf_merge', want: ['cleanup_disk', 'pdf_merge'], why: 'order of addition kept' },
  ])('$why', ({ value, want }) => {
    expect(parseFavoriteToolIds(value)).toEqual(want);
  });
});

describe('toggleFavoriteTool', () => {
  it.each([
    { ids: ['pdf_split', 'settings'], id: 'pdf_split', want: ['settings'], why: 'removes a favourite' },
    { ids: ['settings'], id: 'pdf_split', want: ['settings', 'pdf_split'], why: 'adding appends at the end' },
    { ids: ['pdf_split'], id: 'dashboard', want: ['pdf_split'], why: 'dashboard cannot be a favourite' },
    { ids: ['pdf_split'], id: 'nope', want: ['pdf_split'], why: 'unknown id is ignored' },
  ])('$why', ({ ids, id, want }) => {
    expect(toggleFavoriteTool(ids, id)).toEqual(want);
  });

  it('removing then adding again puts the tool at the end', () => {
    const removed = toggleFavoriteTool(['pdf_split', 'settings', 'video_edit'], 'pdf_split');
    expect(serializeFavoriteToolIds(toggleFavoriteTool(removed, 'pdf_split'))).toBe('settings,video_edit,pdf_split');
  });
});

describe('favourites in the sidebar', () => {
  it('maps stored ids to catalogue entries in stored order', () => {
    const tools = favoriteToolsForSidebar({ favorite_tools: 'settings,dashboard,pdf_merge' });
    expect(tools.map((t) => t.title)).toEqual(['Settings', 'Combine PDFs']);
  });

  it.each([
    { id: 'settings', want: true, why: 'settings can be a favourite' },
    { id: 'dashboard', want: false, why: 'the dashboard cannot' },
    { id: 'cleanup_disk', want: true, why: 'a tool can' },
    { id: 'toString', want: false, why: 'an object key that is not a tool' },
  ])('canFavoriteTool: $why', ({ id, want }) => {
    expect(canFavoriteTool(id)).toBe(want);
  });
});
