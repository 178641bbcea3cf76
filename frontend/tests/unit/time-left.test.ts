import { describe, expect, it } from 'vitest';
import {
  NO_TIME_LEFT, timeLeftText, timeLeftWords, trackTimeLeft, type ProgressReading, type TimeLeftTrack,
} from '../../src/domain/time-left';

type FractionReading = Extract<ProgressReading, { kind: 'fraction' }>;
const at = (seconds: number, fraction: number): FractionReading => ({ kind: 'fraction', at: seconds * 1000, fraction });
const unknown = (seconds: number): ProgressReading => ({ kind: 'unknown', at: seconds * 1000 });
const none: ProgressReading = { kind: 'none' };

/** Readings once a second from `from` to `to` seconds, the share rising by `perSecond` from `start`. */
function rising(from: number, to: number, start: number, perSecond: number): FractionReading[] {
  const out: FractionReading[] = [];
  for (let s = from; s <= to; s += 1) out.push(at(s, start + (s - from) * perSecond));
  return out;
}

function follow(readings: ProgressReading[]): { texts: (string | null)[]; tracks: TimeLeftTrack[] } {
  let track = NO_TIME_LEFT;
  const tracks = readings.map((reading) => (track = trackTimeLeft(track, reading)));
  return { texts: tracks.map(timeLeftText), tracks };
}

/** The index of the first reading after which a time left is shown, or null. */
const firstShown = (texts: (string | null)[]) => { const i = texts.findIndex((t) => t !== null); return i < 0 ? null : i; };

describe('time left', () => {
  // A job of 100 seconds from its first reading: 1% a second.
  const steady = rising(0, 60, 0, 0.01);

  it.each([
    { why: 'a steady job is shown once followed five seconds, with the whole job\'s pace', readings: steady.slice(0, 6),
      shownFrom: 5, last: 'About 2 minutes left' },
    { why: 'later it counts down in round words', readings: steady.slice(0, 51), shownFrom: 5, last: 'About 50 seconds left' },
    { why: 'too early: under five seconds nothing is said however steady', readings: steady.slice(0, 5), shownFrom: null, last: null },
    { why: 'a job that has hardly moved says nothing, though it moves evenly', readings: rising(0, 12, 0.05, 0.002),
      shownFrom: null, last: null },
    { why: 'readings in one burst are one reading', readings: [at(0, 0.1), ...Array.from({ length: 20 }, (_, i) => at(6 + i / 1000, 0.2 + i / 100))],
      shownFrom: null, last: null },
    { why: 'an indeterminate file bar alone tells nothing', readings: Array.from({ length: 30 }, (_, i) => unknown(i)),
      shownFrom: null, last: null },
    { why: 'a job being stopped says nothing', readings: [...steady.slice(0, 10), none, ...steady.slice(10, 20).map(() => none)],
      shownFrom: 5, last: null },
  ])('$why', ({ readings, shownFrom, last }) => {
    const { texts } = follow(readings);
    expect(firstShown(texts)).toBe(shownFrom);
    expect(texts[texts.length - 1]).toBe(last);
  });

  it('an erratic job says nothing until its pace settles, then keeps the line', () => {
    // Fast, stalled, fast again: no pace to speak of. Then 1% a second from 60%.
    const erratic = [...rising(0, 2, 0, 0.05), ...rising(3, 5, 0.1, 0), ...rising(6, 8, 0.12, 0.07), ...rising(9, 12, 0.3, 0),
      ...rising(13, 15, 0.3, 0.1)];
    const settled = rising(16, 70, 0.6, 0.005);
    const { texts, tracks } = follow([...erratic, ...settled]);
    expect(texts.slice(0, erratic.length).every((t) => t === null)).toBe(true);
    const shown = firstShown(texts);
    expect(shown).not.toBeNull();
    expect(texts.slice(shown!).every((t) => t !== null), 'never in and out').toBe(true);
    // When first shown it is close to the settled pace's own answer.
    const truth = (1 - (0.6 + (shown! - erratic.length) * 0.005)) / 0.005;
    expect(Math.abs(tracks[shown!]!.shownSeconds! - truth)).toBeLessThanOrEqual(0.2 * truth);
    // At the end 0.6 + 54 × 0.005 = 0.87 is done, at 0.5% a second: 26 seconds left.
    expect(tracks[tracks.length - 1]!.shownSeconds).toBeGreaterThan(20);
    expect(tracks[tracks.length - 1]!.shownSeconds).toBeLessThan(32);
  });

  it('a slow start (ffmpeg getting going) does not hold the estimate back once the pace is even', () => {
    // 1% in the first four seconds, then 2% a second.
    // Two readings a second, as ffmpeg gives them.
    const readings = [at(0, 0.05), ...rising(4, 30, 0.06, 0.02).flatMap((r) => [r, { ...r, at: r.at + 500, fraction: r.fraction + 0.01 }])];
    const { tracks } = follow(readings);
    const shown = tracks.findIndex((t) => t.shownSeconds !== null);
    expect(shown).toBeGreaterThan(0);
    const truth = (1 - readings[shown]!.fraction) / 0.02;
    expect(Math.abs(tracks[shown]!.shownSeconds! - truth), `shown ${tracks[shown]!.shownSeconds} for ${truth}`)
      .toBeLessThanOrEqual(0.2 * truth);
  });

  it('a job that slows to half its pace moves the shown time gradually to the new one', () => {
    const fast = rising(0, 20, 0, 0.01);
    const slow = rising(21, 70, 0.205, 0.005);
    const { tracks } = follow([...fast, ...slow]);
    const seconds = tracks.map((t) => t.shownSeconds);
    expect(seconds.slice(5).every((s) => s !== null)).toBe(true);
    for (let i = 6; i < seconds.length; i += 1) {
      // A second passes between readings; beyond that no reading moves the shown time by more than a fifth.
      expect(Math.abs(seconds[i]! - (seconds[i - 1]! - 1)), `reading ${i}`).toBeLessThanOrEqual(0.2 * seconds[i - 1]! + 1);
    }
    // At 70 s: 0.205 + 49 × 0.005 = 0.45 done at 0.5% a second, 110 seconds left.
    expect(seconds[seconds.length - 1]).toBeGreaterThan(100);
    expect(seconds[seconds.length - 1]).toBeLessThan(120);
  });

  it('a share that steps back starts over: hidden, then shown again once steady', () => {
    const first = rising(0, 10, 0, 0.01);
    const again = rising(11, 30, 0.02, 0.01);
    const { texts } = follow([...first, ...again]);
    expect(texts[10]).not.toBeNull();
    expect(texts[11]).toBeNull();
    expect(firstShown(texts.slice(11))).toBe(5);
  });

  it('a file starting with no share yet keeps the line; a long stretch without one drops it', () => {
    const before = rising(0, 10, 0, 0.01);
    const { texts } = follow([...before, unknown(11), at(12, 0.12), unknown(13), unknown(22), unknown(23)]);
    expect(texts.slice(10, 14)).toEqual(['About 2 minutes left', 'About 2 minutes left', 'About 1 minute left', 'About 1 minute left']);
    expect(texts.slice(14)).toEqual(['About 1 minute left', null]);
  });
});

