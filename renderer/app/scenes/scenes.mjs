// The AI mode of « Créer »: the tabs and the scene blocks on the page, and what a click or a key
// there does. The paid cycle of the launch button and the draft are in scenerun.mjs, the settings
// bar in scenesettings.mjs, the blocks' markup in sceneblocks.mjs.
import { renderAgentPrompt } from './agentbox.mjs';
import {
  SHEET_NAME_MAX,
  SHEET_PROMPT_MAX,
  makeButtonHtml,
  makeSheet,
  newMaker,
  onPanelChange,
  onPanelClick,
  onPanelInput,
  openSheetTab,
  panelShown,
  projectSheets,
  renderAvatar,
  sheetFigures,
  sheets,
  watchSheets,
  zoomShown,
} from './characters.mjs';
import { parkRun, placeRun, renderComposer } from '../clips/composer.mjs';
import { $, drawHtml, escapeHtml, forgetHtml, htmlChanged } from '../shell/dom.mjs';
import { icon } from '../shell/icons.mjs';
import { currentSiteProject } from '../clips/refimages.mjs';
import {
  TEXT_LIMITS,
  cut,
  formatSec,
  loadSceneCatalog,
  newCharacter,
  newKey,
  newScene,
  plan,
  planSec,
  sceneLimits,
  sceneModel,
  chainedPlan,
  scenes,
  spokenSec,
  styleOf,
  styleResolution,
  touchedPlan,
  voiceOf,
} from './sceneplan.mjs';
import { workspace } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import { renderGauge } from '../workspace/topbar.mjs';
import {
  DRAFT_MIN,
  run,
  barText,
  ai,
  editorShown,
  scenePlanChanged,
  sceneEdit,
  barChanged,
  topUp,
  cancelSceneJob,
  renderSceneJob,
  draftScenes,
  offerSceneUndo,
  undoDraft,
  renderUndo,
  pressScenes,
} from './scenerun.mjs';
import { chooseQuality, chooseModel, chooseStyle, onChip, pick, renderSceneSettings } from './scenesettings.mjs';
import {
  lengthRoom,
  sceneRoom,
  speakersOf,
  menuOpen,
  faceMakeReady,
  placeSheets,
  blocksHtml,
  filmIcon,
  sparkIcon,
} from './sceneblocks.mjs';

export {
  QUOTE_AFTER_MS,
  FOLLOW_MS,
  UPLOAD_WAIT_MS,
  UPLOAD_ROUNDS,
  UNDO_MS,
  DRAFT_MIN,
  run,
  resetSceneRun,
  editorOpen,
  scenePlanChanged,
  sceneEdit,
  sceneProjectChanged,
  scenesReady,
  assetOf,
  sendSceneFiles,
  requestIdFor,
  forgetRequestId,
  runScenes,
  sceneCall,
  renderSceneRun,
  watchSceneJob,
  cancelSceneJob,
  renderSceneJob,
  draftScenes,
  offerSceneUndo,
} from './scenerun.mjs';
export {
  chooseQuality,
  chooseModel,
  chooseStyle,
  modelPrice,
  styleSwatch,
  modelSwatch,
  renderSceneSettings,
} from './scenesettings.mjs';
export { sceneRoom } from './sceneblocks.mjs';

// ---- scene blocks ----

function choosePhoto(c) {
  pickSceneFiles(false, (files) => {
    const file = Array.from(files).find((f) => PICTURES.split(',').includes(f.type));
    if (file) sceneEdit(() => {
      c.file = file;
      c.sheet = null;
    });
  }, false);
}

const PICTURES = 'image/jpeg,image/png,image/webp';
const MEDIA = PICTURES + ',video/mp4,video/quicktime,video/webm';
let picked = null;

export function pickSceneFiles(videos, then, several) {
  const input = $('scene-files');
  if (!input) return;
  input.accept = videos ? MEDIA : PICTURES;
  input.multiple = Boolean(several);
  picked = then;
  input.click();
}

export function addSceneImages(scene, files, limits) {
  const chained = chainedPlan();
  const okType = (f) => PICTURES.split(',').includes(f.type) || (!chained && MEDIA.split(',').includes(f.type));
  const taken = Array.from(files || []).filter(okType).slice(0, Math.max(0, sceneRoom(scene, limits)));
  if (taken.length === 0) return;
  sceneEdit(() => {
    for (const file of taken) scene.images.push({ key: newKey(), file, note: '' });
  });
}

