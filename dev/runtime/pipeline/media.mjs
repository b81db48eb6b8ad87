// ffmpeg and ffprobe runs: probe the source, cut and reframe a clip, grab its picture.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';

export const OUT_WIDTH = 540;
export const OUT_HEIGHT = 960;

// Children we started and their half-written files, dropped when the job is cancelled.
export const CHILDREN = new Set();
export const TEMP_FILES = new Set();

function exists(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The core sets FFMPEG_PATH whether or not the file is there; fall back to PATH.
export function findTools(env) {
  const given = env.FFMPEG_PATH;
  if (given && exists(given)) {
    const probe = path.join(path.dirname(given), 'ffprobe');
    return { ffmpeg: given, ffprobe: exists(probe) ? probe : 'ffprobe' };
  }
  return { ffmpeg: 'ffmpeg', ffprobe: 'ffprobe' };
}

export class ToolError extends Error {
  constructor(message, { missing = false, stderr = '' } = {}) {
    super(message);
    this.missing = missing;
    this.stderr = stderr;
  }
}

// Runs a tool to its end; resolves with its stdout, rejects with a ToolError
// holding the tail of its stderr.
export function run(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    CHILDREN.add(child);
    const out = [];
    let err = '';
    child.stdout.on('data', (b) => out.push(b));
    child.stderr.on('data', (b) => {
      err = (err + b.toString('utf8')).slice(-4000);
    });
    child.on('error', (e) => {
      CHILDREN.delete(child);
      reject(new ToolError(`${path.basename(program)} : ${e.message}`, { missing: e.code === 'ENOENT' || e.code === 'EACCES' }));
    });
    child.on('close', (code, signal) => {
      CHILDREN.delete(child);
      if (code === 0) resolve(Buffer.concat(out).toString('utf8'));
      else reject(new ToolError(`${path.basename(program)} a échoué (${signal || code})`, { stderr: err.trim() }));
    });
  });
}

export async function probeSource(tools, source) {
  const text = await run(tools.ffprobe, [
    '-v', 'error', '-print_format', 'json', '-show_format', '-show_streams', '-i', source,
  ]);
  const info = JSON.parse(text);
  const streams = Array.isArray(info.streams) ? info.streams : [];
  const video = streams.find((s) => s.codec_type === 'video');
  if (!video) throw new ToolError('aucune piste vidéo');
  const durationSec = Number(info.format && info.format.duration) || Number(video.duration) || 0;
  if (!(durationSec > 0)) throw new ToolError('durée inconnue');
  return {
    durationSec,
    width: Number(video.width) || 0,
    height: Number(video.height) || 0,
    hasAudio: streams.some((s) => s.codec_type === 'audio'),
  };
}

// Cuts [startSec, endSec] of the source, crops the centre to 9:16 and scales it.
// Writes beside the target and renames, so a failed render leaves the old clip.
export async function renderClip(tools, source, startSec, endSec, output, thumbnail) {
  const len = Math.max(0.1, endSec - startSec);
  const tmpVideo = output.replace(/\.mp4$/, '') + '.tmp.mp4';
  const tmpThumb = thumbnail.replace(/\.jpg$/, '') + '.tmp.jpg';
  TEMP_FILES.add(tmpVideo);
  TEMP_FILES.add(tmpThumb);
  try {
    await run(tools.ffmpeg, [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
      '-ss', startSec.toFixed(3), '-t', len.toFixed(3), '-i', source,
      '-map', '0:v:0', '-map', '0:a:0?',
      '-vf', `crop='min(iw,ih*9/16)':'min(ih,iw*16/9)',scale=${OUT_WIDTH}:${OUT_HEIGHT},setsar=1`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '30', '-pix_fmt', 'yuv420p',
      '-c:a', 'aac', '-b:a', '64k', '-movflags', '+faststart', tmpVideo,
    ]);
    await run(tools.ffmpeg, [
      '-hide_banner', '-nostdin', '-loglevel', 'error', '-y',
      '-ss', (len / 2).toFixed(3), '-i', tmpVideo, '-frames:v', '1', '-q:v', '5', tmpThumb,
    ]);
    fs.renameSync(tmpVideo, output);
    fs.renameSync(tmpThumb, thumbnail);
  } finally {
    fs.rmSync(tmpVideo, { force: true });
    fs.rmSync(tmpThumb, { force: true });
    TEMP_FILES.delete(tmpVideo);
    TEMP_FILES.delete(tmpThumb);
  }
}
