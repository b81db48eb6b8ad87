// A gallery of every motion graphic, bundled by the window test and shown over the real page:
// each graphic in a 9:16 frame over a stand-in picture, at a chosen frame.
import { h, render } from 'preact';
import { GraphicView, NAMED_TEMPLATES, loadGraphicFonts, recordGraphic } from '../../renderer/editor/motion/motion.mjs';
import { CARD_TEMPLATES } from '../../renderer/editor/motion/cards.mjs';
import { FAMILY_KEYS } from '../../renderer/editor/motion/generic.mjs';

const FPS = 30;
const THEME = { display: 'Poppins', ui: 'Inter', card: { background: '#FFFFFF', radius: 28, padding: 28, text: '#111827', muted: '#6B7280', shadow: '0 18px 50px rgba(0,0,0,0.35)' }, band: { color: '#8052FF', on: '#FFFFFF' }, accent: '#8052FF' };

const TEMPLATE_FIELDS = {
  'base-bouncing-letters': [{ text: 'Le secret des pros', accentWord: 'pros' }, 'violet-cyan'],
  'base-punchy-words': [{ words: ['Simple', 'Rapide', 'Gratuit'] }, 'gold-coral'],
  'base-dynamic-caption': [{ words: ['On', 'lance', 'la', 'suite'], accentWords: ['suite'] }, 'violet'],
  'base-aurora-lower-third': [{ name: 'Camille Martin', role: 'Fondatrice, Atelier Nord' }, 'violet-cyan'],
  'base-glass-lower-third': [{ name: 'Hugo Bernard', role: 'Chef de produit' }, 'cyan-violet'],
  'base-promo-code': [{ label: 'Code promo', code: 'ZEN20', note: 'Valable jusqu’au 31 mars' }, 'violet-gold'],
  'base-price-drop': [{ oldPrice: '100', newPrice: '79' }, 'coral'],
  'base-qr-code': [{ label: 'Scannez pour essayer' }, 'violet'],
  'base-key-figure': [{ value: '250', suffix: 'k', label: 'abonnés en un an' }, 'violet-cyan'],
  'base-dial': [{ percent: 72, label: 'satisfaction' }, 'mint'],
  'base-bar-chart-race': [{ series: [42, 87, 63, 29], labels: ['Lyon', 'Paris', 'Nantes', 'Lille'] }, 'violet-cyan'],
  'base-audio-wave': [{ label: 'Écoutez la différence' }, 'violet-pink'],
  'base-confetti': [{ count: 80 }, 'violet'],
  'base-device-frame': [{ device: 'phone' }, 'violet'],
  'base-flare-logo': [{}, 'gold'],
  'base-hand-drawn-annotation': [{ shape: 'circle', label: 'Ici !' }, 'coral'],
  'base-overlay-grain-fine': [{}, 'violet'],
  'base-overlay-vignette-soft': [{}, 'violet'],
};

const BOX = {
  lower: { x: 0.04, y: 0.62, w: 0.92, h: 0.16, width: 990, height: 300 },
  middle: { x: 0.04, y: 0.3, w: 0.92, h: 0.3, width: 990, height: 580 },
  square: { x: 0.15, y: 0.28, w: 0.7, h: 0.39, width: 760, height: 760 },
  full: { x: 0, y: 0, w: 1, h: 1, width: 1080, height: 1920 },
  top: { x: 0.05, y: 0.1, w: 0.9, h: 0.12, width: 970, height: 230 },
  bar: { x: 0.05, y: 0.1, w: 0.9, h: 0.0749, width: 970, height: 148 },
  card: { x: 0.1, y: 0.18, w: 0.8, h: 0.55, width: 864, height: 1056 },
};

const TEMPLATE_BOX = {
  'base-aurora-lower-third': 'lower', 'base-glass-lower-third': 'lower', 'base-dial': 'square', 'base-qr-code': 'square',
  'base-flare-logo': 'square', 'base-overlay-grain-fine': 'full', 'base-overlay-vignette-soft': 'full', 'base-device-frame': 'full',
  'base-confetti': 'full', 'base-hand-drawn-annotation': 'middle',
};

function planGraphic(box, graphic, seconds = 4) {
  const b = BOX[box];
  return { start: 0, end: seconds, x: b.x, y: b.y, w: b.w, h: b.h, props: { width: b.width, height: b.height, fps: FPS, frames: seconds * FPS, totalFrames: seconds * FPS, graphic } };
}

function instance(component, fields, props = {}, extra = {}) {
  return { kind: 'template', template: { renderer: { component, props }, fields, theme: THEME, animation: { durationSec: 0.6, in: 'pop', out: 'fade', staggerMs: 80 }, placement: { align: 'center' }, zone: 'callout', lang: 'fr', ...extra } };
}