function sceneByKey(key) {
  return plan().scenes.find((s) => s.key === key) || null;
}

function onBlocksClick(event) {
  const target = event.target.closest('button, a');
  if (!target || target.disabled) return;
  if (onPanelClick(event)) return;
  const d = target.dataset;
  const p = plan();
  const limits = sceneLimits(sceneModel());
  if (target.id === 'scene-tab') pressScenes();
  else if (d.sheetTab) {
    openSheetTab(d.sheetTab);
    scenePlanChanged();
    renderComposer();
  }
  else if (target.id === 'scene-draft') draftScenes();
  else if (target.id === 'scene-undo-button') undoDraft();
  else if (target.id === 'scene-cancel') cancelSceneJob();
  else if (d.chip) onChip(d.chip);
  else if (d.pickFormat !== undefined) pick(() => {
    p.format = d.pickFormat;
  });
  else if (d.pickQuality !== undefined) pick(() => chooseQuality(d.pickQuality));
  else if (d.pickStyle !== undefined) pick(() => chooseStyle(d.pickStyle));
  else if (d.pickModel !== undefined) pick(() => chooseModel(d.pickModel));
  else if (d.less || d.more) {
    const s = sceneByKey(d.less || d.more);
    if (!s) return;
    const step = d.more ? limits.stepSec : -limits.stepSec;
    const room = lengthRoom(p, limits, s);
    sceneEdit(() => {
      s.durationSec = Math.min(limits.maxSec, room, Math.max(limits.minSec, Math.round((s.durationSec + step) * 1000) / 1000));
    });
  } else if (d.addScene !== undefined) {
    const left = limits.maxPlanSec - planSec(p);
    sceneEdit(() => p.scenes.push(newScene(Math.max(limits.minSec, Math.min(limits.defaultSec, left)))));
  } else if (d.dropScene) sceneEdit(() => {
    p.scenes = p.scenes.filter((s) => s.key !== d.dropScene);
  });
  else if (d.addPerson !== undefined) sceneEdit(() => p.characters.push(newCharacter()));
  else if (d.dropPerson) sceneEdit(() => dropCharacter(d.dropPerson));
  else if (d.photo || d.pill) {
    const [sk, ck] = d.pill ? d.pill.split('|') : [null, d.photo];
    const c = p.characters.find((x) => x.key === ck);
    if (!c) return;
    // Without a site project there are no sheets: the photo picker opens at once.
    if (!currentSiteProject()) choosePhoto(c);
    else openPicker(run.picking && run.picking.scene === sk && run.picking.character === ck ? null : { scene: sk, character: ck });
  } else if (d.addCast) {
    const s = sceneByKey(d.addCast);
    if (!s) return;
    if (p.characters.every((c) => s.cast.includes(c.key))) castNew(s);
    else {
      run.menu = menuOpen(s.key, 'cast') ? null : { scene: s.key, what: 'cast' };
      run.picking = null;
      renderAiComposer();
    }
  } else if (d.castPick) {
    const [sk, ck] = d.castPick.split('|');
    const s = sceneByKey(sk);
    run.menu = null;
    if (s && !s.cast.includes(ck)) sceneEdit(() => s.cast.push(ck));
    else renderAiComposer();
  } else if (d.castNew) {
    const s = sceneByKey(d.castNew);
    run.menu = null;
    if (s && p.characters.length < limits.maxCharacters) castNew(s);
  } else if (d.uncast) {
    const [sk, ck] = d.uncast.split('|');
    const s = sceneByKey(sk);
    run.picking = null;
    if (s) sceneEdit(() => uncast(s, ck));
  } else if (d.note) {
    run.noteOf = run.noteOf === d.note ? null : d.note;
    renderAiComposer();
  } else if (d.pin) {
    run.menu = menuOpen(d.pin, 'pin') ? null : { scene: d.pin, what: 'pin' };
    run.picking = null;
    renderAiComposer();
  } else if (d.makeFace !== undefined) {
    run.maker.making = true;
    renderAiComposer();
  } else if (d.faceBack !== undefined) {
    run.maker.making = false;
    renderAiComposer();
  } else if (d.faceRefAdd !== undefined) {
    const m = run.maker;
    pickSceneFiles(false, (files) => {
      const pictures = Array.from(files).filter((f) => PICTURES.split(',').includes(f.type));
      m.refs = [...m.refs, ...pictures].slice(0, sheetFigures(m).limit);
      renderAiComposer();
    }, true);
  } else if (d.faceRefRemove !== undefined) {
    run.maker.refs.splice(Number(d.faceRefRemove), 1);
    renderAiComposer();
  } else if (d.faceModel) {
    run.maker.modelId = d.faceModel;
    renderAiComposer();
  } else if (d.faceTopup !== undefined) {
    workspace.walletAlert = false;
    renderGauge();
    topUp(run.maker.problem);
  } else if (target.id === 'face-make') makeFace(); else if (d.shelfPlace !== undefined) {
    run.menu = null;
    openSheetTab('location');
    scenePlanChanged();
    renderComposer();
  } else if (d.pickPhoto !== undefined) {
    const c = p.characters.find((x) => run.picking && x.key === run.picking.character);
    run.picking = null;
    if (c) choosePhoto(c);
    renderAiComposer();
  } else if (d.pickSheet) {
    const c = p.characters.find((x) => run.picking && x.key === run.picking.character);
    const sheet = [...sheets.made, ...(projectSheets() || [])].find((x) => x.id === d.pickSheet);
    if (c && sheet && sheet.status === 'ready') takeSheet(c, sheet);
  } else if (d.voiceStep) {
    const at = p.characters.findIndex((x) => run.picking && x.key === run.picking.character);
    const voices = scenes.catalog.voices;
    if (at >= 0 && voices.length > 0) {
      const c = p.characters[at];
      const from = Math.max(0, voices.indexOf(voiceOf(c, at)));
      sceneEdit(() => {
        c.voice = voices[(from + Number(d.voiceStep) + voices.length) % voices.length];
      });
    }
  } else if (d.frame) {
    const [which, sk] = d.frame.split('|');
    const s = sceneByKey(sk);
    if (s) pickSceneFiles(false, (files) => {
      const file = files.find((f) => PICTURES.split(',').includes(f.type));
      if (file) sceneEdit(() => {
        s[which] = file;
      });
    }, false);
  } else if (d.frameClear) {
    const [which, sk] = d.frameClear.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => {
      s[which] = null;
    });
  } else if (d.addImage) {
    const s = sceneByKey(d.addImage);
    if (s) pickSceneFiles(!chainedPlan(), (files) => addSceneImages(s, files, limits), !chainedPlan());
  } else if (d.dropImage) {
    const [sk, ik] = d.dropImage.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => {
      s.images = s.images.filter((x) => x.key !== ik);
    });
  } else if (d.unpin) {
    const [sk, j] = d.unpin.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => s.sheets.splice(Number(j), 1));
  } else if (d.speaker) {
    const [sk, lk] = d.speaker.split('|');
    run.menu = menuOpen(sk, lk) ? null : { scene: sk, what: lk };
    run.picking = null;
    renderAiComposer();
  } else if (d.speakerPick) {
    const [sk, lk, ck] = d.speakerPick.split('|');
    const s = sceneByKey(sk);
    const l = s && s.lines.find((x) => x.key === lk);
    run.menu = null;
    if (l && speakersOf(s, p).includes(ck)) sceneEdit(() => {
      l.character = ck;
    });
    else renderAiComposer();
  } else if (d.addLine) {
    const s = sceneByKey(d.addLine);
    if (s) {
      const line = { key: newKey(), character: nextSpeaker(s), text: '' };
      sceneEdit(() => s.lines.push(line));
      const field = document.querySelector('[data-line="' + (globalThis.CSS && CSS.escape ? CSS.escape(s.key + '|' + line.key) : s.key + '|' + line.key) + '"]');
      if (field) field.focus();
    }
  } else if (d.dropLine) {
    const [sk, lk] = d.dropLine.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => {
      s.lines = s.lines.filter((l) => l.key !== lk);
    });
  }
}

