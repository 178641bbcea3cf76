// The inline icon set: one 640 x 640 drawing per name, filled with the text colour.
// Most drawings come from the Font Awesome Free package; the few glyphs it lacks are drawn here.
import { html, type SafeHtml } from './html';

import minimizeSvg from '@fortawesome/fontawesome-free/svgs-full/solid/down-left-and-up-right-to-center.svg?raw';
import gitMergeSvg from '@fortawesome/fontawesome-free/svgs-full/solid/code-merge.svg?raw';
import splitSvg from '@fortawesome/fontawesome-free/svgs-full/solid/arrows-split-up-and-left.svg?raw';
import lockSvg from '@fortawesome/fontawesome-free/svgs-full/solid/lock.svg?raw';
import lockOpenSvg from '@fortawesome/fontawesome-free/svgs-full/solid/lock-open.svg?raw';
import slidersSvg from '@fortawesome/fontawesome-free/svgs-full/solid/sliders.svg?raw';
import refreshSvg from '@fortawesome/fontawesome-free/svgs-full/solid/arrows-rotate.svg?raw';
import videoSvg from '@fortawesome/fontawesome-free/svgs-full/solid/video.svg?raw';
import scissorsSvg from '@fortawesome/fontawesome-free/svgs-full/solid/scissors.svg?raw';
import downloadSvg from '@fortawesome/fontawesome-free/svgs-full/solid/download.svg?raw';
import gearSvg from '@fortawesome/fontawesome-free/svgs-full/solid/gear.svg?raw';
import checkSvg from '@fortawesome/fontawesome-free/svgs-full/solid/check.svg?raw';
import chevronDownSvg from '@fortawesome/fontawesome-free/svgs-full/solid/chevron-down.svg?raw';
import chevronRightSvg from '@fortawesome/fontawesome-free/svgs-full/solid/chevron-right.svg?raw';
import cloudDownloadSvg from '@fortawesome/fontawesome-free/svgs-full/solid/cloud-arrow-down.svg?raw';
import trendingUpSvg from '@fortawesome/fontawesome-free/svgs-full/solid/arrow-trend-up.svg?raw';
import filmSvg from '@fortawesome/fontawesome-free/svgs-full/solid/film.svg?raw';
import zapSvg from '@fortawesome/fontawesome-free/svgs-full/solid/bolt.svg?raw';
import playSvg from '@fortawesome/fontawesome-free/svgs-full/solid/play.svg?raw';
import arrowRightSvg from '@fortawesome/fontawesome-free/svgs-full/solid/arrow-right.svg?raw';
import fileSvg from '@fortawesome/fontawesome-free/svgs-full/regular/file.svg?raw';
import folderOpenSvg from '@fortawesome/fontawesome-free/svgs-full/regular/folder-open.svg?raw';
import circleAlertSvg from '@fortawesome/fontawesome-free/svgs-full/solid/circle-exclamation.svg?raw';
import clockSvg from '@fortawesome/fontawesome-free/svgs-full/regular/clock.svg?raw';
import xSvg from '@fortawesome/fontawesome-free/svgs-full/solid/xmark.svg?raw';
import clapperboardSvg from '@fortawesome/fontawesome-free/svgs-full/solid/clapperboard.svg?raw';
import fileLinesSvg from '@fortawesome/fontawesome-free/svgs-full/regular/file-lines.svg?raw';
import filePdfSvg from '@fortawesome/fontawesome-free/svgs-full/regular/file-pdf.svg?raw';
import musicSvg from '@fortawesome/fontawesome-free/svgs-full/solid/music.svg?raw';
import searchSvg from '@fortawesome/fontawesome-free/svgs-full/solid/magnifying-glass.svg?raw';
import circleInfoSvg from '@fortawesome/fontawesome-free/svgs-full/solid/circle-info.svg?raw';
import arrowUpSvg from '@fortawesome/fontawesome-free/svgs-full/solid/arrow-up.svg?raw';
import arrowDownSvg from '@fortawesome/fontawesome-free/svgs-full/solid/arrow-down.svg?raw';
import trashCanSvg from '@fortawesome/fontawesome-free/svgs-full/regular/trash-can.svg?raw';
import gripVerticalSvg from '@fortawesome/fontawesome-free/svgs-full/solid/grip-vertical.svg?raw';
import hourglassHalfSvg from '@fortawesome/fontawesome-free/svgs-full/regular/hourglass-half.svg?raw';
import imageSvg from '@fortawesome/fontawesome-free/svgs-full/regular/image.svg?raw';
import hashtagSvg from '@fortawesome/fontawesome-free/svgs-full/solid/hashtag.svg?raw';
import microphoneSvg from '@fortawesome/fontawesome-free/svgs-full/solid/microphone.svg?raw';
import globeSvg from '@fortawesome/fontawesome-free/svgs-full/solid/globe.svg?raw';
import paletteSvg from '@fortawesome/fontawesome-free/svgs-full/solid/palette.svg?raw';
import toolboxSvg from '@fortawesome/fontawesome-free/svgs-full/solid/toolbox.svg?raw';

