// The line protocol on stdout and the diagnostics on stderr.
import fs from 'node:fs';

// The core stops reading at a line it cannot decode; the run then goes on
// without its output rather than dying on EPIPE.
let stdoutGone = false;

export const out = {
  // noise mode: every second JSON line ends in CRLF.
  crlf: false,
  count: 0,

  bytes(buf) {
    if (stdoutGone) return;
    writeAll(1, buf);
  },

  line(obj) {
    const end = this.crlf && this.count++ % 2 === 0 ? '\r\n' : '\n';
    this.bytes(Buffer.from(JSON.stringify(obj) + end, 'utf8'));
  },

  // A stderr line exactly as given, for the diagnostics tests.
  errLine(text) {
    try {
      writeAll(2, Buffer.from(text + '\n', 'utf8'));
    } catch {
      // nobody reads our stderr any more
    }
  },

  log(text) {
    try {
      writeAll(2, Buffer.from(`[pipeline] ${text}\n`, 'utf8'));
    } catch {
      // nobody reads our stderr any more
    }
  },
};

// Blocking writes keep lines whole and in order, and let process.exit() follow
// at once without losing anything.
function writeAll(fd, buf) {
  let off = 0;
  while (off < buf.length) {
    try {
      off += fs.writeSync(fd, buf, off, buf.length - off);
    } catch (err) {
      if (err.code === 'EAGAIN') continue;
      if (err.code === 'EPIPE' && fd === 1) {
        stdoutGone = true;
        return;
      }
      throw err;
    }
  }
}
