// The scan depth choice of the two clean-up tools: three cards from a quick look to a full scan.

export interface ScanDepthCard<Id extends string> {
  id: Id;
  label: string;
  badge: string | null;
  tag: string;
  helper: string;
  /** Width of the "Scan depth" bar, in percent. */
  barPercent: number;
}

/** What a tool says of one depth: where it looks. */
type ScanDepthTexts<Id extends string> = Pick<ScanDepthCard<Id>, 'id' | 'tag' | 'helper'>;

const DEPTHS = [
  { label: 'Fast', badge: null, barPercent: 33 },
  { label: 'Balanced', badge: 'Recommended', barPercent: 66 },
  { label: 'Deep', badge: null, barPercent: 100 },
] as const;

/** A tool's three cards, quickest first. */
export function scanDepthCards<Id extends string>(
  texts: readonly [ScanDepthTexts<Id>, ScanDepthTexts<Id>, ScanDepthTexts<Id>],
): readonly ScanDepthCard<Id>[] {
  return texts.map((own, i) => ({ ...DEPTHS[i] as (typeof DEPTHS)[number], ...own }));
}

/** True when `value` names one of `cards`. */
export function isScanDepth<Id extends string>(cards: readonly ScanDepthCard<Id>[], value: string): value is Id {
  return cards.some((card) => card.id === value);
}
