// The AI mode's settings bar: format, quality, style and model chips and their choice lists.
import { panelShown } from './characters.mjs';
import { $, drawHtml, escapeHtml } from '../shell/dom.mjs';
import {
  PRICE_CLIP_SEC,
  SCENE_QUALITIES,
  fitScenePlan,
  hueOf,
  offeredModels,
  plan,
  qualitiesOf,
  qualityFor,
  sceneLimits,
  sceneModel,
  scenes,
  styleOf,
  styleResolution,
  usdPerSecOf,
} from './sceneplan.mjs';
import { t } from '../shell/text.mjs';
import { creditsOfUsd, creditsText } from '../workspace/workspace.mjs';
import { run, ai, busy, sceneEdit, httpsOnly } from './scenerun.mjs';

function madeQualities() {
  const models = offeredModels();
  if (models.length === 0) return new Set(SCENE_QUALITIES);
  const made = new Set();
  for (const m of models) for (const q of qualitiesOf(m)) made.add(q);
  // A model that names no quality makes each of them.
  if (models.some((m) => qualitiesOf(m).length === 0)) return new Set(SCENE_QUALITIES);
  return made;
}

function makes(model, quality) {
  const list = qualitiesOf(model);
  return list.length === 0 || list.includes(quality);
}

export function chooseQuality(quality) {
  const p = plan();
  p.resolution = quality;
  const current = sceneModel();
  if (current && makes(current, quality)) return;
  const models = offeredModels().filter((m) => m.available !== false && makes(m, quality));
  const next = models.find((m) => m.featured === true) || models[0];
  if (next) {
    p.modelId = next.id;
    fitScenePlan(next);
  }
}

export function chooseModel(id) {
  const m = offeredModels().find((x) => x.id === id && x.available !== false);
  if (!m) return;
  const p = plan();
  p.modelId = m.id;
  p.resolution = qualityFor(m, p.resolution);
  fitScenePlan(m);
}

export function chooseStyle(id) {
  const p = plan();
  p.style = id || null;
  const q = styleResolution(styleOf(p.style));
  if (q) chooseQuality(q);
}

function frameIcon(ratio) {
  const [w, h] = ratio.split(':').map(Number);
  const long = 14;
  const fw = w >= h ? long : Math.round((long * w) / h);
  const fh = h >= w ? long : Math.round((long * h) / w);
  return '<span class="scene-frame" style="width:' + fw + 'px;height:' + fh + 'px" aria-hidden="true"></span>';
}

export function modelPrice(model) {
  const perSec = usdPerSecOf(model, qualityFor(model, plan().resolution));
  if (typeof perSec !== 'number') return null;
  return creditsText(creditsOfUsd(perSec * PRICE_CLIP_SEC));
}

function modelName(model) {
  return model.name + (typeof model.sceneTierLabel === 'string' && model.sceneTierLabel ? ' · ' + model.sceneTierLabel : '');
}

function firstWord(text) {
  return (String(text).trim().split(/\s+/)[0] || '').slice(0, 5);
}

export function styleSwatch(style) {
  if (!style) {
    return '<span class="scene-swatch is-free" aria-hidden="true"><svg viewBox="0 0 40 40"><rect width="40" height="40" fill="#bfe3ff"/>' +
      '<circle cx="29" cy="12" r="5" fill="#ffd35c"/><path d="M0 30 Q12 18 24 30 Z" fill="#6cc68a"/>' +
      '<path d="M14 40 Q28 20 40 32 V40 Z" fill="#3f9e62"/><rect y="34" width="40" height="6" fill="#3f9e62"/></svg></span>';
  }
  const thumb = httpsOnly(style.thumbnail);
  if (thumb) return '<span class="scene-swatch"><img alt="" src="' + escapeHtml(thumb) + '"></span>';
  const h = hueOf(style.id);
  return '<span class="scene-swatch" style="background:linear-gradient(135deg,hsl(' + h + ',70%,45%),hsl(' + ((h + 60) % 360) +
    ',75%,30%))"><b>' + escapeHtml(Array.from(style.label).slice(0, 4).join('').toLocaleUpperCase()) + '</b></span>';
}

export function modelSwatch(model) {
  const word = String(model.name).trim().split(/\s+/)[0] || '';
  const h = hueOf(word);
  return '<span class="scene-swatch" style="background:linear-gradient(135deg,hsl(' + h + ',65%,50%),hsl(' + ((h + 50) % 360) +
    ',70%,28%))"><b>' + escapeHtml(firstWord(model.name)) + '</b></span>';
}

function chip(name, inner, title, { disabled = false, on = false, pressed = null } = {}) {
  return '<button type="button" class="scene-chip' + (on ? ' is-on' : '') + '" data-chip="' + name + '" title="' +
    escapeHtml(title) + '" aria-label="' + escapeHtml(title) + '"' + (disabled ? ' disabled' : '') +
    (pressed === null ? ' aria-haspopup="true" aria-expanded="' + String(run.open === name) + '"' : ' aria-pressed="' + pressed + '"') +
    '>' + inner + '</button>';
}