// The next line goes to the one after the previous speaker among those who can speak.
function nextSpeaker(scene) {
  const pool = speakersOf(scene);
  const last = scene.lines.length > 0 ? scene.lines[scene.lines.length - 1].character : null;
  const at = pool.indexOf(last);
  return at < 0 ? pool[0] : pool[(at + 1) % pool.length];
}

function dropCharacter(key) {
  const p = plan();
  p.characters = p.characters.filter((c) => c.key !== key);
  const first = p.characters[0];
  for (const s of p.scenes) {
    s.cast = s.cast.filter((k) => k !== key);
    for (const l of s.lines) if (l.character === key && first) l.character = first.key;
  }
}

// While a line is typed only the scene's length indicator follows: red, with what there is to say.
export function renderSceneLength(block, scene) {
  if (!block) return;
  const said = spokenSec(scene.lines);
  const long = said > scene.durationSec;
  const control = block.querySelector('.scene-length');
  const sec = block.querySelector('.scene-sec');
  block.classList.toggle('is-long', long);
  if (control) {
    control.classList.toggle('is-long', long);
    if (long) control.title = t('desktop:scenes.tooLong', { sec: formatSec(said).replace(/\s*s$/, '') });
    else control.removeAttribute('title');
  }
  if (sec) sec.textContent = (long ? '⚠ ' : '') + formatSec(scene.durationSec);
}

