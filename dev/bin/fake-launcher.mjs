// Stand-in for xdg-open, gio and gdbus in tests, started through the shell scripts beside it
// (argv: program name, then the launcher's own arguments).
//
//   FAKE_LAUNCHER_LOG   file that gets one JSON line per run: {program, args, env}
//                       and, after a browse, {program, browsed, status, url, body}
//   FAKE_<P>_MODE       P = XDG_OPEN, GIO or GDBUS:
//                         ok (default)  exit 0
//                         fail          exit FAKE_<P>_EXIT (default 1)
//                         stay          keep running while FAKE_LAUNCHER_HOLD exists (at most
//                                       FAKE_STAY_MS, default 60000), then exit 0
//                         browse        GET the address as a browser would, following redirects
//                                       (loopback addresses only), then exit 0
//   FAKE_BROWSER_MAP    "prefix=replacement" pairs separated by blanks: an address that begins
//                       with a prefix is browsed with the replacement in its place (a platform's
//                       site played by the stand-in service on loopback)
//                         crash         die by SIGKILL
//   FAKE_<P>_STDERR     text written on standard error first
//   FAKE_<P>_STDERR_B64 bytes (Base64) written on standard error first, for output that is not UTF-8
//
// gdbus gets the address as a quoted GVariant string (its tenth argument); the quotes are taken off.

import { appendFileSync, existsSync } from 'node:fs';

const [program, ...args] = process.argv.slice(2);
const key = program.toUpperCase().replace(/-/g, '_');
const mode = process.env[`FAKE_${key}_MODE`] || 'ok';
const log = process.env.FAKE_LAUNCHER_LOG;

function record(entry) {
  if (log) appendFileSync(log, `${JSON.stringify(entry)}\n`);
}

function address() {
  if (program === 'xdg-open') return args[0];
  if (program === 'gio') return args[1];
  const quoted = args[9] || '';
  return quoted.startsWith("'") && quoted.endsWith("'") ? quoted.slice(1, -1) : quoted;
}

function loopback(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' && (u.hostname === '127.0.0.1' || u.hostname === 'localhost');
  } catch {
    return false;
  }
}

function mapped(url) {
  for (const pair of (process.env.FAKE_BROWSER_MAP || '').split(/\s+/)) {
    const eq = pair.indexOf('=');
    if (eq > 0 && url.startsWith(pair.slice(0, eq))) return pair.slice(eq + 1) + url.slice(eq);
  }
  return url;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  record({ program, args, env: process.env });
  const stderr = process.env[`FAKE_${key}_STDERR`];
  if (stderr) process.stderr.write(stderr);
  const raw = process.env[`FAKE_${key}_STDERR_B64`];
  if (raw) process.stderr.write(Buffer.from(raw, 'base64'));

  switch (mode) {
    case 'fail':
      process.exit(Number(process.env[`FAKE_${key}_EXIT`] || 1));
      break;
    case 'crash':
      process.kill(process.pid, 'SIGKILL');
      break;
    case 'stay': {
      const hold = process.env.FAKE_LAUNCHER_HOLD;
      const until = Date.now() + Number(process.env.FAKE_STAY_MS || 60000);
      while (Date.now() < until && (!hold || existsSync(hold))) await sleep(50);
      process.exit(0);
      break;
    }
    case 'browse': {
      const url = mapped(address());
      if (!loopback(url)) {
        record({ program, browsed: url, refused: 'not a loopback address' });
        process.exit(0);
      }
      try {
        const res = await fetch(url, { redirect: 'follow' });
        record({ program, browsed: url, status: res.status, url: res.url, body: await res.text() });
      } catch (err) {
        record({ program, browsed: url, error: String(err && err.message ? err.message : err) });
      }
      process.exit(0);
      break;
    }
    default:
      process.exit(0);
  }
}

main();
