// The width estimate of a text when no metrics table measures its family.
const NARROW = new Set([...'iIljtf.,;:\'’!|']);
export function estimateTextWidth(text, family = '', weight = 700, size = 1, tracking = 0) {
  const chars = [...String(text)];
  let em = 0;
  for (const c of chars) {
    const code = c.codePointAt(0);
    if (/\s/u.test(c)) em += 0.27;
    else if (c >= '0' && c <= '9') em += 0.62;
    else if ((c >= 'A' && c <= 'Z') || (code >= 0xc0 && code <= 0xde && code !== 0xd7)) em += 0.68;
    else if (NARROW.has(c)) em += 0.3;
    else if (code >= 0x600 && code <= 0x6ff) em += 0.52;
    else if ((code >= 0x4e00 && code <= 0x9fff) || (code >= 0x3040 && code <= 0x30ff) || (code >= 0xac00 && code <= 0xd7af) || (code >= 0x3400 && code <= 0x4dbf)) em += 1;
    else em += 0.55;
  }
  let w = em * size + tracking * size * Math.max(0, chars.length - 1);
  const f = String(family);
  w *= /Archivo|Poppins/.test(f) ? 1.06 : /Anton/.test(f) ? 0.92 : 1;
  w *= 1.02;
  if (weight >= 800) w *= 1.01;
  return w;
}