const ENTRIES = [];

for (const id of Object.keys(NAMED_TEMPLATES)) {
  const [fields, variant] = TEMPLATE_FIELDS[id];
  ENTRIES.push({ name: id, group: 'templates', frame: id === 'base-confetti' ? 21 : 48, graphic: planGraphic(TEMPLATE_BOX[id] || 'middle', instance(id, fields, { variant })) });
}

const CARD_SAMPLE = {
  progress: { title: 'Refonte du site', progress: { from: 20, to: 65, at: 0.5 }, status: 'in_progress', statusTo: { at: 2, status: 'delivered' }, note: 'Maquettes validées par le client' },
  receipt: { title: 'Votre commande', items: [{ label: 'Abonnement Pro', value: '29 €', at: 0.3 }, { label: 'Stockage +100 Go', value: '9 €', at: 0.6 }, { label: 'Remise', value: '-5 €', at: 0.9 }], total: { value: '33 €', at: 1.3, tone: 'positive' } },
  balance: { title: 'Compte courant', total: { value: '1 240 €' }, items: [{ label: 'Salaire', value: '+2 100 €', at: 0.4, after: '3 340 €' }, { label: 'Loyer', value: '-850 €', at: 1, after: '2 490 €' }], note: 'Mis à jour à l’instant' },
  list: { title: 'Au programme', items: [{ label: 'Montage', sub: 'Coupes et rythme', value: '2 h', at: 0.3 }, { label: 'Sous-titres', value: '30 min', at: 0.6 }, { label: 'Publication', sub: 'Quatre réseaux', value: '5 min', at: 0.9 }] },
  price: { title: 'Offre de lancement', total: { value: '19 €', at: 0.4 }, note: 'par mois, sans engagement' },
  quote: { title: 'Avis client', text: 'Le meilleur outil que j’ai utilisé cette année pour mes vidéos courtes.', highlight: 'meilleur outil', author: 'Léa, créatrice' },
  comment: { title: 'Commentaire', text: 'Franchement bluffant, je partage à toute l’équipe !', highlight: 'bluffant', author: 'Marc' },
  chart: { title: 'Vues par semaine', items: [{ label: 'S1', value: '1,2k', at: 0.2 }, { label: 'S2', value: '2,8k', at: 0.5 }, { label: 'S3', value: '2,1k', at: 0.8 }, { label: 'S4', value: '4,6k', at: 1.1 }], total: { value: '10,7k', label: 'vues', at: 1.2, tone: 'positive' } },
  website: { title: 'Votre vitrine en ligne', text: 'Un site prêt en cinq minutes, sans code.', url: 'atelier-nord.fr', items: [{ label: 'Visites', value: '1 200', after: '3 400', at: 1 }, { label: 'Ventes', value: '38', at: 0.6 }] },
  terminal: { title: 'deploy — zsh', command: { text: 'npm run deploy', at: 0.2 }, items: [{ label: '✓ Build terminé', value: '2,1 s', at: 1.1 }, { label: '✓ Tests passés', value: '128', at: 1.4 }, { label: '✗ Lint', value: '1 alerte', at: 1.7 }] },
  comment_keyword: { title: 'Commentaires', command: { text: 'GUIDE', at: 0.3 }, notify: { text: 'Lien envoyé en message privé', at: 1.4 } },
  counter: { title: 'Inscrits', total: { value: '12 480 inscrits', at: 2, label: 'depuis le lancement' } },
  empty: { title: 'Aucun résultat pour le moment' },
};

const CARD_FRAME = { counter: 45, comment_keyword: 40, progress: 60, terminal: 60 };

for (const template of CARD_TEMPLATES) {
  const record = { template, accent: '#8052FF', lang: 'fr', enter: 'pop', font: { family: 'Inter' }, ...CARD_SAMPLE[template] };
  if (template === 'chart') ENTRIES.push({ name: 'card-chart-bars', group: 'cards', frame: 60, graphic: planGraphic('card', recordGraphic('card', { ...record, chart: 'bars' })) });
  if (['receipt', 'list'].includes(template)) record.action = { label: 'Commander', at: 2 };
  ENTRIES.push({ name: `card-${template}`, group: 'cards', frame: CARD_FRAME[template] ?? 60, graphic: planGraphic('card', recordGraphic('card', record)) });
}
ENTRIES.push({ name: 'card-price-long-note', group: 'cards', frame: 60, graphic: planGraphic('card', recordGraphic('card', { template: 'price', accent: '#8052FF', lang: 'fr', title: 'Offre', total: { value: '1 250 €', at: 0.2 }, note: 'par mois pendant un an, sans engagement, résiliable à tout moment' })) });
ENTRIES.push({ name: 'card-dissolve', group: 'cards', frame: 78, graphic: planGraphic('card', recordGraphic('card', { template: 'price', accent: '#FF6B5E', lang: 'fr', title: 'Dernière chance', total: { value: '9 €', at: 0 }, dissolve: { at: 2, duration: 1.2 } })) });

