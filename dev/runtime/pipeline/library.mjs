// library.json and the project files, written the way the core reads them.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// The library's lock shared with the core: an exclusive flock(2) on library.json.lock, held from
// the read to the rename. Node has no flock, so flock(1) takes it on our descriptor: the lock
// belongs to the open file, which stays open here after flock(1) exits.
export function withLibraryLock(file, fn) {
  const fd = fs.openSync(`${file}.lock`, fs.constants.O_RDWR | fs.constants.O_CREAT | fs.constants.O_NOFOLLOW, 0o600);
  try {
    const locked = spawnSync('flock', ['-x', '3'], { stdio: ['ignore', 'ignore', 'inherit', fd] });
    if (locked.status !== 0) throw new Error('library lock failed');
    return fn();
  } finally {
    fs.closeSync(fd);
  }
}

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) out[key] = sortKeys(value[key]);
  return out;
}

// Whole-file replace: a reader never sees half a file. The temporary name carries
// our pid so that it never collides with the core's own library.json.tmp.
export function writeJsonAtomic(file, value) {
  const text = JSON.stringify(sortKeys(value), null, 2);
  const tmp = `${file}.${process.pid}.tmp`;
  let fd;
  try {
    fd = fs.openSync(tmp, 'w', 0o644);
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(tmp, file);
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

export function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

export function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// library.json is there but not a JSON object: it is never replaced, as the core refuses to.
export class LibraryError extends Error {}

export class Library {
  constructor(dataDir) {
    this.file = path.join(dataDir, 'library.json');
  }

  read() {
    let text;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch (err) {
      if (err.code === 'ENOENT') return { schemaVersion: 1, projects: [] };
      throw new LibraryError(`bibliothèque illisible : ${err.message}`);
    }
    let root;
    try {
      root = JSON.parse(text);
    } catch {
      root = undefined;
    }
    if (!isObject(root)) throw new LibraryError('bibliothèque illisible : library.json n\'est pas un objet JSON');
    if (!Array.isArray(root.projects)) root.projects = [];
    return root;
  }

  // Throws LibraryError before a run touches anything.
  check() {
    this.read();
  }

  project(id) {
    return this.read().projects.find((p) => isObject(p) && p.id === id);
  }

  // Read-modify-write of one project, fresh from disk each time so that the
  // core's own rewrites in between (keep, remove) are not undone. `change`
  // gets the stored project (or undefined) and returns the new one, or null to
  // leave the library as it is.
  update(id, change) {
    return withLibraryLock(this.file, () => this.updateLocked(id, change));
  }

  updateLocked(id, change) {
    const root = this.read();
    const at = root.projects.findIndex((p) => isObject(p) && p.id === id);
    const next = change(at >= 0 ? root.projects[at] : undefined);
    if (next === null) return undefined;
    next.updatedAt = new Date().toISOString();
    if (at >= 0) root.projects[at] = next;
    else root.projects.push(next);
    writeJsonAtomic(this.file, root);
    return next;
  }

  // Changes the clip of `index` in place, keeping the members the core or the
  // user added (`kept`); adds it when missing. `change` is an object of members
  // to set, or a function that edits the clip.
  updateClip(id, index, change) {
    return this.update(id, (p) => {
      if (!p) return null;
      if (!Array.isArray(p.clips)) p.clips = [];
      let clip = p.clips.find((c) => isObject(c) && c.index === index);
      if (!clip) {
        clip = { index };
        p.clips.push(clip);
      }
      if (typeof change === 'function') change(clip, p);
      else Object.assign(clip, change);
      return p;
    });
  }
}

export function twoDigits(n) {
  return String(n).padStart(2, '0');
}