function openPicker(picking) {
  run.picking = picking;
  run.maker = newMaker();
  run.menu = null;
  renderAiComposer();
}

// A new character straight into the scene, with its face picker when sheets can be had.
function castNew(scene) {
  const c = newCharacter();
  sceneEdit(() => {
    plan().characters.push(c);
    scene.cast.push(c.key);
  });
  if (currentSiteProject()) openPicker({ scene: scene.key, character: c.key });
}

// Out of the scene; out of the plan too once no scene casts it or gives it a line.
function uncast(scene, key) {
  const p = plan();
  scene.cast = scene.cast.filter((k) => k !== key);
  const used = p.scenes.some((s) => s.cast.includes(key) || s.lines.some((l) => l.character === key));
  if (!used && p.characters.length > 1) dropCharacter(key);
}

// The picked sheet becomes the character's face; a character without a name takes the sheet's.
function takeSheet(c, sheet) {
  run.picking = null;
  sceneEdit(() => {
    c.sheet = sheet;
    c.file = null;
    if (c.name.trim() === '') c.name = cut(String(sheet.name || ''), TEXT_LIMITS.name);
  });
}

async function makeFace() {
  const m = run.maker;
  if (!faceMakeReady()) return;
  const sheet = await makeSheet(m, m.prompt, undefined);
  if (!sheet) return;
  if (!sheets.made.some((x) => x.id === sheet.id)) sheets.made.unshift(sheet);
  const c = plan().characters.find((x) => run.picking && run.maker === m && x.key === run.picking.character);
  if (c) takeSheet(c, sheet);
  watchSheets();
}

function onBlocksInput(event) {
  if (onPanelInput(event)) return;
  const el = event.target;
  const d = el.dataset;
  const p = plan();
  if (d.prompt) {
    const s = sceneByKey(d.prompt);
    if (s) s.prompt = cut(el.value, TEXT_LIMITS.prompt);
  } else if (d.name || d.faceName) {
    const c = p.characters.find((x) => x.key === (d.name || d.faceName));
    if (c) c.name = cut(el.value, TEXT_LIMITS.name);
  } else if (d.noteField) {
    const [sk, ik] = d.noteField.split('|');
    const s = sceneByKey(sk);
    const img = s && s.images.find((x) => x.key === ik);
    if (img) img.note = cut(el.value, sceneLimits(sceneModel()).maxNote);
  } else if (el.id === 'face-name' || el.id === 'face-prompt') {
    if (el.id === 'face-name') run.maker.name = cut(el.value, SHEET_NAME_MAX);
    else run.maker.prompt = cut(el.value, SHEET_PROMPT_MAX);
    const make = $('face-make');
    if (make) make.disabled = !faceMakeReady();
    return;
  } else if (d.line) {
    const [sk, lk] = d.line.split('|');
    const s = sceneByKey(sk);
    const l = s && s.lines.find((x) => x.key === lk);
    if (l) {
      l.text = cut(el.value, TEXT_LIMITS.line);
      renderSceneLength(el.closest('.scene-block'), s);
    }
  } else return;
  scenePlanChanged();
}

// ---- the AI mode's blocks ----

