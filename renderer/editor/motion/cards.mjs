// Montage cards, the step bar and pill titles, drawn frame by frame from their records.
import { h } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { spring } from './kit.mjs';
import { clamp, outQuad, css, div, span, absolute, family, isRtlLang, isNoSpaceLang, baseLang, upperIn, hash01, isHex, estimateTextWidth } from './motion-base.mjs';

const FALLBACK = "'Noto Sans', 'Liberation Sans', Arial, sans-serif";
const MONO = "'IBM Plex Mono', 'Noto Sans Mono', 'Liberation Mono', monospace";

export const STATUS_COLORS = { in_progress: '#F59E0B', delivered: '#3B82F6', blocked: '#EF4444', accepted: '#22C55E', done: '#22C55E' };
export const TONE_COLORS = { positive: '#15803D', negative: '#DC2626' };
const TERMINAL = { background: '#0D1117', bar: '#161B22', text: '#E6EDF3', muted: '#8B949E', prompt: '#3FB950', error: '#F85149' };
const STATUS_ORDER = ['in_progress', 'delivered', 'blocked', 'accepted', 'done'];

const STATUS_ROWS = {
  fr: ['En cours', 'Rendu', 'Bloqué', 'Accepté', 'Terminé', 'Total'],
  en: ['In progress', 'Delivered', 'Blocked', 'Accepted', 'Done', 'Total'],
  es: ['En curso', 'Entregado', 'Bloqueado', 'Aceptado', 'Terminado', 'Total'],
  de: ['In Arbeit', 'Geliefert', 'Blockiert', 'Angenommen', 'Fertig', 'Gesamt'],
  it: ['In corso', 'Consegnato', 'Bloccato', 'Accettato', 'Completato', 'Totale'],
  pt: ['Em andamento', 'Entregue', 'Bloqueado', 'Aceito', 'Concluído', 'Total'],
  nl: ['Bezig', 'Geleverd', 'Geblokkeerd', 'Geaccepteerd', 'Klaar', 'Totaal'],
  pl: ['W toku', 'Dostarczone', 'Zablokowane', 'Zaakceptowane', 'Gotowe', 'Razem'],
  sv: ['Pågår', 'Levererad', 'Blockerad', 'Godkänd', 'Klar', 'Totalt'],
  da: ['I gang', 'Leveret', 'Blokeret', 'Godkendt', 'Færdig', 'I alt'],
  nb: ['Pågår', 'Levert', 'Blokkert', 'Godkjent', 'Ferdig', 'Totalt'],
  fi: ['Käynnissä', 'Toimitettu', 'Estetty', 'Hyväksytty', 'Valmis', 'Yhteensä'],
  cs: ['Probíhá', 'Odevzdáno', 'Blokováno', 'Přijato', 'Hotovo', 'Celkem'],
  ro: ['În curs', 'Livrat', 'Blocat', 'Acceptat', 'Finalizat', 'Total'],
  hu: ['Folyamatban', 'Leadva', 'Blokkolva', 'Elfogadva', 'Kész', 'Összesen'],
  tr: ['Devam ediyor', 'Teslim edildi', 'Engellendi', 'Kabul edildi', 'Tamamlandı', 'Toplam'],
  id: ['Berjalan', 'Terkirim', 'Terblokir', 'Diterima', 'Selesai', 'Total'],
  ms: ['Sedang berjalan', 'Dihantar', 'Disekat', 'Diterima', 'Selesai', 'Jumlah'],
  vi: ['Đang thực hiện', 'Đã giao', 'Bị chặn', 'Đã chấp nhận', 'Hoàn thành', 'Tổng'],
  ru: ['В работе', 'Сдано', 'Заблокировано', 'Принято', 'Готово', 'Итого'],
  uk: ['У роботі', 'Здано', 'Заблоковано', 'Прийнято', 'Готово', 'Разом'],
  el: ['Σε εξέλιξη', 'Παραδόθηκε', 'Αποκλείστηκε', 'Εγκρίθηκε', 'Ολοκληρώθηκε', 'Σύνολο'],
  ar: ['قيد التنفيذ', 'تم التسليم', 'محظور', 'مقبول', 'مكتمل', 'المجموع'],
  he: ['בתהליך', 'נמסר', 'חסום', 'אושר', 'הושלם', 'סה״כ'],
  hi: ['प्रगति पर', 'सौंपा गया', 'अवरुद्ध', 'स्वीकृत', 'पूर्ण', 'कुल'],
  zh: ['进行中', '已交付', '已阻塞', '已接受', '已完成', '合计'],
  ja: ['進行中', '提出済み', 'ブロック中', '承認済み', '完了', '合計'],
  ko: ['진행 중', '제출됨', '차단됨', '승인됨', '완료', '합계'],
  th: ['กำลังดำเนินการ', 'ส่งแล้ว', 'ถูกบล็อก', 'อนุมัติแล้ว', 'เสร็จสิ้น', 'รวม'],
};

export function statusWord(status, lang) {
  const row = STATUS_ROWS[baseLang(lang)] || STATUS_ROWS.en;
  const i = STATUS_ORDER.indexOf(status);
  return row[i < 0 ? 0 : i];
}

export function totalWord(lang) {
  return (STATUS_ROWS[baseLang(lang)] || STATUS_ROWS.en)[5];
}

export function quoteMarks(lang) {
  const l = baseLang(lang);
  if (l === 'fr') return ['« ', ' »'];
  if (['de', 'cs'].includes(l)) return ['„', '“'];
  if (['pl', 'ro', 'hu', 'nl'].includes(l)) return ['„', '”'];
  if (l === 'ja') return ['「', '」'];
  if (['ru', 'uk', 'el', 'es', 'it', 'pt', 'nb'].includes(l)) return ['«', '»'];
  if (['sv', 'fi', 'he'].includes(l)) return ['”', '”'];
  return ['“', '”'];
}

const NO_ITALIC = new Set(['zh', 'ja', 'ko', 'th', 'ar', 'he', 'hi']);

// The first number of a text: digit groups with blank, no-break, full stop or comma separators; a
// short last group after a full stop or comma is the decimal part; a sign and a k/M/Md/B suffix apply.
export function readNumber(text) {
  const s = String(text ?? '');
  const m = s.match(/(-\s?)?(\d+(?:[ \u00a0\u202f.,]\d+)*)(\s?(?:Mds|Md|bn|k|K|M|B)(?![\p{L}]))?/u);
  if (!m) return null;
  const groups = m[2].split(/[ \u00a0\u202f.,]/);
  const seps = m[2].match(/[ \u00a0\u202f.,]/g) || [];
  let value;
  if (groups.length > 1 && groups[groups.length - 1].length !== 3 && /[.,]/.test(seps[seps.length - 1])) {
    value = Number(`${groups.slice(0, -1).join('')}.${groups[groups.length - 1]}`);
  } else value = Number(groups.join(''));
  const suffix = (m[3] || '').trim();
  const mult = { k: 1e3, K: 1e3, M: 1e6, Md: 1e9, Mds: 1e9, B: 1e9, bn: 1e9 }[suffix] || 1;
  value *= mult;
  return m[1] ? -value : value;
}

export function since(t, a, d) {
  return clamp((t - (Number(a) || 0)) / d);
}

function shownStyle(t, at, u) {
  const o = since(t, at, 0.45);
  return { opacity: o, transform: `translateY(${(1 - o) * 24 * u}px)` };
}

function alpha(hex, byteHex) {
  const v = isHex(hex) ? hex.trim() : '#3B82F6';
  return `${v}${byteHex}`;
}

