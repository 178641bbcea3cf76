// What the real core answers for the folders the tests pick (a core test holds the file to the core).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { LeftOutNote, ScanToolInputResult } from '../../src/api/records';

const answers = JSON.parse(readFileSync(path.resolve(__dirname, '../../../tests/fixtures/core-answers.json'), 'utf8')) as {
  scan_tool_input: Record<string, ScanToolInputResult>;
  duplicate_finder_skipped: string[];
};

/** The core's answer to scan_tool_input for `tool` and `path`. */
export function coreScan(tool: string, path: string): ScanToolInputResult {
  const answer = answers.scan_tool_input[`${tool} ${path}`];
  if (answer === undefined) throw new Error(`tests/fixtures/core-answers.json holds no scan of ${path} for ${tool}`);
  return answer;
}

/** What the walk of /data/in/docs left out: the files past the depth bound, and the folder it could not read. */
export const [deepNote, lockedNote] = (coreScan('pdf_compress', '/data/in/docs').left_out ?? []) as [LeftOutNote, LeftOutNote];

/** What the core's duplicate scan skipped: a folder that is not there, a file, a closed folder, a loop, then a file it could not read. */
export const coreDuplicateSkipped = answers.duplicate_finder_skipped;
