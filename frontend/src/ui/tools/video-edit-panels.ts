// The settings panel inside an open card of the video edit sequence, one per
// kind. Every control names its action, the tool and the card's position; the
// actions themselves live in video-edit.ts.
import {
  REFERENCE_SIZE, VIDEO_EDIT_CROP_PRESETS, VIDEO_EDIT_RESIZE_PRESETS, cropMatchesCenteredAspect, currentCrop,
  formatTrimSummary, operationSummary, secondsToHms, selectedFadeEffect, type VideoEditOperation,
} from '../../domain/video-edit';
import { html, nothing, type SafeHtml } from '../html';
import type { ToolWizardState } from '../wizard-state';
import { own } from './video-edit-state';

const TOOL = 'video_edit';

const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const str = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

interface Ctx {
  position: number;
}

function attrs(action: string, ctx: Ctx, value?: string): SafeHtml {
  return html`data-action="${action}" data-tool-id="${TOOL}" data-position="${String(ctx.position)}"${value === undefined ? nothing : html` data-value="${value}"`}`;
}

function heading(text: string): SafeHtml {
  return html`<h5 class="video-edit-panel-heading">${text}</h5>`;
}

function helper(text: string): SafeHtml {
  return html`<p class="video-edit-panel-helper">${text}</p>`;
}

interface Tile {
  value: string;
  label: string;
  subtitle?: string;
}

function tiles(label: string, action: string, ctx: Ctx, options: readonly Tile[], isSelected: (value: string) => boolean,
  cards = false): SafeHtml {
  return html`<div class="video-edit-tiles${cards ? ' is-cards' : ''}" role="radiogroup" aria-label="${label}">${options.map((option) => {
    const on = isSelected(option.value);
    return html`<button type="button" class="video-edit-tile${on ? ' is-active' : ''}" role="radio" aria-checked="${on ? 'true' : 'false'}" ${attrs(action, ctx, option.value)}>
      <span class="video-edit-tile-title">${option.label}</span>${option.subtitle ? html`<span class="video-edit-tile-subtitle">${option.subtitle}</span>` : nothing}
    </button>`;
  })}</div>`;
}

function checkbox(label: string, action: string, ctx: Ctx, checked: boolean, id: string): SafeHtml {
  return html`<label class="checkbox video-edit-check" for="${id}"><input type="checkbox" id="${id}" ${attrs(action, ctx)}${checked ? html` checked` : nothing}> ${label}</label>`;
}

function numberInput(label: string, action: string, ctx: Ctx, field: string, value: number, id: string, min?: number): SafeHtml {
  return html`<div class="field video-edit-number"><label class="label" for="${id}">${label}</label>
    <div class="control"><input class="input" type="number" id="${id}" inputmode="numeric" value="${String(value)}" data-field="${field}"${min === undefined ? nothing : html` min="${String(min)}"`} ${attrs(action, ctx)}></div></div>`;
}

function hmsRow(action: string, ctx: Ctx, row: string, seconds: number): SafeHtml {
  const parts = secondsToHms(seconds);
  const id = (part: string) => `video-edit-${row}-${part}-${ctx.position}`;
  const input = (label: string, part: string, value: number) => html`<div class="field video-edit-number"><label class="label" for="${id(part)}">${label}</label>
    <div class="control"><input class="input" type="number" min="0" id="${id(part)}" value="${String(value)}" data-row="${row}" data-part="${part}" ${attrs(action, ctx)}></div></div>`;
  return html`<div class="video-edit-hms" data-hms-row="${row}">${input('Hours', 'hours', parts.hours)}${input('Minutes', 'minutes', parts.minutes)}${input('Seconds', 'seconds', parts.seconds)}</div>`;
}

function slider(label: string, action: string, ctx: Ctx, value: number, id: string): SafeHtml {
  return html`<div class="field video-edit-slider"><label class="label" for="${id}">${label}</label>
    <div class="control video-edit-slider-row"><input type="range" min="0" max="100" step="1" id="${id}" value="${String(value)}" ${attrs(action, ctx)}>
    <span class="video-edit-slider-value" data-slider-value="${id}">${String(value)}%</span></div></div>`;
}

function fileRow(title: string, button: string, pickAction: string, clearAction: string, ctx: Ctx, path: string): SafeHtml {
  return html`<section class="video-edit-file-row">${heading(title)}
    <p class="video-edit-file-path" data-file-path="true">${path ? path : 'No file chosen'}</p>
    <div class="video-edit-file-buttons">
      <button type="button" class="button plain-button" ${attrs(pickAction, ctx)}>${button}</button>
      ${path ? html`<button type="button" class="button plain-button" ${attrs(clearAction, ctx)}>Clear</button>` : nothing}
    </div></section>`;
}

