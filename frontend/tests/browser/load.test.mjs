import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './support.mjs';

test('the built page loads its root', async () => {
  await withPage({}, async (page) => {
    assert.equal(await page.title(), 'Quarrendel');
  });
});
