// Reference pictures of a launch: montage references of the current site project in Clip mode
// (sent at once and read by the service), or the AI mode's own pictures, kept for its scenes.
import { MAX_REFS, fitSize, takeImages, withReferences } from './clipkit.mjs';
import { $, drawHtml, escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state, workspace } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';

export const REF_POLL_MS = 3000;
export const REF_POLLS = 40;
const JPEG_SIDE = 1920;

const sending = new WeakMap();
const hooks = { render: () => {}, encode: toJpeg };
let open = false;

export function wireRefImages(given) {
  Object.assign(hooks, given);
}

export function currentSiteProject() {
  const id = workspace.data && workspace.data.currentId;
  return typeof id === 'string' && id !== '' ? id : null;
}

export function refsAllowed() {
  const r = workspace.data && workspace.data.references;
  return Array.isArray(r) ? r.length > 0 : Boolean(r);
}

export function refsShown() {
  return state.mode === 'ai' || refsAllowed();
}

function held() {
  if (state.mode === 'ai') {
    if (!Array.isArray(state.aiImages)) state.aiImages = [];
    return state.aiImages;
  }
  if (!Array.isArray(state.refImages)) state.refImages = [];
  return state.refImages;
}

async function base64(blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// JPEG at quality 0.9, on white so that transparent pictures do not turn black.
async function toJpeg(blob) {
  const bitmap = await createImageBitmap(blob);
  const size = fitSize(bitmap.width, bitmap.height, JPEG_SIDE);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const g = canvas.getContext('2d');
  g.fillStyle = '#FFFFFF';
  g.fillRect(0, 0, size.width, size.height);
  g.drawImage(bitmap, 0, 0, size.width, size.height);
  const jpeg = await new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('encode_failed'))), 'image/jpeg', 0.9));
  return base64(jpeg);
}

function attached(img) {
  return state.refImages.includes(img);
}

function forget(img) {
  if (!img.id || !img.project) return;
  Promise.resolve(env.api().editReferenceDelete(img.project, img.id))
    .catch((err) => log('edit_reference_delete : ' + errorMessage(err)));
}

function poll(img, count) {
  if (count >= REF_POLLS) return;
  env.setTimeout(async () => {
    if (!attached(img) || img.status !== 'analyzing') return;
    try {
      const answer = await env.api().editReferenceGet(img.project, img.id);
      const status = answer && answer.status;
      if (status === 'ready') {
        img.status = 'ready';
        img.reading = answer.reading && typeof answer.reading === 'object' ? answer.reading : null;
        hooks.render();
        return;
      }
      if (status === 'failed') {
        img.status = 'failed';
        hooks.render();
        return;
      }
    } catch (err) {
      log('edit_reference_get : ' + errorMessage(err));
    }
    poll(img, count + 1);
  }, REF_POLL_MS);
}

function send(img, project) {
  img.status = 'sending';
  img.project = project;
  img.id = null;
  img.reading = null;
  const done = (async () => {
    try {
      const data = await hooks.encode(img.blob);
      const answer = await env.api().editReferenceUpload(project, 'image/jpeg', data);
      if (!answer || typeof answer.id !== 'string' || answer.id === '') throw new Error('upload_failed');
      img.id = answer.id;
      if (!attached(img)) {
        forget(img);
        return;
      }
      img.status = answer.status === 'ready' ? 'ready' : 'analyzing';
      if (img.status === 'analyzing') poll(img, 0);
    } catch (err) {
      log('edit_reference_upload : ' + errorMessage(err));
      img.status = 'failed';
    }
    hooks.render();
  })();
  sending.set(img, done);
  return done;
}

// Pictures sent to a site project for « + Clips »: the identifiers received, and whether any failed.
export async function uploadPictures(project, files) {
  const ids = [];
  let failed = false;
  for (const file of files) {
    try {
      const answer = await env.api().editReferenceUpload(project, 'image/jpeg', await hooks.encode(file));
      if (!answer || typeof answer.id !== 'string' || answer.id === '') throw new Error('upload_failed');
      ids.push(answer.id);
    } catch (err) {
      log('edit_reference_upload : ' + errorMessage(err));
      failed = true;
    }
  }
  return { ids, failed };
}

// Files picked or pasted as references; three at most.
export function addImages(files) {
  const list = held();
  const { taken, refused } = takeImages(list.length, files);
  const ai = state.mode === 'ai';
  for (const file of taken) {
    const img = { blob: file, url: URL.createObjectURL(file), type: file.type };
    if (!ai) Object.assign(img, { status: null, id: null, project: null, reading: null });
    list.push(img);
    const project = currentSiteProject();
    if (!ai && project && refsAllowed()) send(img, project);
  }
  if (refused) state.notice = { key: 'create:composer.referencesMax', max: MAX_REFS };
  hooks.render();
}

export function removeImage(index) {
  const list = held();
  const [img] = list.splice(index, 1);
  if (!img) return;
  if (img.url) URL.revokeObjectURL(img.url);
  if (state.mode !== 'ai') forget(img);
  hooks.render();
}

export function clearRefImages() {
  for (const img of state.refImages || []) if (img.url) URL.revokeObjectURL(img.url);
  state.refImages = [];
  open = false;
}