function advancedHeading(title: string, action: string, advanced: boolean, ctx: Ctx): SafeHtml {
  return html`<div class="video-edit-panel-row">${heading(title)}
    <button type="button" class="button plain-button is-small video-edit-mode-switch" ${attrs(action, ctx)}>${advanced ? 'Simple' : 'Advanced'}</button></div>`;
}

function trimPanel(op: VideoEditOperation, ctx: Ctx): SafeHtml {
  const start = num(op.start_seconds, 0);
  const mode = str(op.keep_mode, 'duration');
  const duration = num(op.duration_seconds, 30);
  const end = num(op.end_seconds, 30);
  return html`${heading('Start time')}${hmsRow('video-edit-trim-hms', ctx, 'start', start)}
    ${heading('How long to keep')}
    ${tiles('How long to keep', 'choose-video-edit-trim-keep-mode', ctx, [{ value: 'duration', label: 'Duration' }, { value: 'end_time', label: 'End time' }], (v) => v === mode)}
    ${mode === 'end_time'
    ? html`${heading('End time')}${hmsRow('video-edit-trim-hms', ctx, 'end', end)}`
    : html`<div class="field video-edit-number"><label class="label" for="video-edit-trim-duration-${String(ctx.position)}">Seconds</label>
      <div class="control"><input class="input" type="number" min="0" step="any" id="video-edit-trim-duration-${String(ctx.position)}" value="${String(duration)}" ${attrs('video-edit-trim-duration', ctx)}></div></div>`}
    <p class="video-edit-trim-summary" data-trim-summary="true">${formatTrimSummary(start, mode, duration, end)}</p>`;
}

function resizePanel(op: VideoEditOperation, ctx: Ctx, wizard: ToolWizardState): SafeHtml {
  const advanced = own(wizard).videoEditResizeAdvanced;
  const width = num(op.width, 1920);
  const keepShape = op.resize_maintain_aspect === true;
  const height = keepShape ? 0 : num(op.height, 1080);
  return html`${advancedHeading('Video quality', 'toggle-video-edit-resize-advanced', advanced, ctx)}
    ${advanced
    ? html`${helper('Set width and height in pixels. Height can follow the original shape.')}
      <div class="video-edit-numbers">${numberInput('Width', 'video-edit-resize-dimension', ctx, 'width', width, `video-edit-resize-width-${String(ctx.position)}`, 1)}
      ${numberInput('Height', 'video-edit-resize-dimension', ctx, 'height', height, `video-edit-resize-height-${String(ctx.position)}`, 0)}</div>
      ${checkbox('Keep shape when resizing', 'toggle-video-edit-resize-maintain-aspect', ctx, keepShape, `video-edit-resize-keep-${String(ctx.position)}`)}
      ${helper('Most videos look best at 1920×1080. Smaller sizes create smaller files.')}`
    : html`${tiles('Video quality', 'choose-video-edit-resize-preset', ctx,
      VIDEO_EDIT_RESIZE_PRESETS.map((p) => ({ value: `${p.width}x${p.height}`, label: p.title, subtitle: p.subtitle })),
      (v) => v === `${num(op.width, -1)}x${num(op.height, -1)}`, true)}
      ${helper('Smaller sizes create smaller files.')}`}`;
}

function cropPanel(op: VideoEditOperation, ctx: Ctx, wizard: ToolWizardState): SafeHtml {
  const advanced = own(wizard).videoEditCropAdvanced;
  const crop = currentCrop(op);
  const reference = own(wizard).videoEditProbeRef ?? REFERENCE_SIZE;
  return html`${advancedHeading('Output shape', 'toggle-video-edit-crop-advanced', advanced, ctx)}
    ${advanced
    ? html`${helper('Fine-tune the crop with exact pixel sizes.')}
      <div class="video-edit-numbers">
        ${numberInput('Width', 'video-edit-crop-dimension', ctx, 'crop_width', crop.width, `video-edit-crop-width-${String(ctx.position)}`, 1)}
        ${numberInput('Height', 'video-edit-crop-dimension', ctx, 'crop_height', crop.height, `video-edit-crop-height-${String(ctx.position)}`, 1)}
        ${numberInput('Left edge', 'video-edit-crop-dimension', ctx, 'crop_x', crop.x, `video-edit-crop-x-${String(ctx.position)}`, 0)}
        ${numberInput('Top edge', 'video-edit-crop-dimension', ctx, 'crop_y', crop.y, `video-edit-crop-y-${String(ctx.position)}`, 0)}</div>`
    : html`${helper('Pick the shape that matches where you plan to share your video.')}
      ${tiles('Output shape', 'choose-video-edit-crop-preset', ctx,
      VIDEO_EDIT_CROP_PRESETS.map((p, i) => ({ value: String(i), label: p.title, subtitle: p.subtitle })),
      (v) => { const preset = VIDEO_EDIT_CROP_PRESETS[Number(v)]; return !!preset && cropMatchesCenteredAspect(crop, reference, preset.aspect); }, true)}`}`;
}