function writeHtml() {
  const shown = editorShown();
  const touched = touchedPlan();
  const tabDisabled = run.drafting || (shown && touched);
  const draftOff = run.drafting || Array.from(barText()).length < DRAFT_MIN;
  return '<div class="scene-tabs" role="tablist"><button type="button" role="tab" id="scene-tab" class="scene-tab' +
    (shown ? ' is-on' : '') + '" aria-expanded="' + shown + '" aria-selected="' + shown + '" title="' +
    escapeHtml(t('desktop:scenes.tabTip')) + '"' + (tabDisabled ? ' disabled' : '') + '>' +
    (run.drafting ? '<span class="spinner is-busy" aria-hidden="true"></span>' : filmIcon()) + '<span>' + escapeHtml(t('desktop:scenes.tab')) +
    '</span></button>' + (shown ? '<button type="button" id="scene-draft" class="btn btn-sm btn-ghost scene-draft" title="' +
      escapeHtml(t('desktop:scenes.draftTip')) + '"' + (draftOff ? ' disabled' : '') + '>' + sparkIcon() + '<span>' +
      escapeHtml(t('desktop:scenes.draft')) + '</span></button>' : '') + sheetTabsHtml() + '</div>';
}

function sheetTabsHtml() {
  if (!currentSiteProject()) return '';
  const open = panelShown(ai()) ? sheets.panel.kind : null;
  const tab = (kind, word, tip, glyph) => '<button type="button" role="tab" class="scene-tab" data-sheet-tab="' + kind + '" aria-expanded="' +
    (open === kind) + '" aria-selected="' + (open === kind) + '" title="' + escapeHtml(t(tip)) + '"' + (open === kind ? ' data-on' : '') + '>' +
    icon(glyph) + '<span>' + escapeHtml(t(word)) + '</span></button>';
  return '<span class="scene-tabs-end">' + tab('character', 'desktop:sheets.avatar', 'desktop:sheets.avatarTip', 'user') +
    tab('location', 'desktop:sheets.place', 'desktop:sheets.placeTip', 'compass') + '</span>';
}

function wire(root) {
  if (run.wired) return;
  run.wired = true;
  root.addEventListener('click', onBlocksClick);
  root.addEventListener('input', onBlocksInput);
  root.addEventListener('change', (event) => {
    const box = event.target.closest('[data-pin-sheet]');
    if (box) {
      const [sk, id] = box.dataset.pinSheet.split('|');
      const scene = sceneByKey(sk);
      const sheet = placeSheets().find((x) => x.id === id);
      run.menu = null;
      if (scene && sheet) sceneEdit(() => {
        if (box.checked && !scene.sheets.some((x) => x.id === id)) scene.sheets.push(sheet);
        else if (!box.checked) scene.sheets = scene.sheets.filter((x) => x.id !== id);
      });
      return;
    }
    if (event.target.dataset.voiceLang !== undefined) {
      const value = event.target.value;
      sceneEdit(() => {
        plan().language = value;
      });
      return;
    }
    // Leaving the picker's name after a change shows it on the pills.
    if (event.target.dataset.faceName !== undefined) {
      renderAiComposer();
      return;
    }
    if (onPanelChange(event) || event.target.id !== 'scene-files') return;
    const then = picked;
    picked = null;
    const files = Array.from(event.target.files || []);
    event.target.value = '';
    if (then && files.length > 0) then(files);
  });
  const dialogOpen = () => zoomShown() || Boolean($('confirm-dialog') && $('confirm-dialog').open);
  document.addEventListener('keydown', (event) => {
    if (dialogOpen()) return;
    if (event.key === 'Escape' && run.menu) {
      run.menu = null;
      document.querySelectorAll('.scene-shelf, .scene-menu').forEach((el) => el.remove());
      forgetHtml(root);
    }
    if (event.key === 'Escape' && run.picking) {
      run.picking = null;
      const el = document.querySelector('.scene-picker');
      if (el) el.remove();
      forgetHtml(root);
    }
    if (event.key === 'Escape' && run.open) {
      run.open = null;
      renderSceneSettings();
    }
  });
  // What a press landed on, looked at before its handlers redraw; the menus and the picker close
  // once the press is over: taken away at its start, they would move what it lands on.
  const within = (target) => ({
    dialog: dialogOpen() || Boolean(target.closest('#sheet-zoom, #confirm-dialog')),
    menu: Boolean(target.closest('.scene-shelf, .scene-menu, [data-pin], [data-add-cast], [data-speaker]')),
    picker: Boolean(target.closest('.scene-picker, [data-photo], [data-pill], [data-add-cast], .scene-menu')),
    settings: Boolean(target.closest('#scene-settings')),
  });
  let pressed = null;
  document.addEventListener('click', (event) => {
    pressed = within(event.target);
  }, true);
  document.addEventListener('click', (event) => {
    const at = pressed || within(event.target);
    pressed = null;
    if (at.dialog) return;
    if (run.menu && !at.menu) {
      run.menu = null;
      document.querySelectorAll('.scene-shelf, .scene-menu').forEach((el) => el.remove());
      forgetHtml(root);
    }
    if (run.picking && !at.picker) {
      run.picking = null;
      const el = document.querySelector('.scene-picker');
      if (el) el.remove();
      forgetHtml(root);
    }
    if (run.open && !at.settings) {
      run.open = null;
      renderSceneSettings();
    }
  });
}