const STEPS = [{ at: 0, label: 'Filmer', icon: 'camera.png' }, { at: 1, label: 'Monter' }, { at: 2, label: 'Publier' }];
ENTRIES.push({ name: 'step-bar-pills', group: 'cards', frame: 40, graphic: planGraphic('bar', recordGraphic('step-bar', { steps: STEPS, accent: '#F5C451', lang: 'fr' })) });
ENTRIES.push({ name: 'step-bar-segments', group: 'cards', frame: 40, graphic: planGraphic('bar', recordGraphic('step-bar', { steps: STEPS, variant: 'segments', accent: '#22D3EE', params: { height: 24, label: 44 } })) });
for (const [i, tone] of ['plain', 'neutral', 'positive', 'negative'].entries()) {
  ENTRIES.push({ name: `title-pill-${tone}`, group: 'cards', frame: 30, graphic: planGraphic('top', { kind: 'pill-title', lines: ['Trois astuces', 'pour vos vidéos'], tone, fontSize: 64, animation: ['pop', 'slide', 'fade', 'typewriter'][i], text: 'Trois astuces pour vos vidéos' }) });
}
ENTRIES.push({ name: 'title-outlined', group: 'cards', frame: 30, graphic: planGraphic('top', { kind: 'pill-title', text: 'Ce que personne ne dit', tone: 'neutral', band: false, fontSize: 84, animation: 'pop', source: 'Source : étude 2026' }) });
ENTRIES.push({ name: 'title-kicker', group: 'cards', frame: 30, graphic: planGraphic('top', { kind: 'pill-title', text: 'EXCLU', variant: 'kicker', fontSize: 72, animation: 'pop' }) });
ENTRIES.push({ name: 'badge-and-outline', group: 'cards', frame: 30, graphic: planGraphic('top', { kind: 'badge', text: 'Nouveau', height: 84, paddingX: 34, size: 40, weight: 800, accent: '#FF4FA3' }) });

const GENERIC_FIELDS = {
  title: 'Trois erreurs à éviter', text: 'Le montage qui change tout', kicker: 'Astuce', line1: 'Plus vite', line2: 'Plus loin', line3: 'Ensemble',
  question: 'Vous faites encore ça ?', brand: 'Atelier Nord', keyword: 'tout', name: 'Camille Martin', role: 'Fondatrice', label: 'Essai gratuit',
  icon: 'Z', items: ['Capter 12', 'Couper 30', 'Publier 18', 'Analyser 9'], value: '4820', suffix: ' %', unit: 'vues', seconds: 5,
  notify: 'Nouveau commentaire', points: [3, 5, 4, 8, 11], direction: 'bas', color: '#22D3EE',
};
const GENERIC = [
  ['text-block', 'kicker-title', 'middle'], ['text-block', 'stack', 'middle'], ['text-block', 'question', 'middle'], ['text-block', 'wordmark', 'middle'],
  ['text-block', 'single', 'middle', { underline: true }], ['text-block', 'words', 'middle'], ['text-block', 'marker', 'middle'], ['text-block', 'strike', 'middle'],
  ['text-block', 'two-lines-opposite', 'middle'], ['lower-third', 'bar-slide', 'lower'], ['lower-third', 'pill', 'lower'], ['lower-third', 'minimal', 'lower'],
  ['logo', 'corner', 'square'], ['logo', 'badge', 'square'], ['icon-grid', 'row', 'middle'], ['icon-grid', 'single', 'square'], ['icon-grid', 'stat', 'lower'],
  ['icon-grid', 'check', 'square'], ['list', undefined, 'middle', { check: true }], ['number-focus', 'big', 'middle'], ['number-focus', 'badge', 'lower'],
  ['number-focus', 'counter', 'middle'], ['number-focus', 'countdown', 'lower'], ['card', undefined, 'middle'], ['chart', 'bars', 'middle'], ['chart', 'line', 'middle'],
  ['cta', undefined, 'lower'], ['shape', 'marker', 'lower'], ['shape', 'arrow', 'square'], ['shape', 'loupe', 'square'], ['shape', 'frame', 'square'],
  ['shape', 'circle', 'square'], ['shape', 'brackets', 'lower'], ['shape', 'grid', 'square'],
];
for (const [component, layout, box, props] of GENERIC) {
  const fields = { ...GENERIC_FIELDS };
  if (component === 'chart' || component === 'list') fields.title = 'Temps passé (min)';
  if (component === 'card') fields.keyword = 'GUIDE';
  ENTRIES.push({ name: `${component}-${layout || 'default'}`, group: 'generic', frame: component === 'text-block' && layout === 'strike' ? 60 : 36, graphic: planGraphic(box, instance(component, fields, { layout, kind: layout, ...(props || {}) })) });
}