function fadePanel(op: VideoEditOperation, ctx: Ctx): SafeHtml {
  const effect = selectedFadeEffect(op);
  const fadeIn = num(op.fade_in_seconds, 0);
  const fadeOut = num(op.fade_out_seconds, 0);
  return html`${heading('Fade effect')}
    ${tiles('Fade effect', 'choose-video-edit-fade-effect', ctx, [
    { value: 'in', label: 'Fade in', subtitle: 'Start fades from black' },
    { value: 'out', label: 'Fade out', subtitle: 'End fades to black' },
    { value: 'both', label: 'Fade in + out', subtitle: 'Smooth start and end' }], (v) => v === effect, true)}
    ${heading('Duration')}
    ${tiles('Duration', 'choose-video-edit-fade-duration', ctx, [
    { value: '0.5', label: 'Quick' }, { value: '1', label: 'Standard' }, { value: '2', label: 'Smooth' }],
    (v) => fadeIn === Number(v) && fadeOut === Number(v))}
    ${checkbox('Also fade audio', 'toggle-video-edit-fade-audio', ctx, op.also_fade_audio !== false, `video-edit-fade-audio-${String(ctx.position)}`)}`;
}

function titlePanel(op: VideoEditOperation, ctx: Ctx): SafeHtml {
  const entire = op.entire_video !== false;
  const id = `video-edit-title-text-${String(ctx.position)}`;
  return html`<div class="field"><label class="label" for="${id}">Text content</label>
      <div class="control"><textarea class="textarea" rows="4" id="${id}" ${attrs('video-edit-text-titles-input', ctx)}>${str(op.text, 'Your text here')}</textarea></div></div>
    ${heading('Position')}
    ${tiles('Position', 'choose-video-edit-text-position', ctx, [{ value: 'top', label: 'Top' }, { value: 'center', label: 'Center' }, { value: 'bottom', label: 'Bottom' }], (v) => v === str(op.position, 'bottom'))}
    ${heading('Style')}
    ${tiles('Style', 'choose-video-edit-text-style', ctx, [
    { value: 'simple', label: 'Simple', subtitle: 'Clean white text' }, { value: 'bold', label: 'Bold', subtitle: 'Thick and impactful' },
    { value: 'outline', label: 'Outline', subtitle: 'Outlined text' }, { value: 'shadow', label: 'Shadow', subtitle: 'Soft shadow' }],
    (v) => v === str(op.style, 'simple'), true)}
    ${heading('Size')}
    ${tiles('Size', 'choose-video-edit-text-size', ctx, [{ value: 'small', label: 'Small' }, { value: 'medium', label: 'Medium' }, { value: 'large', label: 'Large' }, { value: 'xlarge', label: 'X-Large' }], (v) => v === str(op.text_size, 'medium'))}
    ${heading('Duration')}
    ${tiles('Duration', 'choose-video-edit-text-duration-mode', ctx, [{ value: 'entire', label: 'Entire video' }, { value: 'custom', label: 'Custom time range' }], (v) => (v === 'entire') === entire)}
    ${entire ? nothing : html`${heading('Start time')}${hmsRow('video-edit-text-hms', ctx, 'text-start', num(op.text_start_seconds, 0))}
      ${heading('End time')}${hmsRow('video-edit-text-hms', ctx, 'text-end', num(op.text_end_seconds, 5))}`}`;
}

