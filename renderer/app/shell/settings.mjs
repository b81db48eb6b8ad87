// The settings view: the version line, the updates box and, for administrators, the video download tool.
import { $ } from './dom.mjs';
import { env } from './env.mjs';
import { knownError } from './i18n.mjs';
import { above } from '../shell/hooks.mjs';
import { errorMessage, log } from './services.mjs';
import { state } from './state.mjs';
import { errorText, t } from './text.mjs';

export function lastSegment(path) {
  const parts = String(path ?? '').split(/[/\\]/);
  return parts[parts.length - 1];
}

export function progressPercent(payload) {
  const total = Number(payload && payload.total);
  const done = Number(payload && payload.downloaded);
  if (!Number.isFinite(total) || total <= 0 || !Number.isFinite(done)) return 0;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

export function renderDownloadTool() {
  const form = $('download-tool');
  form.hidden = !(state.session && state.session.admin === true);
  $('download-url').disabled = state.downloadBusy;
  $('download-start').disabled = state.downloadBusy;
  $('download-start').classList.toggle('is-busy', state.downloadBusy);
}

export function renderSettings() {
  const version = state.info && state.info.version ? String(state.info.version) : '';
  $('app-version').textContent = t('desktop:settings.version', { version });
  above.renderUpdateCard();
  renderDownloadTool();
}

export async function startDownload() {
  const field = $('download-url');
  const url = field.value.trim();
  if (url === '' || state.downloadBusy) return;
  state.downloadBusy = true;
  const error = $('download-error');
  error.hidden = true;
  error.textContent = '';
  $('download-done').hidden = true;
  $('download-bar').style.width = '0%';
  $('download-progress').hidden = false;
  renderDownloadTool();

  let answer;
  try {
    answer = await env.api().videoDownload(url);
  } catch (err) {
    answer = { ok: false, code: knownError(errorMessage(err)) };
  }
  state.downloadBusy = false;
  $('download-progress').hidden = true;
  if (answer && answer.ok === true) {
    $('download-name').textContent = lastSegment(answer.path);
    $('download-done').hidden = false;
    field.value = '';
  } else {
    error.textContent = errorText(knownError(answer && answer.code));
    error.hidden = false;
  }
  renderDownloadTool();
}

export function wireSettings() {
  const form = $('download-tool');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    // The page's own validation stops an empty or malformed address before anything is sent.
    if (!$('download-url').checkValidity()) {
      $('download-url').reportValidity();
      return;
    }
    startDownload();
  });
  env.api().onDownloadProgress((payload) => {
    $('download-bar').style.width = progressPercent(payload) + '%';
  });
  $('download-open').addEventListener('click', () => {
    Promise.resolve(env.api().downloadsOpen()).catch((err) => log('dossier : ' + errorMessage(err)));
  });
}