function sortedSteps(record) {
  return (Array.isArray(record.steps) ? record.steps : []).filter((s) => s && typeof s === 'object').slice().sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0));
}

function stepValue(record, steps, t, member) {
  let v = record[member];
  for (const s of steps) if ((Number(s.at) || 0) <= t && s[member] !== undefined) v = s[member];
  return v;
}

export function progressAt(record, t) {
  const pr = record.progress || {};
  const keys = [];
  if (Number.isFinite(Number(pr.to))) keys.push({ at: Number(pr.at) || 0, to: Number(pr.to) });
  for (const s of sortedSteps(record)) if (Number.isFinite(Number(s.progress))) keys.push({ at: Number(s.at) || 0, to: Number(s.progress) });
  keys.sort((a, b) => a.at - b.at);
  let v = Number.isFinite(Number(pr.from)) ? Number(pr.from) : 0;
  for (const k of keys) {
    if (t < k.at) break;
    v += (k.to - v) * outQuad(since(t, k.at, 0.9));
  }
  return clamp(v, 0, 100);
}

export function currentStatus(record, t) {
  let status = null;
  for (const s of sortedSteps(record)) if ((Number(s.at) || 0) <= t && s.status) status = s.status;
  if (status) return status;
  if (record.statusTo && t >= (Number(record.statusTo.at) || 0) && record.statusTo.status) return record.statusTo.status;
  return record.status || 'in_progress';
}

export function typedCount(text, at, t) {
  const chars = Array.from(String(text || ''));
  const dur = Math.min(1.8, chars.length / 22);
  const elapsed = t - (Number(at) || 0);
  if (elapsed <= 0) return 0;
  if (dur <= 0 || elapsed >= dur) return chars.length;
  return Math.floor((elapsed / dur) * chars.length);
}

function items(record) {
  return (Array.isArray(record.items) ? record.items : []).filter((i) => i && typeof i === 'object');
}

function str(v) {
  return v === null || v === undefined ? '' : String(v);
}

// --- bodies -----------------------------------------------------------------------------------

function progressBody(c) {
  const { record, t, u, muted } = c;
  const status = currentStatus(record, t);
  const color = STATUS_COLORS[status] || STATUS_COLORS.in_progress;
  const pct = progressAt(record, t);
  const note = str(stepValue(record, c.steps, t, 'note'));
  return [
    div({ height: 57 * u, borderRadius: 999, background: '#E5E7EB', overflow: 'hidden' }, div({ width: `${pct}%`, height: '100%', borderRadius: 999, background: color })),
    div({ display: 'flex', marginTop: 33 * u },
      div({ display: 'inline-flex', alignItems: 'center', gap: 14 * u, height: 57 * u, padding: `0 ${26 * u}px`, borderRadius: 999, background: alpha(color, '22'), color, fontSize: 48 * u, fontWeight: 700, whiteSpace: 'pre' },
        span({ width: 18 * u, height: 18 * u, borderRadius: '50%', background: color, flex: 'none' }), statusWord(status, record.lang))),
    note ? div({ marginTop: 24 * u, fontSize: 48 * u, lineHeight: `${60 * u}px`, color: muted }, note) : null,
  ];
}

function row(c, left, right, style = {}, rightStyle = {}) {
  return div({ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 24 * c.u, ...style },
    span({ minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }, left),
    span({ fontWeight: 800, whiteSpace: 'nowrap', ...rightStyle }, right));
}

function toneColor(c, tone) {
  return TONE_COLORS[tone] || c.accent;
}

function receiptBody(c) {
  const { record, t, u } = c;
  const total = record.total;
  const out = items(record).map((it) => row(c, str(it.label), str(it.value), { height: 124 * u, fontSize: 46 * u, ...shownStyle(t, it.at, u) }));
  if (total) {
    out.push(div({ borderTop: `${3 * u}px solid #E5E7EB`, ...shownStyle(t, total.at, u) },
      row(c, str(total.label) || totalWord(record.lang), str(total.value), { height: 133 * u, fontSize: 114.29 * u, fontWeight: 900 }, { color: toneColor(c, total.tone), fontWeight: 900 })));
  }
  return out;
}

function balanceBody(c) {
  const { record, t, u, muted } = c;
  let current = record.total ? str(record.total.value) : '';
  for (const it of items(record)) if ((Number(it.at) || 0) <= t && it.after !== undefined && it.after !== null) current = str(it.after);
  const note = str(stepValue(record, c.steps, t, 'note'));
  return [
    div({ height: 133 * u, display: 'flex', alignItems: 'center', fontSize: 114.29 * u, fontWeight: 900, fontVariantNumeric: 'tabular-nums', color: record.total ? toneColor(c, record.total.tone) : c.text, whiteSpace: 'nowrap' }, current),
    ...items(record).map((it) => {
      const v = str(it.value).trim();
      const color = v.startsWith('-') || v.startsWith('−') ? '#DC2626' : v.startsWith('+') ? '#16A34A' : c.text;
      return row(c, str(it.label), v, { height: 124 * u, fontSize: 46 * u, ...shownStyle(t, it.at, u) }, { color });
    }),
    note ? div({ marginTop: 20 * u, fontSize: 48 * u, lineHeight: `${60 * u}px`, color: muted }, note) : null,
  ];
}