export type IconName =
  | 'layout-dashboard' | 'minimize-2' | 'git-merge' | 'split' | 'lock' | 'lock-open' | 'audio-waveform'
  | 'sliders-horizontal' | 'refresh-cw' | 'video' | 'scissors' | 'download' | 'settings' | 'check'
  | 'chevron-down' | 'chevron-right' | 'cloud-download' | 'trending-up' | 'film' | 'zap' | 'play'
  | 'arrow-right' | 'file' | 'folder-open' | 'circle-alert' | 'clock' | 'x' | 'clapperboard' | 'file-lines'
  | 'file-pdf' | 'music' | 'search' | 'circle-info' | 'arrow-up' | 'arrow-down' | 'arrow-up-to-line'
  | 'arrow-down-to-line' | 'trash-can' | 'grip-vertical' | 'hourglass-half' | 'split-all-pages'
  | 'split-page-list' | 'split-page-groups' | 'image' | 'hashtag' | 'microphone' | 'globe' | 'palette'
  | 'toolbox' | 'shield-check' | 'book-heart';

interface IconDrawing {
  d: string;
  evenOdd?: boolean;
}

function fromSvg(svg: string): IconDrawing {
  const paths = [...svg.matchAll(/\sd="([^"]+)"/g)].map((m) => m[1]);
  return { d: paths.join(' ') };
}

// A page outline (32 wide) with its top-right corner folded.
function pageOutline(x: number, y: number, w: number, h: number): string {
  const fold = Math.round(w * 0.3);
  return `M${x} ${y}H${x + w - fold}L${x + w} ${y + fold}V${y + h}H${x}Z`
    + `M${x + 32} ${y + 32}V${y + h - 32}H${x + w - 32}V${y + fold + 16}L${x + w - fold - 16} ${y + 32}Z`;
}