const FAMILY_FIELDS = {
  text: 'Le montage qui change tout', eyebrow: 'Nouveau', number: '98,5', suffix: ' %', label: 'de clients satisfaits', monogram: 'CM', name: 'Camille Martin',
  role: 'Fondatrice, Atelier Nord', domain: 'atelier-nord.fr', criteria: ['Prix', 'Rapidité', 'Qualité'], values: ['9 €', '×3', '4K'], marks: ['✓', '✓', '✗'],
  percent: 72, code: 'ZEN20', note: 'Jusqu’à dimanche', words: ['Tourner', 'Couper', 'Publier'], emphasis: ['couper'], keyword: 'change', handle: '@camille.nord',
  title: 'Top villes', items: ['Paris', 'Lyon', 'Marseille', 'Nantes', 'Lille'],
};
const FAMILY_BOX = { 'lower-third': 'lower', 'lt-': 'lower', 'link-card': 'lower', 'qr-card': 'square', donut: 'square', '3d-cube': 'square', 'flare-logo': 'square', 'background-wash': 'full', 'shape-spotlight': 'full' };
for (const key of FAMILY_KEYS) {
  const fam = key.replace(/^base-/, '');
  const box = Object.entries(FAMILY_BOX).find(([k]) => fam.includes(k))?.[1] || 'middle';
  ENTRIES.push({ name: key, group: 'families', frame: 45, graphic: planGraphic(box, instance(key, FAMILY_FIELDS, { variant: 'coral' }, { animation: { durationSec: 0.5, in: 'fade' } })) });
}

const TILE_SCALE = 0.28;

function Tile({ entry }) {
  return h('div', { style: 'display:flex;flex-direction:column;align-items:center;gap:6px' },
    h('div', { style: `position:relative;width:${1080 * TILE_SCALE}px;height:${1920 * TILE_SCALE}px;overflow:hidden;border-radius:10px;background:#111` },
      h('div', { class: 'stand-in-picture', style: `position:absolute;left:0;top:0;width:1080px;height:1920px;transform:scale(${TILE_SCALE});transform-origin:0 0;background:radial-gradient(38% 22% at 50% 34%, #d9a27e 0%, #a86d52 45%, transparent 70%), radial-gradient(60% 40% at 50% 78%, #2f4a6b 0%, #1d2b40 60%, transparent 100%), linear-gradient(160deg, #4b5d73 0%, #27313f 55%, #151b24 100%)` },
        h(GraphicView, { graphic: entry.graphic, frame: entry.frame }))),
    h('div', { style: 'font:12px/1.2 sans-serif;color:#9aa;max-width:320px;text-align:center' }, `${entry.name} @${entry.frame}`));
}

let root = null;

function page(entries) {
  if (!root) {
    root = document.createElement('div');
    root.id = 'motion-gallery';
    root.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#0b0b10;display:flex;flex-wrap:wrap;gap:14px;padding:14px;align-content:flex-start;overflow:hidden';
    document.body.appendChild(root);
  }
  render(h('div', { style: 'display:contents' }, entries.map((e) => h(Tile, { entry: e }))), root);
}

window.__motionGallery = {
  names: ENTRIES.map((e) => e.name),
  count: ENTRIES.length,
  fonts: () => loadGraphicFonts((name) => ({ poppins: ['/fonts/poppins-800-latin.woff2'], anton: ['/fonts/anton-latin.woff2'], inter: ['/fonts/onest-latin.woff2'] })[name]).then(() => document.fonts.ready).then(() => true),
  show(from, count) {
    const list = ENTRIES.slice(from, from + count);
    page(list);
    return list.map((e) => e.name);
  },
  // the frame of one entry changed, to see an animation at several moments
  showAt(name, frames) {
    const e = ENTRIES.find((x) => x.name === name);
    page(frames.map((frame) => ({ ...e, frame })));
    return frames.length;
  },
  text() {
    return root ? root.textContent : '';
  },
};