function choicesHtml(kind) {
  const p = plan();
  if (kind === 'format') {
    return sceneLimits(sceneModel()).formats.map((f) => '<button type="button" class="scene-choice' + (f === p.format ? ' is-on' : '') +
      '" data-pick-format="' + escapeHtml(f) + '">' + frameIcon(f) + '<span>' + escapeHtml(f) + '</span></button>').join('');
  }
  if (kind === 'quality') {
    const made = madeQualities();
    return SCENE_QUALITIES.map((q) => {
      const off = !made.has(q);
      return '<button type="button" class="scene-choice' + (q === p.resolution ? ' is-on' : '') + '" data-pick-quality="' + q + '"' +
        (off ? ' disabled title="' + escapeHtml(t('desktop:scenes.noQuality', { quality: q })) + '"' : '') + '>' +
        '<span>' + q + '</span></button>';
    }).join('');
  }
  if (kind === 'style') {
    const tile = (style, id) => '<button type="button" class="scene-tile' + ((p.style || '') === id ? ' is-on' : '') +
      '" data-pick-style="' + escapeHtml(id) + '">' + styleSwatch(style) + '<span>' +
      escapeHtml(style ? style.label : t('desktop:scenes.free')) + '</span></button>';
    return '<div class="scene-grid">' + tile(null, '') + scenes.catalog.styles.map((s) => tile(s, s.id)).join('') + '</div>';
  }
  if (kind === 'model') {
    const current = sceneModel();
    return '<div class="scene-grid">' + offeredModels().map((m) => {
      const price = modelPrice(m);
      return '<button type="button" class="scene-tile' + (current && current.id === m.id ? ' is-on' : '') + '" data-pick-model="' +
        escapeHtml(m.id) + '"' + (m.available === false ? ' disabled' : '') + '><span class="scene-tile-pic">' + modelSwatch(m) +
        (m.sceneTierLabel ? '<em>' + escapeHtml(m.sceneTierLabel) + '</em>' : '') + '</span><span>' + escapeHtml(m.name) +
        '</span>' + (price ? '<small>' + escapeHtml(t('desktop:scenes.per30', { price })) + '</small>' : '') + '</button>';
    }).join('') + '</div>';
  }
  return '';
}

function settingsHtml() {
  const p = plan();
  const locked = busy();
  if (locked) run.open = null;
  const chips = [];
  chips.push(chip('format', frameIcon(p.format) + '<span>' + escapeHtml(p.format) + '</span>',
    t('desktop:scenes.formatTip', { ratio: p.format }), { disabled: locked }));
  const style = styleOf(p.style);
  if (!styleResolution(style) && madeQualities().size > 1) {
    chips.push(chip('quality', '<span>' + escapeHtml(p.resolution) + '</span>', t('desktop:scenes.qualityTip', { quality: p.resolution }),
      { disabled: locked }));
  }
  chips.push(chip('subtitles', '<span class="scene-cc' + (p.subtitles ? '' : ' is-off') + '">CC</span>',
    t(p.subtitles ? 'desktop:scenes.subtitlesOn' : 'desktop:scenes.subtitlesOff'), { disabled: locked, on: p.subtitles, pressed: p.subtitles }));
  if (scenes.catalog.styles.length > 0) {
    chips.push(chip('style', styleSwatch(style), t('desktop:scenes.styleTip', { name: style ? style.label : t('desktop:scenes.free') }),
      { disabled: locked }));
  }
  const model = sceneModel();
  if (model) {
    const price = modelPrice(model);
    const name = modelName(model);
    chips.push(chip('model', modelSwatch(model) + '<span>' + escapeHtml(name) + '</span>',
      price ? t('desktop:scenes.modelTip', { name, price: t('desktop:scenes.per30', { price }) }) : name,
      { disabled: locked || offeredModels().length < 2 }));
  }
  const list = run.open ? '<div class="scene-choices is-' + run.open + '" role="menu">' + choicesHtml(run.open) + '</div>' : '';
  return chips.join('') + list;
}

export function onChip(name) {
  if (busy()) return;
  if (name === 'subtitles') {
    const p = plan();
    sceneEdit(() => {
      p.subtitles = !p.subtitles;
    });
    return;
  }
  run.open = run.open === name ? null : name;
  renderSceneSettings();
}

export function pick(change) {
  run.open = null;
  sceneEdit(change);
}

export function renderSceneSettings() {
  const el = $('scene-settings');
  if (!el) return;
  const shown = ai() && !panelShown(ai());
  el.hidden = !shown;
  const fresh = drawHtml(el, shown ? settingsHtml() : '');
  const chosen = el.querySelector('.scene-choices .is-on');
  if (chosen && fresh) chosen.focus();
}