describe('timeLeftWords', () => {
  it.each([
    { seconds: 0, want: 'A few seconds left', why: 'nothing left' },
    { seconds: 9.9, want: 'A few seconds left', why: 'under ten seconds' },
    { seconds: 10, want: 'About 10 seconds left', why: 'ten seconds' },
    { seconds: 14.9, want: 'About 10 seconds left', why: 'seconds to the nearest ten, down' },
    { seconds: 15, want: 'About 20 seconds left', why: 'seconds to the nearest ten, up' },
    { seconds: 54, want: 'About 50 seconds left', why: 'the last count in seconds' },
    { seconds: 55, want: 'About 1 minute left', why: 'never "60 seconds": one minute, singular' },
    { seconds: 89, want: 'About 1 minute left', why: 'minutes to the nearest, down' },
    { seconds: 90, want: 'About 2 minutes left', why: 'minutes to the nearest, up; plural' },
    { seconds: 45 * 60, want: 'About 45 minutes left', why: 'under an hour' },
    { seconds: 99 * 60, want: 'About 99 minutes left', why: 'minutes up to a hundred' },
    { seconds: 100 * 60, want: 'About 2 hours left', why: 'then hours, to the nearest' },
    { seconds: 5 * 3600 + 1700, want: 'About 5 hours left', why: 'hours down' },
    { seconds: -3, want: 'A few seconds left', why: 'never below nothing' },
  ])('$why', ({ seconds, want }) => {
    expect(timeLeftWords(seconds)).toBe(want);
  });
});