export function renderVideoEditOperationControls(op: VideoEditOperation, position: number, wizard: ToolWizardState): SafeHtml {
  const ctx: Ctx = { position };
  let body: SafeHtml;
  switch (op.kind) {
    case 'trim': body = trimPanel(op, ctx); break;
    case 'resize': body = resizePanel(op, ctx, wizard); break;
    case 'crop': body = cropPanel(op, ctx, wizard); break;
    case 'fade': body = fadePanel(op, ctx); break;
    case 'text_titles': body = titlePanel(op, ctx); break;
    case 'compress':
      body = html`${heading('Compression level')}${tiles('Compression level', 'choose-video-edit-compress-tier', ctx, [
        { value: 'higher_quality', label: 'Best quality', subtitle: 'Larger files, best detail' },
        { value: 'balanced', label: 'Recommended', subtitle: 'Balanced size and quality' },
        { value: 'smaller_file', label: 'Small file', subtitle: 'Smaller files for sharing' },
        { value: 'social_media', label: 'Social media ready', subtitle: 'Optimized for uploads' }], (v) => v === op.tier, true)}`;
      break;
    case 'rotate':
      body = html`${heading('Rotate')}${tiles('Rotate', 'choose-video-edit-rotate', ctx, [
        { value: 'counterclockwise_90', label: 'Rotate left', subtitle: '90° counter-clockwise' },
        { value: 'clockwise_90', label: 'Rotate right', subtitle: '90° clockwise' },
        { value: 'upside_down', label: 'Upside down', subtitle: '180° turn' }], (v) => v === op.rotation, true)}`;
      break;
    case 'flip':
      body = html`${heading('Flip')}${tiles('Flip', 'choose-video-edit-flip', ctx, [
        { value: 'horizontal', label: 'Flip horizontal' }, { value: 'vertical', label: 'Flip vertical' }], (v) => v === op.flip)}`;
      break;
    case 'speed':
      body = html`${heading('Playback speed')}${tiles('Playback speed', 'choose-video-edit-speed-preset', ctx,
        ['0.5', '0.75', '1.25', '1.5', '2', '4'].map((v) => ({ value: v, label: `${v}×` })), (v) => Number(v) === op.multiplier)}
        ${checkbox('Keep voices sounding natural', 'toggle-video-edit-speed-pitch', ctx, op.keep_natural_audio_pitch !== false, `video-edit-speed-pitch-${String(position)}`)}`;
      break;
    case 'background_music':
      body = html`${fileRow('Music file', 'Choose music file', 'pick-video-edit-music', 'clear-video-edit-music', ctx, str(op.music_path, ''))}
        ${slider('Music volume', 'video-edit-music-volume', ctx, num(op.volume_percent, 30), `video-edit-music-volume-${String(position)}`)}
        ${checkbox('Fade in at start', 'toggle-video-edit-music-fade-in', ctx, num(op.music_fade_in_seconds, 2) > 0, `video-edit-music-fade-in-${String(position)}`)}
        ${checkbox('Fade out at end', 'toggle-video-edit-music-fade-out', ctx, num(op.music_fade_out_seconds, 2) > 0, `video-edit-music-fade-out-${String(position)}`)}
        ${checkbox('Loop if shorter than video', 'toggle-video-edit-music-loop', ctx, op.loop_if_shorter === true, `video-edit-music-loop-${String(position)}`)}`;
      break;
    case 'watermark':
      body = html`${fileRow('Watermark image', 'Choose image', 'pick-video-edit-watermark', 'clear-video-edit-watermark', ctx, str(op.image_path, ''))}
        ${heading('Position')}${tiles('Position', 'choose-video-edit-watermark-position', ctx, [
        { value: 'top_left', label: 'Top left' }, { value: 'top_right', label: 'Top right' },
        { value: 'bottom_left', label: 'Bottom left' }, { value: 'bottom_right', label: 'Bottom right' }], (v) => v === op.position)}
        ${heading('Size')}${tiles('Size', 'choose-video-edit-watermark-size', ctx, [
        { value: 'small', label: 'Small' }, { value: 'medium', label: 'Medium' }, { value: 'large', label: 'Large' }], (v) => v === op.size)}
        ${slider('Opacity', 'video-edit-watermark-opacity', ctx, Math.round(num(op.opacity, 0.7) * 100), `video-edit-watermark-opacity-${String(position)}`)}`;
      break;
    case 'captions':
      body = html`${fileRow('Captions file', 'Choose captions file', 'pick-video-edit-captions', 'clear-video-edit-captions', ctx, str(op.captions_path, ''))}
        ${heading('Position')}${tiles('Position', 'choose-video-edit-captions-position', ctx, [
        { value: 'top', label: 'Top' }, { value: 'center', label: 'Center' }, { value: 'bottom', label: 'Bottom' }], (v) => v === str(op.captions_vertical_position, 'bottom'))}
        ${heading('Style')}${tiles('Style', 'choose-video-edit-captions-style', ctx, [
        { value: 'white_shadow', label: 'White with shadow', subtitle: 'Easy to read on any background' },
        { value: 'yellow_outline', label: 'Yellow outline', subtitle: 'Bold contrast' },
        { value: 'black_box', label: 'Black on white', subtitle: 'Subtitle box style' }], (v) => v === op.style, true)}
        ${heading('Size')}${tiles('Size', 'choose-video-edit-captions-size', ctx, [
        { value: 'small', label: 'Small' }, { value: 'medium', label: 'Medium' }, { value: 'large', label: 'Large' }], (v) => v === op.text_size)}`;
      break;
    default:
      body = html`<p class="video-edit-panel-helper">${operationSummary(op)}</p>`;
  }
  return html`<div class="video-edit-panel" data-panel-kind="${op.kind}">${body}</div>`;
}