// The sections of a launch with the references of the current site project in each. `failed`
// is told when some could not be sent; the launch goes on without them.
export async function sectionsWithRefImages(sections, failed) {
  const images = state.refImages || [];
  if (images.length === 0) return sections;
  const project = currentSiteProject();
  if (!project || !refsAllowed()) {
    failed();
    return sections;
  }
  await Promise.all(images.map((img) => sending.get(img)).filter(Boolean));
  for (const img of images) {
    if (img.project !== project || img.status === 'failed' || !img.id) await send(img, project);
  }
  const ok = images.filter((img) => img.id && img.status !== 'failed');
  if (ok.length < images.length) failed();
  return withReferences(sections, ok.map((img) => img.id));
}

// ---- drawing ----

const PICTURE = '<svg class="size-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="3.5" y="4.5" width="17" height="15" ' +
  'rx="2"/><circle cx="9" cy="10" r="1.8"/><path d="M20.5 16l-5-5-9 8.5"/></svg>';

function busy(img) {
  return img.status === 'sending' || img.status === 'analyzing';
}

function signs(img) {
  const r = img.reading;
  if (img.status !== 'ready' || !r) return [];
  const out = [];
  if (r.layout && typeof r.layout.type === 'string' && r.layout.type) {
    out.push(t('desktop:create.refLayout', { type: r.layout.type }));
  }
  if (r.cards && typeof r.cards.hookTitle === 'string' && r.cards.hookTitle) out.push(t('desktop:create.refTitle'));
  if (r.subtitles && r.subtitles.present === true) {
    const pos = typeof r.subtitles.position === 'string' ? r.subtitles.position : '';
    out.push(pos ? t('desktop:create.refSubtitlesAt', { position: pos }) : t('desktop:create.refSubtitles'));
  }
  return out.slice(0, 3);
}

function statusText(img) {
  if (state.mode === 'ai' || !img.status) return '';
  return t('desktop:create.refStatus.' + img.status);
}

export function renderRefs() {
  const button = $('refs-button');
  const pop = $('refs-pop');
  if (!button || !pop) return;
  const shown = refsShown();
  button.hidden = !shown;
  button.disabled = state.running;
  if (!shown || state.running) open = false;
  const list = held();
  const first = list[0];
  const pulse = state.mode !== 'ai' && list.some(busy);
  button.classList.toggle('is-pulse', pulse);
  button.classList.toggle('has-refs', list.length > 0);
  button.setAttribute('aria-expanded', String(open));
  drawHtml(button, (first ? '<img class="refs-first" alt="" src="' + escapeHtml(first.url) + '">' : PICTURE) +
    '<span>' + escapeHtml(t('desktop:create.references')) + '</span>' +
    (list.length ? '<span class="refs-count">' + list.length + '/' + MAX_REFS + '</span>' : ''));
  pop.hidden = !open;
  if (!open) {
    drawHtml(pop, '');
    return;
  }
  const tiles = list.map((img, i) => {
    const marks = signs(img).map((s) => '<span class="ref-sign">' + escapeHtml(s) + '</span>').join('');
    const status = statusText(img);
    return '<div class="ref-tile' + (busy(img) ? ' is-busy' : '') + (img.status === 'failed' ? ' is-failed' : '') + '">' +
      '<img alt="" src="' + escapeHtml(img.url) + '">' +
      '<button type="button" class="att-x" data-ref-remove="' + i + '" title="' +
      escapeHtml(t('create:composer.remove')) + '">' + icon('close') + '</button>' +
      (status ? '<span class="ref-status">' + escapeHtml(status) + '</span>' : '') +
      (marks ? '<div class="ref-signs">' + marks + '</div>' : '') + '</div>';
  }).join('');
  const add = list.length < MAX_REFS
    ? '<button type="button" class="ref-tile ref-add" id="refs-add" title="' + escapeHtml(t('desktop:create.refAdd')) +
      '">' + icon('plus', 'size-5') + '<span>' + escapeHtml(t('desktop:create.refAdd')) + '</span></button>'
    : '';
  drawHtml(pop, '<div class="refs-head"><strong>' + escapeHtml(t('desktop:create.references')) + '</strong>' +
    '<span class="muted">' + escapeHtml(t(state.mode === 'ai' ? 'desktop:create.refHintAi' : 'desktop:create.refHint', { max: MAX_REFS })) + '</span></div>' +
    '<div class="ref-tiles">' + tiles + add + '</div>');
}

export function setupRefImages() {
  const button = $('refs-button');
  const pop = $('refs-pop');
  const input = $('refs-input');
  button.addEventListener('click', () => {
    if (state.running) return;
    open = !open;
    renderRefs();
  });
  pop.addEventListener('click', (event) => {
    const remove = event.target.closest('[data-ref-remove]');
    if (remove) {
      removeImage(Number(remove.dataset.refRemove));
      return;
    }
    if (event.target.closest('#refs-add')) input.click();
  });
  input.addEventListener('change', () => {
    addImages(input.files);
    input.value = '';
  });
  document.addEventListener('pointerdown', (event) => {
    if (open && !event.target.closest('#refs-pop, #refs-button')) {
      open = false;
      renderRefs();
    }
  });
  document.addEventListener('keydown', (event) => {
    if (open && event.key === 'Escape') {
      open = false;
      renderRefs();
    }
  });
}
