// The dev command's browser (scripts/run-dev.sh puts dev/bin/headless, whose xdg-open runs this,
// first on PATH; nothing else does, and no build ships it). On a machine without a desktop nobody
// can sign in, yet the stand-in's sign-in page only sends the browser back to the application's
// loopback callback: this fetches it and follows that one redirect, as a browser would.
//
//   ZENTORIA_DEV_GATEWAY  the stand-in's base address (http://127.0.0.1:PORT); only its sign-in
//                         page is browsed
//   ZENTORIA_DEV_DESKTOP  "1": a desktop is there; its own xdg-open is tried first
//
// Any other address is refused (exit 3, as xdg-open without a browser), so the application goes
// on to its next launcher and, in the end, its copy-link panel.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SIGN_IN = '/desktop/connexion';
const own = path.join(path.dirname(fs.realpathSync(fileURLToPath(import.meta.url))), 'headless');

function real(dir) {
  try {
    return fs.realpathSync(dir);
  } catch {
    return dir;
  }
}

function refuse(why) {
  process.stderr.write(`dev-open: ${why}\n`);
  process.exit(3);
}

function parse(text, base) {
  try {
    return new URL(text, base);
  } catch {
    return null;
  }
}

function loopback(u) {
  return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
}

// The desktop's own xdg-open, found on PATH past this one.
function desktopOpener() {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!dir || real(dir) === own) continue;
    const file = path.join(dir, 'xdg-open');
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {}
  }
  return null;
}

async function main() {
  const text = process.argv[2] || '';
  if (process.env.ZENTORIA_DEV_DESKTOP === '1') {
    const opener = desktopOpener();
    if (opener && spawnSync(opener, [text], { stdio: 'inherit' }).status === 0) return;
  }
  const url = parse(text);
  const base = parse(process.env.ZENTORIA_DEV_GATEWAY || '');
  if (!url || !base || url.origin !== base.origin || url.pathname !== SIGN_IN) {
    refuse('no desktop browser here; only the stand-in sign-in page opens by itself');
  }
  let res;
  try {
    res = await fetch(url, { redirect: 'manual' });
  } catch (err) {
    refuse(`the stand-in did not answer (${err.cause?.code || err.message})`);
  }
  await res.arrayBuffer();
  const location = res.status >= 300 && res.status < 400 && res.headers.get('location');
  const next = location ? parse(location, url) : null;
  // A page that never sends back is what a user who does not finish sees.
  if (!next) return;
  if (!loopback(next)) refuse('the sign-in page sent the browser off this machine');
  try {
    await (await fetch(next, { redirect: 'manual' })).arrayBuffer();
  } catch (err) {
    refuse(`the application's callback did not answer (${err.cause?.code || err.message})`);
  }
}

main();