function listBody(c) {
  const { record, t, u, muted } = c;
  return items(record).map((it) => {
    const label = str(it.label);
    const first = label.trim() ? upperIn(Array.from(label.trim())[0], record.lang) : '•';
    return div({ display: 'flex', alignItems: 'center', gap: 26 * u, height: (it.sub ? 167 : 124) * u, ...shownStyle(t, it.at, u) },
      div({ width: 74 * u, height: 74 * u, borderRadius: '50%', background: c.accent, color: '#FFFFFF', display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 47.62 * u, fontWeight: 800, flex: 'none' }, first),
      div({ flex: 1, minWidth: 0 },
        div({ fontSize: 57.14 * u, fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, label),
        it.sub ? div({ fontSize: 47.62 * u, color: muted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, str(it.sub)) : null),
      it.value !== undefined ? span({ fontSize: 57.14 * u, fontWeight: 800, whiteSpace: 'nowrap' }, str(it.value)) : null);
  });
}

function priceBody(c) {
  const { record, t, u, muted } = c;
  const total = record.total || {};
  const note = str(stepValue(record, c.steps, t, 'note'));
  return [div({ display: 'flex', alignItems: 'baseline', gap: 24 * u, height: 181 * u, ...shownStyle(t, total.at, u) },
    span({ fontSize: 180.95 * u, fontWeight: 900, lineHeight: 1, color: toneColor(c, total.tone), whiteSpace: 'nowrap' }, str(total.value)),
    // The note keeps to the row's one line: cut with an ellipsis rather than spilling below it.
    note ? span({ flex: '1 1 0', minWidth: 0, fontSize: 47.62 * u, color: muted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, note) : null)];
}

function quoteBody(c) {
  const { record, t, u, muted } = c;
  const quote = record.template === 'quote';
  const text = str(record.text);
  const [open, close] = quote ? quoteMarks(record.lang) : ['', ''];
  const hl = str(record.highlight);
  const at = hl ? text.indexOf(hl) : -1;
  const grow = outQuad(since(t, 0.6, 0.9));
  const content = at < 0 ? [text] : [
    text.slice(0, at),
    span({ backgroundImage: 'linear-gradient(#FDE047, #FDE047)', backgroundRepeat: 'no-repeat', backgroundSize: `${grow * 100}% 100%`, borderRadius: 8 * u, WebkitBoxDecorationBreak: 'clone', boxDecorationBreak: 'clone', padding: `0 ${4 * u}px` }, hl),
    text.slice(at + hl.length),
  ];
  return [
    div({ fontSize: 60 * u, lineHeight: `${81 * u}px`, fontStyle: quote && !NO_ITALIC.has(baseLang(record.lang)) ? 'italic' : 'normal', whiteSpace: 'pre-wrap' }, open, ...content, close),
    record.author ? div({ marginTop: 33 * u, fontSize: 48 * u, fontWeight: 700, color: muted }, `— ${str(record.author)}`) : null,
  ];
}

export function chartGeometry(values, S = 1000 - 2 * 43) {
  const n = values.length;
  const top = Math.max(0, ...values);
  const bottom = Math.min(0, ...values);
  const range = top - bottom || 1;
  const g = S / (2 * Math.max(1, n));
  const x = (i) => g + (i * (S - 2 * g)) / Math.max(1, n - 1);
  const y = (v) => 96 + (380 - 96 - 8) * (1 - (v - bottom) / range);
  const column = n > 1 ? (S - 2 * g) / (n - 1) : S;
  return { n, top, bottom, range, g, x, y, base: y(0), column, S };
}

function splitCubic(p0, p1, p2, p3, s) {
  const lerp = (a, b) => [a[0] + (b[0] - a[0]) * s, a[1] + (b[1] - a[1]) * s];
  const a = lerp(p0, p1);
  const b = lerp(p1, p2);
  const d = lerp(p2, p3);
  const e = lerp(a, b);
  const f = lerp(b, d);
  const k = lerp(e, f);
  return [p0, a, e, k];
}

function chartBody(c) {
  const { record, t, u, muted } = c;
  const list = items(record);
  const values = list.map((it) => readNumber(it.value) ?? 0);
  const G = chartGeometry(values);
  const grow = list.map((it) => outQuad(since(t, it.at, 0.7)));
  let current = -1;
  list.forEach((it, i) => { if ((Number(it.at) || 0) <= t) current = i; });
  const total = record.total;
  const showValue = record.showValue !== false;
  const note = str(stepValue(record, c.steps, t, 'note'));
  const svg = [];
  const fmt = (i) => str(list[i].value);
  if (record.chart === 'bars') {
    const bw = Math.min(120, 0.6 * G.column);
    list.forEach((it, i) => {
      const v = values[i];
      const yTop = G.base + (G.y(v) - G.base) * grow[i];
      const y0 = Math.min(yTop, G.base);
      const hh = Math.abs(yTop - G.base);
      svg.push(h('rect', { x: G.x(i) - bw / 2, y: y0, width: bw, height: Math.max(0.01, hh), rx: Math.min(16, bw / 2, hh / 2), fill: i === current ? c.accent : alpha(c.accent, '59') }));
      if (showValue) {
        svg.push(h('text', { x: G.x(i), y: v >= 0 ? yTop - 62 + 47.62 * 0.8 : yTop + 8 + 47.62 * 0.8, 'text-anchor': 'middle', 'font-size': 47.62, 'font-weight': 800, fill: i === current ? '#111111' : '#6B7280', opacity: grow[i] }, fmt(i)));
      }
    });
    svg.push(h('rect', { x: 0, y: 380 - 3, width: G.S, height: 3, fill: '#E5E7EB' }));
  } else if (list.length) {
    const pts = values.map((v, i) => [G.x(i), G.y(v)]);
    const P = (i) => pts[Math.max(0, Math.min(pts.length - 1, i))];
    const lo = 0.6 * 96;
    const hold = (p) => [p[0], Math.max(lo, Math.min(380, p[1]))];
    let d = `M ${pts[0][0]} ${pts[0][1]}`;
    let head = pts[0];
    let reached = grow[0] > 0 ? 0 : -1;
    for (let i = 0; i < pts.length - 1; i += 1) {
      const s = grow[i + 1];
      if (s <= 0) break;
      const c1 = hold([P(i)[0] + (P(i + 1)[0] - P(i - 1)[0]) / 6, P(i)[1] + (P(i + 1)[1] - P(i - 1)[1]) / 6]);
      const c2 = hold([P(i + 1)[0] - (P(i + 2)[0] - P(i)[0]) / 6, P(i + 1)[1] - (P(i + 2)[1] - P(i)[1]) / 6]);
      const seg = s >= 1 ? [P(i), c1, c2, P(i + 1)] : splitCubic(P(i), c1, c2, P(i + 1), s);
      d += ` C ${seg[1][0]} ${seg[1][1]} ${seg[2][0]} ${seg[2][1]} ${seg[3][0]} ${seg[3][1]}`;
      head = seg[3];
      if (s >= 1) reached = i + 1;
    }
    const gid = `card-area-${Math.round(hash01(values.length + values[0]) * 1e6)}`;
    svg.push(h('defs', null, h('linearGradient', { id: gid, x1: 0, y1: 0, x2: 0, y2: 1 }, h('stop', { offset: '0', 'stop-color': c.accent, 'stop-opacity': 0.32 }), h('stop', { offset: '1', 'stop-color': c.accent, 'stop-opacity': 0 }))));
    for (const q of [0.25, 0.5, 0.75]) svg.push(h('rect', { x: 0, y: 96 + (380 - 96) * q - 1.5, width: G.S, height: 3, fill: '#F3F4F6' }));
    svg.push(h('rect', { x: 0, y: 380 - 3, width: G.S, height: 3, fill: '#E5E7EB' }));
    svg.push(h('path', { d: `${d} L ${head[0]} 380 L ${pts[0][0]} 380 Z`, fill: `url(#${gid})` }));
    svg.push(h('path', { d, fill: 'none', stroke: c.accent, 'stroke-width': 12, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }));
    for (let i = 0; i <= reached; i += 1) {
      if (pts[i] === head || (i === reached && head === pts[i])) continue;
      if (Math.abs(pts[i][0] - head[0]) < 0.01 && Math.abs(pts[i][1] - head[1]) < 0.01) continue;
      svg.push(h('circle', { cx: pts[i][0], cy: pts[i][1], r: 11, fill: '#FFFFFF', stroke: c.accent, 'stroke-width': 6 }));
    }
    svg.push(h('circle', { cx: head[0], cy: head[1], r: 18, fill: c.accent, stroke: '#FFFFFF', 'stroke-width': 6 }));
    if (showValue && reached >= 0) {
      const label = fmt(reached);
      const pw = Array.from(label).length * 47.62 * 0.6 + 44;
      let x0 = head[0] - pw / 2;
      if (head[0] > 0.8 * G.S) x0 = head[0] - pw;
      else if (head[0] < 0.2 * G.S) x0 = head[0];
      const py = head[1] - 34 - 64;
      svg.push(h('g', null, h('rect', { x: x0, y: py, width: pw, height: 64, rx: 22, fill: '#111111' }), h('text', { x: x0 + pw / 2, y: py + 47, 'text-anchor': 'middle', 'font-size': 47.62, 'font-weight': 800, fill: '#FFFFFF' }, label)));
    }
  }
  const fadeIn = record.chart === 'bars' ? 1 : since(t, list[0]?.at, 0.45);
  return [
    total ? div({ display: 'flex', alignItems: 'baseline', gap: 20 * u, height: 133 * u, ...shownStyle(t, total.at, u) },
      span({ fontSize: 114.29 * u, fontWeight: 900, color: toneColor(c, total.tone), whiteSpace: 'nowrap', lineHeight: 1 }, str(total.value)),
      total.label ? span({ fontSize: 47.62 * u, color: muted }, str(total.label)) : null) : null,
    div({ position: 'relative', width: G.S * u, height: 380 * u, opacity: fadeIn, direction: 'ltr' },
      h('svg', { width: G.S * u, height: 380 * u, viewBox: `0 0 ${G.S} 380`, style: `overflow: visible; font-family: ${c.font}` }, ...svg)),
    div({ position: 'relative', height: 48 * u, width: G.S * u, direction: 'ltr' },
      ...list.map((it, i) => absolute({ left: (G.x(i) - G.column / 2) * u, width: G.column * u, top: 0, textAlign: 'center', fontSize: 47.62 * u, lineHeight: `${48 * u}px`, color: '#6B7280', fontWeight: 700, whiteSpace: 'nowrap', overflow: 'hidden', opacity: since(t, it.at, 0.45) }, str(it.label)))),
    note ? div({ marginTop: 24 * u, fontSize: 48 * u, lineHeight: `${60 * u}px`, color: muted }, note) : null,
  ];
}

function dots(u) {
  return ['#FF5F57', '#FEBC2E', '#28C840'].map((color) => span({ width: 22 * u, height: 22 * u, borderRadius: '50%', background: color, flex: 'none' }));
}

function websiteBody(c) {
  const { record, t, u, muted, pad } = c;
  const title = str(stepValue(record, c.steps, t, 'title'));
  const note = str(stepValue(record, c.steps, t, 'note'));
  const clampLines = (n) => ({ display: '-webkit-box', WebkitLineClamp: String(n), WebkitBoxOrient: 'vertical', overflow: 'hidden' });
  const tiles = items(record).map((it) => {
    const hasAfter = it.after !== undefined && it.after !== null;
    const after = hasAfter && t >= (Number(it.at) || 0);
    let color = '#111111';
    if (after) {
      const a = readNumber(it.after);
      const b = readNumber(it.value);
      if (a !== null && b !== null) color = a < b ? '#DC2626' : a > b ? '#16A34A' : '#111111';
    }
    const pulse = after ? 1 + 0.12 * Math.sin(Math.PI * since(t, it.at, 0.45)) : 1;
    const style = hasAfter ? {} : shownStyle(t, it.at, u);
    return div({ flex: 1, minWidth: 0, height: 150 * u, boxSizing: 'border-box', borderRadius: 24 * u, padding: `${20 * u}px ${24 * u}px`, background: after ? alpha(color, '14') : '#F9FAFB', display: 'flex', flexDirection: 'column', justifyContent: 'center', ...style },
      div({ fontSize: 59.52 * u, fontWeight: 800, color: after ? color : c.text, transform: `scale(${pulse})`, transformOrigin: c.rtl ? 'right center' : 'left center', whiteSpace: 'nowrap' }, str(after ? it.after : it.value)),
      div({ fontSize: 47.62 * u, color: muted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, str(it.label)));
  });
  return [
    div({ margin: `${-pad}px ${-pad}px 0`, height: 105 * u, boxSizing: 'border-box', background: '#F3F4F6', borderBottom: `${3 * u}px solid #E5E7EB`, borderRadius: `${c.radius}px ${c.radius}px 0 0`, display: 'flex', alignItems: 'center', gap: 12 * u, padding: `0 ${34 * u}px`, direction: 'ltr' },
      ...dots(u),
      div({ flex: 1, marginLeft: 16 * u, height: 52 * u, borderRadius: 999, background: '#FFFFFF', display: 'flex', alignItems: 'center', gap: 12 * u, padding: `0 ${22 * u}px`, overflow: 'hidden' },
        record.url
          ? [h('svg', { width: 26 * u, height: 26 * u, viewBox: '0 0 26 26' }, h('rect', { x: 4, y: 11, width: 18, height: 13, rx: 3, fill: '#9CA3AF' }), h('path', { d: 'M 8 11 V 8 a 5 5 0 0 1 10 0 V 11', fill: 'none', stroke: '#9CA3AF', 'stroke-width': 3 })),
            span({ fontSize: 47.62 * u, color: muted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, str(record.url))]
          : div({ width: '45%', height: 16 * u, borderRadius: 999, background: '#E5E7EB' }))),
    div({ position: 'relative', marginTop: 33 * u, height: 200 * u, borderRadius: 28 * u, overflow: 'hidden', background: `linear-gradient(135deg, ${c.accent}, ${alpha(c.accent, '99')})` },
      absolute({ width: 260 * u, height: 260 * u, borderRadius: '50%', background: 'rgba(255,255,255,0.18)', right: -60 * u, top: -80 * u }),
      absolute({ width: 160 * u, height: 160 * u, borderRadius: '50%', background: 'rgba(255,255,255,0.14)', right: 180 * u, bottom: -70 * u }),
      absolute({ left: 40 * u, top: 62 * u, width: 240 * u, height: 22 * u, borderRadius: 999, background: 'rgba(255,255,255,0.55)' }),
      absolute({ left: 40 * u, top: 104 * u, width: 160 * u, height: 22 * u, borderRadius: 999, background: 'rgba(255,255,255,0.35)' })),
    title ? div({ marginTop: 28 * u, fontSize: 81 * u, lineHeight: `${76 * u}px`, fontWeight: 800, ...clampLines(2) }, title) : null,
    record.text ? div({ marginTop: 16 * u, fontSize: 52 * u, lineHeight: `${54 * u}px`, color: muted, ...clampLines(2) }, str(record.text)) : null,
    tiles.length ? div({ display: 'flex', gap: 20 * u, marginTop: 28 * u }, ...tiles) : null,
    note ? div({ marginTop: 24 * u, fontSize: 48 * u, lineHeight: `${60 * u}px`, color: muted }, note) : null,
  ];
}

function terminalBody(c) {
  const { record, t, u, pad } = c;
  const cmd = record.command || {};
  const chars = Array.from(str(cmd.text));
  const shown = chars.slice(0, typedCount(cmd.text, cmd.at, t)).join('');
  const list = items(record);
  const anyShown = list.some((it) => (Number(it.at) || 0) <= t);
  const title = str(stepValue(record, c.steps, t, 'title'));
  return [
    div({ position: 'relative', margin: `${-pad}px ${-pad}px 0`, height: 76 * u, background: TERMINAL.bar, borderRadius: `${c.radius}px ${c.radius}px 0 0`, display: 'flex', alignItems: 'center', gap: 12 * u, padding: `0 ${30 * u}px`, direction: 'ltr' },
      ...dots(u),
      absolute({ left: 160 * u, right: 160 * u, top: 0, bottom: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 32 * u, color: TERMINAL.muted, whiteSpace: 'nowrap', overflow: 'hidden' }, title)),
    div({ marginTop: 33 * u, fontSize: 38 * u, lineHeight: `${62 * u}px`, maxHeight: 3 * 62 * u, overflow: 'hidden', wordBreak: 'break-all', whiteSpace: 'pre-wrap', direction: 'ltr' },
      span({ color: TERMINAL.prompt, fontWeight: 700 }, '$ '), span({ color: TERMINAL.text }, shown),
      anyShown ? null : span({ display: 'inline-block', width: 22 * u, height: 42 * u, background: TERMINAL.text, verticalAlign: 'middle', marginLeft: 2 * u, opacity: Math.floor(t * 2) % 2 === 0 ? 1 : 0.25 })),
    ...list.map((it) => {
      const label = str(it.label);
      const color = /^[✓✔]/.test(label) ? TERMINAL.prompt : /^[✗✖×]/.test(label) ? TERMINAL.error : TERMINAL.text;
      return div({ display: 'flex', justifyContent: 'space-between', gap: 20 * u, fontSize: 38 * u, lineHeight: `${62 * u}px`, direction: 'ltr', opacity: (Number(it.at) || 0) <= t ? 1 : 0 },
        span({ color, whiteSpace: 'pre', overflow: 'hidden', textOverflow: 'ellipsis' }, label), span({ color: TERMINAL.muted, whiteSpace: 'nowrap' }, str(it.value)));
    }),
  ];
}

function bubbleIcon(size, color) {
  return h('svg', { width: size, height: size, viewBox: '0 0 24 24' }, h('path', { d: 'M 4 5 h 16 a 2 2 0 0 1 2 2 v 8 a 2 2 0 0 1 -2 2 h -9 l -5 4 v -4 h -2 a 2 2 0 0 1 -2 -2 v -8 a 2 2 0 0 1 2 -2 z', fill: color }));
}

function planeIcon(size, color, mirror) {
  return h('svg', { width: size, height: size, viewBox: '0 0 24 24', style: mirror ? 'transform: scaleX(-1)' : '' }, h('path', { d: 'M 2 21 L 23 12 L 2 3 L 2 10 L 17 12 L 2 14 Z', fill: color }));
}

function commentKeywordBody(c) {
  const { record, t, u, pad } = c;
  const cmd = record.command || {};
  const text = str(cmd.text);
  const chars = Array.from(text);
  const dur = Math.min(1.8, chars.length / 22);
  const at = Number(cmd.at) || 0;
  const postedAt = at + dur + 0.25;
  const posted = t >= postedAt;
  const typing = t >= at && !posted;
  const typed = posted ? '' : chars.slice(0, typedCount(text, at, t)).join('');
  const open = since(t, postedAt, 0.45);
  const placeholder = (avatar, w1, w2) => div({ display: 'flex', alignItems: 'center', gap: 24 * u, height: 118 * u },
    span({ width: 70 * u, height: 70 * u, borderRadius: '50%', background: avatar, flex: 'none' }),
    div({ flex: 1 }, div({ width: w1, height: 18 * u, borderRadius: 999, background: '#E5E7EB' }), div({ width: w2, height: 18 * u, borderRadius: 999, background: '#F3F4F6', marginTop: 14 * u })));
  const notify = record.notify;
  const nt = notify ? since(t, notify.at, 0.45) : 0;
  const nq = outQuad(nt);
  return [
    div({ height: 118 * u, overflow: 'hidden' },
      div({ display: 'flex', alignItems: 'center', gap: 24 * u, height: 118 * u, opacity: open, transform: `scaleY(${0.4 + 0.6 * open})`, transformOrigin: 'top' },
        span({ width: 70 * u, height: 70 * u, borderRadius: '50%', background: c.accent, flex: 'none' }),
        div({ flex: 1, minWidth: 0 }, div({ width: '30%', height: 18 * u, borderRadius: 999, background: '#E5E7EB' }),
          div({ fontSize: 57.14 * u, fontWeight: 800, marginTop: 8 * u, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, text)))),
    placeholder('#E5E7EB', '38%', '80%'),
    placeholder('#D1D5DB', '38%', '62%'),
    div({ marginTop: 33 * u, height: 104 * u, borderRadius: 999, boxSizing: 'border-box', border: `${4 * u}px solid ${typing ? c.accent : '#E5E7EB'}`, display: 'flex', alignItems: 'center', padding: `0 ${16 * u}px 0 ${36 * u}px`, gap: 16 * u },
      div({ flex: 1, minWidth: 0, fontSize: 57.14 * u, fontWeight: 600, whiteSpace: 'pre', overflow: 'hidden', display: 'flex', alignItems: 'center' },
        typed, posted ? null : span({ display: 'inline-block', width: 4 * u, height: 48 * u, background: c.text, marginLeft: 4 * u, opacity: typing || Math.floor(t * 2) % 2 === 0 ? 1 : 0 })),
      div({ width: 72 * u, height: 72 * u, borderRadius: '50%', flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center', background: typed && !posted ? c.accent : '#F3F4F6' },
        planeIcon(36 * u, typed && !posted ? '#FFFFFF' : '#9CA3AF', c.rtl))),
    notify && nt > 0 ? absolute({ left: pad / 2, right: pad / 2, top: -140 * u + (140 + 30) * u * nq, opacity: nt, background: '#111111', color: '#FFFFFF', borderRadius: 34 * u, padding: `${26 * u}px ${30 * u}px`, boxShadow: '0 12px 30px rgba(0,0,0,0.35)', display: 'flex', alignItems: 'center', gap: 22 * u, zIndex: 2 },
      div({ width: 76 * u, height: 76 * u, borderRadius: 22 * u, background: c.accent, flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center' }, bubbleIcon(44 * u, '#FFFFFF')),
      div({ fontSize: 40 * u, fontWeight: 700, display: '-webkit-box', WebkitLineClamp: '2', WebkitBoxOrient: 'vertical', overflow: 'hidden' }, str(notify.text))) : null,
  ];
}

// Odometer parts of a counter text at time t: either the plain text or digit windows.
export function counterState(text, at, t) {
  const s = str(text);
  const m = s.match(/\d+(?:[ \u00a0\u202f.,]\d+)*/);
  const end = Number(at) || 0;
  if (!m) return { plain: s };
  if (t >= end) return { plain: s };
  const numText = m[0];
  const groups = numText.split(/[ \u00a0\u202f.,]/);
  const seps = numText.match(/[ \u00a0\u202f.,]/g) || [];
  const decimal = groups.length > 1 && groups[groups.length - 1].length !== 3 && /[.,]/.test(seps[seps.length - 1]);
  const intDigits = (decimal ? groups.slice(0, -1) : groups).join('').length;
  const N = Number(decimal ? `${groups.slice(0, -1).join('')}.${groups[groups.length - 1]}` : groups.join(''));
  const start = Math.max(0.3, end - 1.3);
  const g = clamp((t - start) / Math.max(1e-6, end - start));
  const value = N * (1 - Math.pow(1 - g, 3));
  const parts = [];
  let digitIndex = 0;
  const lowest = decimal ? -groups[groups.length - 1].length : 0;
  for (const ch of Array.from(numText)) {
    if (!/\d/.test(ch)) { parts.push({ sep: ch }); continue; }
    const p = intDigits - 1 - digitIndex;
    digitIndex += 1;
    const scaled = value / Math.pow(10, p);
    let pos;
    if (p === lowest) pos = scaled % 10;
    else {
      const whole = Math.floor(scaled) % 10;
      const below = (value / Math.pow(10, p - 1)) % 10;
      pos = below > 9 ? whole + (below - 9) : whole;
    }
    const fade = p > 0 && value < Math.pow(10, p) ? clamp((scaled - 0.6) / 0.4) : 1;
    parts.push({ digit: Number(ch), pos, fade, place: p });
  }
  return { prefix: s.slice(0, m.index), suffix: s.slice(m.index + numText.length), parts, value };
}

function counterBody(c) {
  const { record, t, u, muted } = c;
  const total = record.total || {};
  const color = TONE_COLORS[total.tone] || c.accent;
  const state = counterState(total.value, total.at, t);
  const note = str(stepValue(record, c.steps, t, 'note'));
  // the row keeps to the card's inner width: a long text is set smaller rather than cut
  const inner = 1000 - 2 * (c.pad / u);
  const wide = estimateTextWidth(str(total.value), '', 800, 150);
  const k = wide > inner ? inner / wide : 1;
  const text = { fontSize: 150 * u * k, fontWeight: 800, lineHeight: 1, fontVariantNumeric: 'tabular-nums', color, whiteSpace: 'pre' };
  let number;
  if (state.plain !== undefined) number = span(text, state.plain);
  else {
    number = div({ display: 'flex', alignItems: 'center', ...text },
      state.prefix ? span(null, state.prefix) : null,
      ...state.parts.map((p) => (p.sep !== undefined
        ? span({ display: 'inline-block', width: /\s/.test(p.sep) ? 150 * u * k * 0.27 / 2 : undefined }, /\s/.test(p.sep) ? '' : p.sep)
        : div({ position: 'relative', height: 150 * u * k, overflow: 'hidden', opacity: p.fade, display: 'inline-block' },
          span({ visibility: 'hidden' }, String(p.digit)),
          absolute({ left: '50%', top: 0, width: '2em', marginLeft: '-1em', textAlign: 'center', transform: `translateY(${-p.pos * 150 * u * k}px)` }, ...[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0].map((d) => div({ height: 150 * u * k, lineHeight: `${150 * u * k}px` }, String(d))))))),
      state.suffix ? span(null, state.suffix) : null);
  }
  return [
    div({ height: 210 * u, display: 'flex', alignItems: 'center', direction: 'ltr' }, number),
    total.label ? div({ fontSize: 44 * u, color: muted, fontWeight: 700 }, str(total.label)) : null,
    note ? div({ marginTop: 20 * u, fontSize: 48 * u, lineHeight: `${60 * u}px`, color: muted }, note) : null,
  ];
}

function emptyBody(c) {
  const { record, t, u, muted } = c;
  return [div({ height: 260 * u, boxSizing: 'border-box', border: `${5 * u}px dashed #D1D5DB`, borderRadius: 30 * u, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 47.62 * u, color: muted, fontWeight: 700, textAlign: 'center', padding: `0 ${40 * u}px` }, str(stepValue(record, c.steps, t, 'title')))];
}

const BODIES = {
  progress: progressBody, receipt: receiptBody, balance: balanceBody, list: listBody, price: priceBody, quote: quoteBody,
  comment: quoteBody, chart: chartBody, website: websiteBody, terminal: terminalBody, comment_keyword: commentKeywordBody,
  counter: counterBody, empty: emptyBody,
};
export const CARD_TEMPLATES = Object.keys(BODIES);

function actionsOf(record, steps) {
  const list = [];
  if (record.action && record.action.label !== undefined) list.push(record.action);
  for (const s of steps) if (s.action && s.action.label !== undefined) list.push({ at: s.action.at ?? s.at, label: s.action.label });
  return list.sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0));
}

function pointer(size, fill, edge) {
  return h('svg', { width: size, height: size, viewBox: '0 0 24 24', style: 'filter: drop-shadow(0 2px 3px rgba(0,0,0,0.35)); overflow: visible' },
    h('path', { d: 'M 3 2 L 3 20 L 8 15.5 L 11.5 22.5 L 14.5 21 L 11 14 L 18 14 Z', fill, stroke: edge, 'stroke-width': 1.6, 'stroke-linejoin': 'round' }));
}

function actionRow(c) {
  const { record, t, u } = c;
  const list = actionsOf(record, c.steps);
  if (!list.length) return null;
  let cur = list[0];
  for (const a of list) if (t >= (Number(a.at) || 0) - 0.5) cur = a;
  const at = Number(cur.at) || 0;
  const pressed = t >= at && t < at + 0.2;
  const arrive = outQuad(since(t, at - 0.5, 0.5));
  const pointerOn = t >= at - 0.5;
  const ring = since(t, at, 0.35);
  const px = 96 + (80 - 96) * arrive;
  const py = 95 + (40 - 95) * arrive;
  return div({ position: 'relative', marginTop: 33 * u, height: 133 * u },
    div({ height: 133 * u, borderRadius: 28 * u, background: c.accent, color: '#FFFFFF', display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 57.14 * u, fontWeight: 800, transform: pressed ? 'scale(0.95)' : 'none', filter: pressed ? 'brightness(0.85)' : 'none', whiteSpace: 'nowrap' }, str(cur.label)),
    pointerOn ? absolute({ left: `${px}%`, top: `${py}%`, width: 64 * u, height: 64 * u, zIndex: 3 },
      t >= at && ring < 1 ? absolute({ left: -40 * u * ring, top: -40 * u * ring, width: 80 * u * ring, height: 80 * u * ring, borderRadius: '50%', boxSizing: 'border-box', border: `${5 * u}px solid rgba(255,255,255,${1 - ring})` }) : null,
      pointer(64 * u, '#000000', '#FFFFFF')) : null);
}

function cardBox(c, body) {
  const { record, u } = c;
  const noTitle = ['empty', 'website', 'terminal'].includes(record.template);
  const title = str(stepValue(record, c.steps, c.t, 'title'));
  const showPct = record.template === 'progress' && record.progress && record.showValue !== false;
  return div(
    { position: 'relative', width: '100%', boxSizing: 'border-box', background: c.background, color: c.text, borderRadius: c.radius, padding: c.pad, boxShadow: c.shadow, fontFamily: c.font, direction: c.rtl ? 'rtl' : 'ltr', textAlign: 'start' },
    noTitle ? null : div({ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 20 * u, height: 124 * u, marginBottom: 33 * u },
      span({ fontSize: 76 * u, fontWeight: 800, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, title),
      showPct ? span({ fontSize: 57.14 * u, fontWeight: 800, color: c.muted, whiteSpace: 'nowrap' }, `${Math.round(progressAt(record, c.t))} %`) : null),
    ...(body || []),
    actionRow(c),
  );
}

function dissolveLayer(c, card, width, height) {
  const { record, t } = c;
  const dis = record.dissolve;
  const p = since(t, dis.at, Math.max(0.01, Number(dis.duration) || 1));
  const image = record.dissolveImage;
  const rows = image ? 12 : 10;
  const cols = image ? 18 : 16;
  const tw = width / cols;
  const th = height / rows;
  const intact = [];
  const moving = [];
  for (let r = 0; r < rows; r += 1) {
    for (let col = 0; col < cols; col += 1) {
      const i = r * cols + col;
      const wait = (col / cols) * 0.45 + hash01(i) * 0.2;
      const hh = clamp((p - wait) / 0.4);
      if (hh <= 0) intact.push([r, col]);
      else if (hh < 1) moving.push([r, col, i, hh]);
    }
  }
  const u = c.u;
  const content = (style) => (image
    ? absolute({ left: 0, top: 0, width, height, backgroundImage: `url(${JSON.stringify(String(image))})`, backgroundSize: '100% 100%', ...style })
    : absolute({ left: 0, top: 0, width, ...style }, card));
  const mask = `url("data:image/svg+xml;utf8,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">${intact.map(([r, col]) => `<rect x="${(col * tw).toFixed(2)}" y="${(r * th).toFixed(2)}" width="${(tw * 1.02).toFixed(2)}" height="${(th * 1.02).toFixed(2)}"/>`).join('')}</svg>`)}")`;
  return div({ position: 'relative', width, height },
    intact.length ? content({ WebkitMaskImage: mask, maskImage: mask, WebkitMaskSize: '100% 100%', maskSize: '100% 100%' }) : null,
    ...moving.map(([r, col, i, hv]) => {
      const b = hv * hv;
      const dx = b * (180 + 320 * hash01(i + 1)) * u;
      const dy = -b * (120 + 380 * hash01(i + 2)) * u;
      const rot = b * (hash01(i + 3) - 0.5) * 220;
      return absolute({ left: 0, top: 0, width, height, clipPath: `inset(${r * th}px ${width - (col + 1) * tw}px ${height - (r + 1) * th}px ${col * tw}px)`, transformOrigin: `${(col + 0.5) * tw}px ${(r + 0.5) * th}px`, transform: `translate(${dx}px, ${dy}px) rotate(${rot}deg) scale(${1 - 0.6 * b})`, opacity: 1 - hv }, content({}));
    }));
}

export function cardContext(record, frame, fps, width) {
  const design = record.design || {};
  const u = width / 1000;
  const terminal = record.template === 'terminal';
  const accent = isHex(record.accent) ? record.accent : '#3B82F6';
  return {
    record, u, t: frame / fps, frame, fps, accent, steps: sortedSteps(record), rtl: isRtlLang(record.lang) && !terminal,
    text: design.text || (terminal ? TERMINAL.text : '#111827'),
    muted: design.muted || (terminal ? TERMINAL.muted : '#6B7280'),
    background: design.background || (terminal ? TERMINAL.background : '#FFFFFF'),
    radius: (Number.isFinite(Number(design.radiusPx)) && design.radiusPx !== null ? (Number(design.radiusPx) * 1000) / 840 : 38) * u,
    pad: (Number.isFinite(Number(design.paddingPx)) && design.paddingPx !== null ? (Number(design.paddingPx) * 1000) / 840 : 43) * u,
    shadow: design.shadow || `0 ${18 * u}px ${54 * u}px rgba(0,0,0,0.28)`,
    font: terminal ? MONO : record.font?.family ? `'${String(record.font.family).replace(/'/g, '')}', ${FALLBACK}` : FALLBACK,
  };
}

export function CardGraphic({ record = {}, frame = 0, fps = 30, width = 1080, height = 1920 }) {
  const c = cardContext(record, frame, fps, width);
  const body = (BODIES[record.template] || emptyBody)(c);
  const s = spring({ frame, fps, config: { damping: 13, stiffness: 160, mass: 1 } });
  const transform = record.enter === 'pop' ? `scale(${0.6 + 0.4 * s})` : `translateY(${-120 * (1 - s) * c.u}px)`;
  const card = cardBox(c, body);
  const dissolving = record.dissolve && c.t >= (Number(record.dissolve.at) || 0);
  // the tiles of a dissolve cover the card itself, measured once it is laid out
  const ref = useRef(null);
  const [cardHeight, setCardHeight] = useState(0);
  useLayoutEffect(() => {
    const hgt = ref.current ? ref.current.offsetHeight : 0;
    if (hgt > 0 && Math.abs(hgt - cardHeight) > 1) setCardHeight(hgt);
  });
  const measured = h('div', { ref, style: css({ position: 'relative', width, visibility: dissolving ? 'hidden' : 'visible' }) }, card);
  return h(
    'div',
    { 'data-card': String(record.template ?? ''), style: css({ position: 'relative', width, height, overflow: 'visible', boxSizing: 'border-box' }) },
    div({ position: 'relative', width, transformOrigin: 'top center', transform, opacity: Math.min(1, 1.5 * s) },
      measured,
      dissolving ? absolute({ left: 0, top: 0 }, dissolveLayer(c, card, width, Math.min(height, cardHeight || height))) : null),
  );
}

// --- step bar ---------------------------------------------------------------------------------

// Text on a light accent (gold, mint…) reads better dark.
function onColor(hex) {
  const n = parseInt((isHex(hex) ? hex : '#000000').slice(1), 16);
  const lum = (0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255)) / 255;
  return lum > 0.62 ? '#111111' : '#FFFFFF';
}

function firstUpper(label, lang, fallback) {
  const s = str(label).trim();
  return s ? upperIn(Array.from(s)[0], lang) : String(fallback);
}

export function StepBarGraphic({ record = {}, frame = 0, fps = 30, width = 1080, height = 148, size }) {
  const W = Number(size?.width) || width;
  const H = Number(size?.height) || height;
  const t = frame / fps;
  const steps = (Array.isArray(record.steps) ? record.steps : []).filter((s) => s && typeof s === 'object');
  const params = { height: 148, icon: 72, number: 48, label: 44, segments: 5, ...(record.params || {}) };
  const accent = isHex(record.accent) ? record.accent : '#8052FF';
  const rtl = Boolean(record.rtl) || isRtlLang(record.lang);
  let current = -1;
  steps.forEach((s, i) => { if ((Number(s.at) || 0) <= t) current = i; });
  const sp = spring({ frame, fps, config: { damping: 14, stiffness: 170, mass: 1 } });
  const fontFamily = record.font?.family ? `'${String(record.font.family).replace(/'/g, '')}', ${FALLBACK}` : FALLBACK;
  const weight = Number(record.font?.weight) || 800;
  const label = current >= 0 ? str(steps[current].label) : '';
  if (record.variant === 'segments') {
    const k = Math.max(1, Math.min(5, Number(params.segments) || steps.length || 1));
    const segH = Number(params.height) || 148;
    return div({ position: 'relative', width: W, height: H, fontFamily, opacity: Math.min(1, 1.4 * sp), transform: `translateY(${-segH / 2 * (1 - sp)}px)`, direction: rtl ? 'rtl' : 'ltr' },
      h('div', { 'data-segments': String(k), style: css({ display: 'flex', gap: 0.008 * W, height: segH }) },
        ...Array.from({ length: k }, (_, i) => div({ flex: 1, height: '100%', borderRadius: 999, background: i <= current ? accent : 'rgba(255,255,255,0.25)', boxShadow: i <= current ? `0 0 ${Math.max(6, segH)}px ${accent}66` : 'none' }))),
      label ? div({ marginTop: 14, fontSize: Number(params.label) || 44, fontWeight: weight, color: '#FFFFFF', textShadow: '0 2px 8px rgba(0,0,0,0.55)', whiteSpace: 'nowrap', textAlign: 'start' }, label) : null);
  }
  const p = H / 148;
  const num = Math.round(48 * p);
  const lab = Math.round(44 * p);
  const disc = Math.round(72 * p);
  const b = current >= 0 ? since(t, steps[current].at, 0.35) : 0;
  const v = 1 + 0.25 * Math.sin(Math.PI * b);
  const pill = { height: H, borderRadius: 999, background: 'rgba(17, 17, 17, 0.86)', color: '#FFFFFF', boxShadow: '0 6px 18px rgba(0,0,0,0.25)', display: 'flex', alignItems: 'center', gap: 0.18 * H, padding: `0 ${0.32 * H}px`, boxSizing: 'border-box', flex: 'none' };
  const ring = Math.max(2, Math.round(0.06 * H));
  const discs = steps.map((s, i) => {
    const isCur = i === current;
    const passed = i < current;
    const letter = firstUpper(s.label, record.lang, i + 1);
    // a missing picture gives way to the letter
    const icon = s.icon
      ? [h('img', { src: `emoji/${encodeURIComponent(String(s.icon))}`, alt: '', onError: (e) => { const img = e.currentTarget; img.style.display = 'none'; if (img.nextSibling) img.nextSibling.style.display = 'inline'; }, style: css({ width: '68%', height: '68%', objectFit: 'contain', filter: !isCur && !passed ? 'grayscale(1)' : 'none' }) }),
        span({ display: 'none' }, letter)]
      : null;
    return div({ width: disc, height: disc, borderRadius: '50%', flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center', boxSizing: 'border-box', fontSize: disc / 2, fontWeight: 800,
      color: isCur ? onColor(accent) : '#FFFFFF', background: isCur ? accent : passed ? 'rgba(255,255,255,0.22)' : 'rgba(255,255,255,0.08)', border: isCur ? `${ring}px solid #FFFFFF` : 'none', opacity: !isCur && !passed ? 0.4 : 1, transform: isCur ? `scale(${v})` : 'none' },
    icon || letter);
  });
  const k = Math.max(1, current + 1);
  return div({ position: 'relative', width: W, height: H, fontFamily, opacity: Math.min(1, 1.4 * sp), transform: `translateY(${-H / 2 * (1 - sp)}px)` },
    div({ display: 'flex', justifyContent: 'space-between', alignItems: 'center', height: H, padding: `0 ${0.045 * W}px`, boxSizing: 'border-box', flexDirection: rtl ? 'row-reverse' : 'row' },
      div({ ...pill, maxWidth: '52%', direction: rtl ? 'rtl' : 'ltr' },
        span({ color: accent, fontWeight: 800, fontSize: num, transform: `scale(${v})`, display: 'inline-block', whiteSpace: 'pre', flex: 'none' }, `${k}/${steps.length}`),
        span({ fontSize: lab, fontWeight: weight, opacity: b, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }, label)),
      div({ ...pill, gap: 0.14 * H, flexDirection: rtl ? 'row-reverse' : 'row' }, ...discs)));
}

// --- pill titles ------------------------------------------------------------------------------

const TONES = {
  plain: ['#FFFFFF', '#FFFFFF', '#111111'],
  neutral: ['#FFD60A', '#FACC15', '#111111'],
  positive: ['#4ADE80', '#15803D', '#FFFFFF'],
  negative: ['#F87171', '#DC2626', '#FFFFFF'],
};

const OPENERS = /^[([{«“‘„‚「『【〈《（［｛"']+$/u;

// Words of a typewriter title: blanks, or the word segmenter for a no-space script.
export function titleWords(text, lang) {
  const s = str(text).trim();
  if (!s) return { words: [], joiner: ' ' };
  if (!isNoSpaceLang(lang) || typeof Intl.Segmenter !== 'function') return { words: s.split(/\s+/), joiner: ' ' };
  const seg = new Intl.Segmenter(baseLang(lang), { granularity: 'word' });
  const words = [];
  let pending = '';
  for (const part of seg.segment(s)) {
    if (part.isWordLike) {
      words.push(pending + part.segment);
      pending = '';
    } else if (!words.length || OPENERS.test(part.segment.trim())) pending += part.segment.trim();
    else words[words.length - 1] += part.segment.trim();
  }
  if (pending) {
    if (words.length) words[words.length - 1] += pending;
    else words.push(pending);
  }
  return { words, joiner: '' };
}

export function typewriterShown(title, t, totalFrames, fps) {
  const { words, joiner } = titleWords(title.text ?? (Array.isArray(title.lines) ? title.lines.join(' ') : ''), title.lang);
  if (!words.length) return '';
  const each = Math.min(1.2, 0.6 * (totalFrames / fps)) / words.length;
  const n = Math.min(words.length, 1 + Math.floor(t / Math.max(1e-6, each)));
  return words.slice(0, n).join(joiner);
}

export function TitleGraphic({ title = {}, frame = 0, fps = 30, width = 1080, height = 400, totalFrames = 120 }) {
  const t = frame / fps;
  const tone = TONES[title.tone] || TONES.plain;
  const pillOn = title.band !== false && title.variant !== 'plain';
  const size = Number(title.fontSize) || 72;
  const lh = Number(title.lineHeight) || (pillOn ? 1.14 : 1.08);
  const fam = title.fontFamily || title.font?.family || 'Archivo Black';
  const weight = Number(title.fontWeight) || Number(title.font?.weight) || 800;
  const rtl = isRtlLang(title.lang);
  let lineList = Array.isArray(title.lines) && title.lines.length ? title.lines.map(str) : [str(title.text)];
  if (title.animation === 'typewriter') lineList = [typewriterShown(title, t, totalFrames, fps)];
  let transform = 'none';
  let opacity = 1;
  if (title.animation === 'pop') transform = `scale(${0.3 + 0.7 * spring({ frame, fps, config: { damping: 11, stiffness: 170, mass: 1 } })})`;
  else if (title.animation === 'slide') transform = `translateX(${-width * (1 - spring({ frame, fps, config: { damping: 16, stiffness: 100, mass: 1 } }))}px)`;
  else if (title.animation === 'fade') opacity = clamp(t / 0.25);
  const textStyle = { fontFamily: family(fam), fontWeight: weight, fontSize: size, lineHeight: lh, letterSpacing: title.trackingEm ? `${Number(title.trackingEm)}em` : undefined, textAlign: 'center', whiteSpace: 'pre', direction: rtl ? 'rtl' : 'ltr' };
  let block;
  if (!pillOn) {
    const x = Number.isFinite(Number(title.outlinePx)) && title.outlinePx !== null ? Number(title.outlinePx) : Math.max(2, Math.round(0.078 * size));
    const shadows = [];
    for (const dx of [-x, 0, x]) for (const dy of [-x, 0, x]) if (dx || dy) shadows.push(`${dx}px ${dy}px 0 #000`);
    shadows.push(`0 ${x}px ${2 * x}px rgba(0,0,0,0.5)`);
    block = div({ ...textStyle, color: tone[0], maxWidth: 880, textShadow: shadows.join(', ') }, ...lineList.map((l) => div(null, l)));
  } else {
    const cap = { height: 104, radius: 52, paddingX: 28, paddingY: 16, maxWidth: 820, ...(title.capsule || {}) };
    const kicker = title.variant === 'kicker';
    block = div({ ...textStyle, minHeight: cap.height, maxWidth: cap.maxWidth, overflow: 'hidden', boxSizing: 'border-box', borderRadius: cap.radius, padding: `${cap.paddingY}px ${cap.paddingX}px`, background: kicker ? '#FACC15' : tone[1], color: kicker ? '#111111' : tone[2], boxShadow: '0 12px 36px rgba(0, 0, 0, 0.28)', display: 'flex', flexDirection: 'column', justifyContent: 'center' }, ...lineList.map((l) => div(null, l)));
  }
  const srcPx = Number(title.sourcePx) || 40;
  const glow = Math.max(2, Math.round(0.12 * srcPx));
  return h('div', { 'data-title': title.animation || 'none', style: css({ position: 'relative', width, height, display: 'flex', flexDirection: 'column', alignItems: 'center' }) },
    div({ opacity, transform, transformOrigin: 'top center', display: 'flex', flexDirection: 'column', alignItems: 'center' }, block),
    title.source ? div({ marginTop: Math.round(0.4 * srcPx), fontFamily: family(fam), fontWeight: 500, fontSize: srcPx, lineHeight: 1.25, color: '#FFFFFF', textAlign: 'center', maxWidth: 820, opacity: clamp((t - 0.2) / 0.25), textShadow: `0 0 ${glow}px #000, 0 0 ${glow}px #000, 0 2px ${Math.round(0.3 * srcPx)}px rgba(0,0,0,0.7)` }, str(title.source)) : null);
}

export { outQuad };
