// How long a running job has left, from readings of its progress over time. The clock is the
// caller's: every reading carries its own time, so nothing here reads one.

/** A job's share done (0 to 1) at a time on the caller's clock, in milliseconds. */
export interface ProgressSample {
  at: number;
  fraction: number;
}

/** What the estimate knows so far; kept in the wizard's state, replaced whole on every reading. */
export interface TimeLeftTrack {
  /** The samples the current rate is taken over, oldest first. */
  samples: ProgressSample[];
  /** The first sample since the estimate last started over. */
  start: ProgressSample | null;
  /** When the latest unsmoothed estimates say the job ends (seconds on the caller's clock), newest last, while none is shown yet. */
  ends: number[];
  /** The shown estimate in seconds as of the last sample; null while nothing is shown. */
  shownSeconds: number | null;
}

export type ProgressReading =
  /** A real share of the whole job. */
  | { kind: 'fraction'; at: number; fraction: number }
  /** No share known just now (a file starting, its bar indeterminate). */
  | { kind: 'unknown'; at: number }
  /** Nothing to estimate: the job is being stopped, or its progress is not a share of the work. */
  | { kind: 'none' };

export const NO_TIME_LEFT: TimeLeftTrack = { samples: [], start: null, ends: [], shownSeconds: null };

/** Samples closer together than this add nothing but noise. */
const SAMPLE_GAP_MS = 500;
/** The rate is the job's own over about this long. */
const RATE_WINDOW_MS = 20_000;
/** The pace just now is taken over about this long; when it differs from the window's, the rate starts over from it. */
const RECENT_WINDOW_MS = 3_000;
/** Nothing is shown before the job has been followed this long... */
const MIN_FOLLOWED_MS = 5_000;
/** ...and has moved on by this share. */
const MIN_SHARE = 0.03;
/** This many estimates in a row must agree on when the job ends before one is shown... */
const AGREEING = 4;
/** ...within this share of the time left, or within BAND_FLOOR_SECONDS. */
const BAND_SHARE = 0.2;
const BAND_FLOOR_SECONDS = 2;
/** How far each new estimate moves the shown one. */
const SMOOTHING = 0.25;
/** A shown estimate survives this long without a real share, then goes. */
const UNKNOWN_GRACE_MS = 10_000;

function restartedAt(sample: ProgressSample): TimeLeftTrack {
  return { samples: [sample], start: sample, ends: [], shownSeconds: null };
}

/** Seconds left at the rate of the kept samples; null when they show no progress. */
function rawEstimate(samples: readonly ProgressSample[]): number | null {
  const first = samples[0];
  const last = samples[samples.length - 1];
  if (!first || !last || last.at <= first.at) return null;
  const perSecond = (last.fraction - first.fraction) / ((last.at - first.at) / 1000);
  if (!(perSecond > 0)) return null;
  return Math.max(0, 1 - last.fraction) / perSecond;
}

function withinBand(spread: number, secondsLeft: number): boolean {
  return spread <= Math.max(secondsLeft * BAND_SHARE, BAND_FLOOR_SECONDS);
}

// A steady pace keeps the end where it was; a stall or a spurt moves it.
function steadyPace(ends: readonly number[], secondsLeft: number): boolean {
  return ends.length >= AGREEING && withinBand(Math.max(...ends) - Math.min(...ends), secondsLeft);
}

/** The samples of the rate: the window's, or only the recent ones when the pace has changed (a slow start, a stall that ended). */
function rateSamples(samples: ProgressSample[]): ProgressSample[] {
  const last = samples[samples.length - 1]!;
  let from = 0;
  while (from + 1 < samples.length - 1 && samples[from + 1]!.at <= last.at - RECENT_WINDOW_MS) from += 1;
  if (from === 0) return samples;
  const recent = rawEstimate(samples.slice(from));
  const whole = rawEstimate(samples);
  if (recent === null || whole === null || withinBand(Math.abs(recent - whole), recent)) return samples;
  return samples.slice(from);
}

/** The track after one more reading. */
export function trackTimeLeft(track: TimeLeftTrack, reading: ProgressReading): TimeLeftTrack {
  if (reading.kind === 'none') return NO_TIME_LEFT;
  const last = track.samples[track.samples.length - 1];
  if (reading.kind === 'unknown') {
    if (last && track.shownSeconds !== null && reading.at - last.at > UNKNOWN_GRACE_MS) return NO_TIME_LEFT;
    return track;
  }
  if (!Number.isFinite(reading.fraction) || !Number.isFinite(reading.at)) return track;
  const sample: ProgressSample = { at: reading.at, fraction: Math.min(1, Math.max(0, reading.fraction)) };
  // A share that went back (a second stream of a download) or a clock that did makes the rate so far meaningless.
  if (!last || !track.start || sample.fraction < last.fraction || sample.at < last.at) return restartedAt(sample);
  if (sample.at - last.at < SAMPLE_GAP_MS) return track;

  let samples = [...track.samples, sample];
  while (samples.length > 2 && sample.at - samples[1]!.at >= RATE_WINDOW_MS) samples = samples.slice(1);
  samples = rateSamples(samples);
  const raw = rawEstimate(samples);
  const start = track.start;

  if (track.shownSeconds !== null) {
    // Once shown it stays, counting down with the clock and drawn towards each new estimate.
    const predicted = Math.max(0, track.shownSeconds - (sample.at - last.at) / 1000);
    const shownSeconds = raw === null ? predicted : Math.max(0, predicted + SMOOTHING * (raw - predicted));
    return { samples, start, ends: [], shownSeconds };
  }
  const ends = raw === null ? [] : [...track.ends, sample.at / 1000 + raw].slice(-AGREEING);
  const followedLongEnough = sample.at - start.at >= MIN_FOLLOWED_MS && sample.fraction - start.fraction >= MIN_SHARE;
  const steady = followedLongEnough && raw !== null && steadyPace(ends, raw);
  return { samples, start, ends, shownSeconds: steady ? raw : null };
}

function count(n: number, unit: string): string {
  return `About ${n} ${unit}${n === 1 ? '' : 's'} left`;
}

/** The sentence for a number of seconds left. */
export function timeLeftWords(seconds: number): string {
  const s = Math.max(0, seconds);
  if (s < 10) return 'A few seconds left';
  if (s < 55) return count(Math.round(s / 10) * 10, 'second');
  const minutes = Math.round(s / 60);
  if (minutes < 100) return count(minutes, 'minute');
  return count(Math.round(s / 3600), 'hour');
}

/** What the running card says of the time left; null while nothing is steady enough to say. */
export function timeLeftText(track: TimeLeftTrack): string | null {
  return track.shownSeconds === null ? null : timeLeftWords(track.shownSeconds);
}
