// The AI mode's small floating box that helps connect an AI assistant to the service.
import { DEFAULT_SITE } from '../account/account.mjs';
import { $, drawHtml, escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';

export const COPIED_MS = 1800;
const box = { open: false, copied: false, timer: null };

export function agentSentence() {
  const site = state.info && typeof state.info.site === 'string' && state.info.site ? state.info.site : DEFAULT_SITE;
  return t('desktop:agent.sentence', { url: site.replace(/\/+$/, '') + '/agent.md' });
}

function html() {
  return '<button type="button" class="agent-title" id="agent-fold" aria-expanded="' + box.open + '"><span>' +
    escapeHtml(t('desktop:agent.title')) + '</span><span class="agent-sign" aria-hidden="true">' + (box.open ? '−' : '+') +
    '</span></button>' + (box.open ? '<p class="agent-sentence">' + escapeHtml(agentSentence()) + '</p>' : '') +
    '<div class="agent-actions"><button type="button" class="btn btn-sm btn-ghost" id="agent-key">' + icon('plug') + '<span>' +
    escapeHtml(t('desktop:agent.key')) + '</span></button><button type="button" class="btn btn-sm btn-primary" id="agent-copy">' +
    icon(box.copied ? 'check' : 'cards') + '<span>' + escapeHtml(t(box.copied ? 'create:agent.copied' : 'create:agent.copy')) +
    '</span></button></div><span class="sr-only" aria-live="polite">' + (box.copied ? escapeHtml(t('create:agent.copied')) : '') + '</span>';
}

async function copy() {
  try {
    await navigator.clipboard.writeText(agentSentence());
  } catch {
    return;
  }
  box.copied = true;
  if (box.timer !== null) env.clearTimeout(box.timer);
  box.timer = env.setTimeout(() => {
    box.timer = null;
    box.copied = false;
    renderAgentPrompt();
  }, COPIED_MS);
  renderAgentPrompt();
}

export function renderAgentPrompt() {
  const el = $('agent-box');
  if (!el) return;
  // The AI blocks are drawn anew, and the box with them.
  if (el.dataset.wired !== '1') {
    el.dataset.wired = '1';
    el.addEventListener('click', (event) => {
      const b = event.target.closest('button');
      if (!b) return;
      if (b.id === 'agent-fold') {
        box.open = !box.open;
        renderAgentPrompt();
      } else if (b.id === 'agent-key') {
        Promise.resolve().then(() => env.api().openSiteBrowser('/dashboard/reglages/assistants'))
          .catch((err) => log('navigateur : ' + errorMessage(err)));
      } else if (b.id === 'agent-copy') copy();
    });
  }
  drawHtml(el, html());
}
