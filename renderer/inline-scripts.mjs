// Writes chosen classic scripts into the page that loads them, so the page runs them as it parses
// instead of asking for each file, and adds each one's hash to the script-src of the page's own
// content policy (the served policy header gets the same hashes from the embedder).
import { createHash } from 'node:crypto';

export function scriptHash(text) {
  return "'sha256-" + createHash('sha256').update(text, 'utf8').digest('base64') + "'";
}

// html: the page; scripts: { 'bridge.js': text }. Answers { html, hashes }; throws when a script
// is not loaded by the page, cannot sit inside a script element, or the page has no policy.
export function inlineScripts(html, scripts) {
  const hashes = [];
  for (const [name, text] of Object.entries(scripts)) {
    // Text the HTML parser would end early, or change before the hash is taken.
    if (/<\/script|<!--|\r/i.test(text)) throw new Error(name + ' cannot be written inside the page');
    const tag = '<script src="' + name + '"></script>';
    const at = html.indexOf(tag);
    if (at < 0 || html.indexOf(tag, at + 1) >= 0) throw new Error('the page does not load ' + name + ' once');
    html = html.slice(0, at) + '<script data-src="' + name + '">' + text + '</script>' + html.slice(at + tag.length);
    hashes.push(scriptHash(text));
  }
  const meta = /(<meta http-equiv="Content-Security-Policy" content=")([^"]*)(")/;
  const found = meta.exec(html);
  if (!found || !/(^|; )script-src /.test(found[2])) throw new Error('the page has no script policy');
  if (/'unsafe-inline'/.test(found[2].split('; ').find((d) => d.startsWith('script-src ')))) {
    throw new Error('the page allows every inline script');
  }
  const policy = found[2]
    .split('; ')
    .map((d) => (d.startsWith('script-src ') && hashes.length ? d + ' ' + hashes.join(' ') : d))
    .join('; ');
  html = html.slice(0, found.index) + found[1] + policy + found[3] + html.slice(found.index + found[0].length);
  return { html, hashes };
}