export function renderAiComposer() {
  const root = $('ai-blocks');
  if (!root) return;
  wire(root);
  if (!ai()) {
    offerSceneUndo(null);
    return;
  }
  loadSceneCatalog();
  const bar = barText();
  if (run.bar !== null && bar !== run.bar) barChanged();
  run.bar = bar;
  // A style that imposes its quality takes it as soon as the bar is drawn.
  const imposed = styleResolution(styleOf(plan().style));
  if (imposed && plan().resolution !== imposed) {
    chooseQuality(imposed);
    scenePlanChanged();
  }
  const shown = editorShown();
  if (!shown) {
    run.picking = null;
    run.menu = null;
  }
  const focus = document.activeElement && root.contains(document.activeElement) ? document.activeElement : null;
  const mark = focus && (focus.dataset.prompt ? ['prompt', focus.dataset.prompt] : focus.dataset.name ? ['name', focus.dataset.name]
    : focus.dataset.faceName ? ['face-name', focus.dataset.faceName] : focus.dataset.noteField ? ['note-field', focus.dataset.noteField]
    : focus.dataset.line ? ['line', focus.dataset.line] : focus.id ? ['id', focus.id] : null);
  const refocus = mark ? { attr: mark[0], key: mark[1], at: focus.selectionStart, end: focus.selectionEnd, node: focus } : null;
  const panel = panelShown(ai());
  const html = writeHtml() + '<div id="scene-settings" class="scene-settings"></div>' +
    (shown ? '<div id="scene-blocks" class="scene-blocks">' + blocksHtml() + '</div><div id="scene-launch" class="scene-launch"></div>' : '') +
    (panel ? '<section id="sheet-panel" class="sheet-panel"></section><div class="scene-launch sheet-launch">' + makeButtonHtml() +
      '</div><div id="scene-launch" hidden></div>' : '') +
    '<div id="scene-job" class="scene-job" hidden></div>' +
    '<aside id="agent-box" class="agent-box"></aside>' +
    '<div id="scene-undo" class="scene-undo" hidden>' + sparkIcon() + '<button type="button" id="scene-undo-button" class="btn btn-sm" title="' +
    escapeHtml(t('desktop:scenes.undoTip')) + '">' + escapeHtml(t('desktop:scenes.undo')) + '</button></div>';
  // The launch button waits outside while the slots it sits in are drawn anew.
  if (htmlChanged(root, html)) parkRun();
  drawHtml(root, html);
  // The sheet maker's own button takes the launch place; the launch waits in a hidden slot.
  placeRun();
  const box = $('ask');
  if (box && panel) {
    box.placeholder = t(sheets.panel.kind === 'character' ? 'desktop:sheets.describeCharacter' : 'desktop:sheets.describePlace');
  }
  if (panel) renderAvatar();
  renderAgentPrompt();
  watchSheets();
  renderSceneSettings();
  renderSceneJob();
  renderUndo();
  // A field drawn anew under the user's typing gets the focus back, with its caret and selection.
  if (refocus && !refocus.node.isConnected) {
    const key = globalThis.CSS && CSS.escape ? CSS.escape(refocus.key) : refocus.key.replace(/[^\w|-]/g, '');
    const back = root.querySelector(refocus.attr === 'id' ? '#' + key : '[data-' + refocus.attr + '="' + key + '"]');
    if (back) {
      back.focus();
      if (typeof refocus.at === 'number' && typeof back.setSelectionRange === 'function') {
        back.setSelectionRange(refocus.at, typeof refocus.end === 'number' ? refocus.end : refocus.at);
      }
    }
  }
  const notice = $('composer-notice');
  if (notice && run.draftError && !run.problem) notice.textContent = run.draftError;
}