const drawnHere: Record<string, IconDrawing> = {
  'layout-dashboard': {
    d: 'M96 96H288V352H96ZM352 96H544V224H352ZM352 288H544V544H352ZM96 416H288V544H96Z',
  },
  'audio-waveform': {
    d: 'M64 280H112V360H64ZM144 200H192V440H144ZM224 96H272V544H224ZM304 232H352V408H304Z'
      + 'M384 152H432V488H384ZM464 248H512V392H464ZM544 296H592V344H544Z',
  },
  'arrow-up-to-line': {
    d: 'M96 64H544V112H96ZM320 160L512 352H360V576H280V352H128Z',
  },
  'arrow-down-to-line': {
    d: 'M96 528H544V576H96ZM320 480L128 288H280V64H360V288H512Z',
  },
  'shield-check': {
    d: 'M320 48L544 128V288C544 432 448 528 320 592C192 528 96 432 96 288V128Z'
      + 'M208 320L256 272L296 312L392 216L440 264L296 408Z',
    evenOdd: true,
  },
  'book-heart': {
    d: 'M176 48H480A32 32 0 0 1 512 80V464A32 32 0 0 1 480 496H176A32 32 0 0 1 144 464V80A32 32 0 0 1 176 48Z'
      + 'M176 528H512V592H176A32 32 0 0 1 176 528Z'
      + 'M328 389L231.6 292.4A60 60 0 1 1 328 223.8A60 60 0 1 1 424.4 292.4Z',
    evenOdd: true,
  },
  'split-all-pages': {
    d: pageOutline(48, 128, 160, 384) + pageOutline(240, 128, 160, 384) + pageOutline(432, 128, 160, 384),
    evenOdd: true,
  },
  'split-page-list': {
    d: pageOutline(128, 48, 384, 544) + 'M208 240H432V280H208ZM208 336H432V376H208ZM208 432H368V472H208Z',
    evenOdd: true,
  },
  'split-page-groups': {
    d: pageOutline(48, 96, 176, 256) + pageOutline(112, 288, 176, 256)
      + pageOutline(352, 96, 176, 256) + pageOutline(416, 288, 176, 256),
    evenOdd: true,
  },
};

const fromPackage: Record<string, string> = {
  'minimize-2': minimizeSvg, 'git-merge': gitMergeSvg, split: splitSvg,
  lock: lockSvg, 'lock-open': lockOpenSvg, 'sliders-horizontal': slidersSvg, 'refresh-cw': refreshSvg,
  video: videoSvg, scissors: scissorsSvg, download: downloadSvg, settings: gearSvg, check: checkSvg,
  'chevron-down': chevronDownSvg, 'chevron-right': chevronRightSvg, 'cloud-download': cloudDownloadSvg,
  'trending-up': trendingUpSvg, film: filmSvg, zap: zapSvg, play: playSvg, 'arrow-right': arrowRightSvg,
  file: fileSvg, 'folder-open': folderOpenSvg, 'circle-alert': circleAlertSvg, clock: clockSvg, x: xSvg,
  clapperboard: clapperboardSvg, 'file-lines': fileLinesSvg, 'file-pdf': filePdfSvg, music: musicSvg,
  search: searchSvg, 'circle-info': circleInfoSvg, 'arrow-up': arrowUpSvg, 'arrow-down': arrowDownSvg,
  'trash-can': trashCanSvg, 'grip-vertical': gripVerticalSvg, 'hourglass-half': hourglassHalfSvg, image: imageSvg,
  hashtag: hashtagSvg, microphone: microphoneSvg, globe: globeSvg, palette: paletteSvg, toolbox: toolboxSvg,
};

const icons: Record<string, IconDrawing> = {};
for (const [name, svg] of Object.entries(fromPackage)) icons[name] = fromSvg(svg);
for (const [name, drawing] of Object.entries(drawnHere)) icons[name] = drawing;

export const iconNames: readonly string[] = Object.keys(icons);

// Icon markup is the bulk of every render; each variant is built and escaped once.
const renderedIcons = new Map<string, SafeHtml>();

export function renderIcon(name: IconName, size = 18, extraClass = ''): SafeHtml {
  const key = `${name}|${size}|${extraClass}`;
  const cached = renderedIcons.get(key);
  if (cached) return cached;
  const icon = icons[name] ?? (icons['layout-dashboard'] as IconDrawing);
  const className = extraClass ? `icon-svg ${extraClass}` : 'icon-svg';
  const markup = html`<svg class="${className}" width="${size}" height="${size}" viewBox="0 0 640 640" fill="currentColor" overflow="visible" aria-hidden="true" focusable="false"><path ${icon.evenOdd ? html`fill-rule="evenodd" ` : html``}d="${icon.d}"/></svg>`;
  renderedIcons.set(key, markup);
  return markup;
}
