// The account button and menu, the profile shown in the bar, sign-out and the assistant link.
import { $, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { above } from '../shell/hooks.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';

export const DEFAULT_SITE = 'https://zentoria.com';
const COPIED_MS = 2000;

// Hooks the gate gives: applying a session after sign-out, the running job and its cancel.
const hooks = { applySession: () => false, askConfirm: async () => false, jobRunning: () => false, cancelJob: async () => {} };

export function wireAccountHooks(given) {
  Object.assign(hooks, given);
}

function menuItems() {
  return Array.from($('account-menu').querySelectorAll('[role="menuitem"]'));
}

export function accountMenuOpen() {
  return !$('account-menu').hidden;
}

export function closeAccountMenu(focusButton = false) {
  const menu = $('account-menu');
  if (menu.hidden) return;
  menu.hidden = true;
  $('account-button').setAttribute('aria-expanded', 'false');
  above.siteMakeRoom(false);
  if (focusButton) $('account-button').focus();
}

export function openAccountMenu() {
  above.closeBarMenus();
  const menu = $('account-menu');
  menu.hidden = false;
  $('account-button').setAttribute('aria-expanded', 'true');
  above.siteMakeRoom(true);
  const first = menuItems()[0];
  if (first) first.focus();
}

function toggleAccountMenu() {
  if (accountMenuOpen()) closeAccountMenu();
  else openAccountMenu();
}

// Arrow keys move through the items and wrap at both ends; Escape closes and gives focus back.
export function onMenuKey(event) {
  if (!accountMenuOpen()) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    closeAccountMenu(true);
    return;
  }
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  event.preventDefault();
  const items = menuItems();
  const at = items.indexOf(document.activeElement);
  const step = event.key === 'ArrowDown' ? 1 : -1;
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  items[next].focus();
}

export async function signOut() {
  if (hooks.jobRunning()) {
    const ok = await hooks.askConfirm({
      title: t('desktop:confirm.stopTitle'),
      body: t('desktop:confirm.stopBody'),
      confirm: t('settings:menu.signOut'),
      danger: true,
      glyph: 'stop',
    });
    if (!ok) return;
    await hooks.cancelJob();
  }
  try {
    const session = await env.api().sessionLogout();
    hooks.applySession(session);
  } catch (err) {
    log('déconnexion : ' + errorMessage(err));
  }
}

function chooseItem(kind) {
  closeAccountMenu();
  if (kind === 'account') {
    if (window.location.hash === '#compte') above.showSite('compte');
    else window.location.hash = '#compte';
  } else if (kind === 'settings') {
    window.location.hash = '#reglages';
  } else if (kind === 'logout') {
    signOut();
  }
}

// The first letter or digit of the name, a blank and the email, in any script.
export function initialOf(name, email) {
  const match = (name + ' ' + email).match(/[\p{L}\p{N}]/u);
  if (!match) return '';
  try {
    return match[0].toLocaleUpperCase(locale());
  } catch {
    return match[0].toUpperCase();
  }
}

export function showProfile(profile) {
  const p = profile && typeof profile === 'object' ? profile : {};
  const name = typeof p.name === 'string' ? p.name.trim() : '';
  const email = typeof p.email === 'string' ? p.email.trim() : '';
  const initial = initialOf(name, email);
  const avatar = $('account-avatar');
  const initialEl = $('account-initial');
  const glyph = $('account-glyph');

  const fallback = () => {
    avatar.hidden = true;
    initialEl.textContent = initial;
    initialEl.hidden = initial === '';
    glyph.style.display = initial === '' ? '' : 'none';
  };
  avatar.onload = null;
  avatar.onerror = null;
  fallback();
  // A picture is fetched only over https; any other address keeps the initial.
  if (typeof p.image === 'string' && /^https:\/\/./i.test(p.image)) {
    avatar.onload = () => {
      avatar.hidden = false;
      initialEl.hidden = true;
      glyph.style.display = 'none';
    };
    avatar.onerror = fallback;
    avatar.src = p.image;
  } else {
    avatar.removeAttribute('src');
  }

  $('account-name').textContent = name || email || t('desktop:menu.title');
  const emailEl = $('account-email');
  emailEl.textContent = name && email ? email : '';
  emailEl.hidden = !(name && email);
  $('account-button').setAttribute('aria-label', t('settings:menu.account', { name: name || email || 'Zentoria' }));
}

let copiedTimer = null;

function setCopied(copied) {
  const iconEl = $('mcp-copy-icon');
  const tpl = document.createElement('template');
  putHtml(tpl, icon(copied ? 'check' : 'cards'));
  tpl.content.firstChild.id = 'mcp-copy-icon';
  iconEl.replaceWith(tpl.content.firstChild);
  $('mcp-copy-text').textContent = t(copied ? 'create:agent.copied' : 'create:agent.copy');
}

export function openMcp() {
  const site = state.info && typeof state.info.site === 'string' && state.info.site ? state.info.site : DEFAULT_SITE;
  $('mcp-url').value = site.replace(/\/+$/, '') + '/api/mcp';
  if (copiedTimer !== null) env.clearTimeout(copiedTimer);
  copiedTimer = null;
  setCopied(false);
  $('mcp-dialog').showModal();
}

async function copyMcp() {
  const field = $('mcp-url');
  try {
    await navigator.clipboard.writeText(field.value);
    setCopied(true);
    if (copiedTimer !== null) env.clearTimeout(copiedTimer);
    copiedTimer = env.setTimeout(() => {
      copiedTimer = null;
      setCopied(false);
    }, COPIED_MS);
  } catch {
    field.focus();
    field.select();
  }
}

export function wireAccount() {
  $('account-button').addEventListener('click', (event) => {
    event.stopPropagation();
    toggleAccountMenu();
  });
  $('account-menu').addEventListener('click', (event) => {
    const item = event.target.closest('[data-menu]');
    if (item) chooseItem(item.dataset.menu);
  });
  document.addEventListener('keydown', onMenuKey);
  document.addEventListener('pointerdown', (event) => {
    if (accountMenuOpen() && !$('account-box').contains(event.target)) closeAccountMenu();
  });
  window.addEventListener('blur', () => closeAccountMenu());

  $('mcp-open').addEventListener('click', openMcp);
  $('mcp-copy').addEventListener('click', copyMcp);
  $('mcp-close').addEventListener('click', () => $('mcp-dialog').close());
  $('mcp-dialog').addEventListener('click', (event) => {
    const dialog = $('mcp-dialog');
    if (event.target !== dialog) return;
    // A press on the backdrop lands on the dialog itself, outside its box.
    const r = dialog.getBoundingClientRect();
    const inside = event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom;
    if (!inside) dialog.close();
  });
  $('mcp-more').addEventListener('click', () => {
    $('mcp-dialog').close();
    Promise.resolve(env.api().openSiteBrowser('/dashboard/reglages/assistants')).catch((err) =>
      log('navigateur : ' + errorMessage(err))
    );
  });
}
