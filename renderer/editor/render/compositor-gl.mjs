// The WebGL 2 passes of the preview compositor: panes, blur, the render's xfade transitions,
// zoom/shake with colorbalance and eq, paper, shadow, and the person-masked overlay.
import { gradeParams, TRANSITION_TYPES, usable } from './compositor-base.mjs';
import { cropToAspect } from './compositor-direct.mjs';

const VERTEX = `#version 300 es
in vec2 a_pos;
uniform vec4 u_dst;
uniform vec2 u_size;
uniform float u_flip;
out vec2 v_uv;
out vec2 v_px;
void main() {
  v_uv = a_pos;
  vec2 px = u_dst.xy + a_pos * u_dst.zw;
  v_px = px;
  vec2 clip = px / u_size * 2.0 - 1.0;
  gl_Position = vec4(clip.x, clip.y * u_flip, 0.0, 1.0);
}`;

// BT.601 limited range and ffmpeg's eq on the YUV planes.
const COLOUR = `
vec3 toYuv(vec3 c) {
  return vec3((16.0 + 65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0,
              (128.0 - 37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0,
              (128.0 + 112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0);
}
vec3 toRgb(vec3 p) {
  float y = p.x * 255.0 - 16.0; float u = p.y * 255.0 - 128.0; float v = p.z * 255.0 - 128.0;
  return clamp(vec3(298.082 * y + 408.583 * v, 298.082 * y - 100.291 * u - 208.120 * v, 298.082 * y + 516.412 * u) / 256.0 / 255.0, 0.0, 1.0);
}
vec3 eqYuv(vec3 p, float c, float b, float s) {
  return clamp(vec3(c * (p.x - 0.5) + 0.5 + b, s * (p.y - 0.5) + 0.5, s * (p.z - 0.5) + 0.5), 0.0, 1.0);
}
vec3 eqRgb(vec3 c, float con, float bri, float sat) { return toRgb(eqYuv(toYuv(c), con, bri, sat)); }
`;

const PANE = `#version 300 es
precision highp float;
in vec2 v_uv; in vec2 v_px;
uniform sampler2D u_tex; uniform vec4 u_src; uniform vec4 u_dst;
uniform int u_useFill; uniform vec4 u_fill; uniform int u_eq; uniform float u_radius; uniform float u_alpha;
out vec4 o;
${COLOUR}
void main() {
  vec4 c = u_useFill == 1 ? u_fill : texture(u_tex, u_src.xy + v_uv * u_src.zw);
  if (u_eq == 1) c.rgb = eqRgb(c.rgb, 1.0, -0.08, 1.1);
  vec2 half_ = u_dst.zw * 0.5;
  vec2 p = v_px - (u_dst.xy + half_);
  float r = min(u_radius, min(half_.x, half_.y));
  vec2 q = abs(p) - half_ + r;
  float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
  float a = r > 0.0 ? clamp(0.5 - d, 0.0, 1.0) : 1.0;
  o = vec4(c.rgb, c.a * a * u_alpha);
}`;

const BLUR = `#version 300 es
precision highp float;
in vec2 v_uv;
uniform sampler2D u_tex; uniform vec2 u_dir; uniform float u_sigma; uniform vec2 u_texel;
out vec4 o;
void main() {
  int r = int(min(48.0, ceil(3.0 * u_sigma)));
  vec4 sum = vec4(0.0); float total = 0.0;
  for (int i = -48; i <= 48; i++) {
    if (i < -r || i > r) continue;
    float fi = float(i);
    float w = exp(-(fi * fi) / (2.0 * u_sigma * u_sigma));
    sum += texture(u_tex, v_uv + u_dir * u_texel * fi) * w;
    total += w;
  }
  o = sum / total;
}`;

const MIX = `#version 300 es
precision highp float;
in vec2 v_uv; in vec2 v_px;
uniform sampler2D u_a; uniform sampler2D u_b; uniform int u_type; uniform float u_p; uniform vec2 u_size;
out vec4 o;
${COLOUR}
vec4 at(sampler2D t, vec2 px) { return texture(t, (floor(px) + 0.5) / u_size); }
vec4 mx(vec4 a, vec4 b, float m) { return a * m + b * (1.0 - m); }
void main() {
  vec2 px = floor(v_px);
  float W = u_size.x; float H = u_size.y; float p = u_p;
  vec4 A = at(u_a, px); vec4 B = at(u_b, px);
  if (u_type == 1) {
    vec3 white = vec3(1.0, 0.5, 0.5);
    vec3 a = toYuv(A.rgb); vec3 b = toYuv(B.rgb);
    vec3 ma = a * smoothstep(0.8, 1.0, p) + white * (1.0 - smoothstep(0.8, 1.0, p));
    vec3 mb = white * smoothstep(0.2, 1.0, p) + b * (1.0 - smoothstep(0.2, 1.0, p));
    vec3 m = ma * p + mb * (1.0 - p);
    o = vec4(toRgb(m), 1.0);
  } else if (u_type == 2) {
    float s = 1.0 + px.x / W - 2.0 * p;
    o = mx(B, A, smoothstep(0.0, 1.0, s));
  } else if (u_type == 3) {
    float zf = smoothstep(0.5, 1.0, p);
    vec2 uv = 0.5 + (px / u_size - 0.5) * zf;
    vec4 a = at(u_a, ceil(uv * u_size));
    o = mx(a, B, smoothstep(0.0, 0.5, p));
  } else if (u_type == 4) {
    float d = min(p, 1.0 - p);
    float steps = ceil(d * 50.0) / 50.0;
    float sq = 2.0 * steps * min(W, H) / 20.0;
    vec2 q = sq > 0.0 ? (floor(px / sq) + 0.5) * sq : px;
    o = mx(at(u_a, q), at(u_b, q), p);
  } else if (u_type == 5) {
    float z = floor(-p * W);
    float zx = z + px.x;
    float col = mod(zx, W);
    o = (zx >= 0.0 && zx < W) ? at(u_b, vec2(col, px.y)) : at(u_a, vec2(col, px.y));
  } else {
    o = mx(A, B, p);
  }
}`;

const POST = `#version 300 es
precision highp float;
in vec2 v_px;
uniform sampler2D u_tex; uniform vec2 u_size; uniform float u_zoom; uniform vec3 u_shake;
uniform int u_mode; uniform vec3 u_shadows; uniform vec3 u_mid; uniform vec3 u_eq;
out vec4 o;
${COLOUR}
vec3 balance(vec3 c) {
  float l = max(c.r, max(c.g, c.b)) + min(c.r, min(c.g, c.b));
  float sw = clamp((0.333 - l) * 4.0 + 0.5, 0.0, 1.0) * 0.7;
  float mw = clamp((l - 0.333) * 4.0 + 0.5, 0.0, 1.0) * clamp((1.0 - l - 0.333) * 4.0 + 0.5, 0.0, 1.0) * 0.7;
  return clamp(c + u_shadows * sw + u_mid * mw, 0.0, 1.0);
}
void main() {
  vec2 c = u_size * 0.5;
  vec2 q = (v_px - c) / u_zoom + c;
  float m = u_shake.x;
  vec2 big = u_size + 2.0 * m;
  vec2 uv = (q + vec2(m + u_shake.y, m + u_shake.z)) / big;
  vec3 col = texture(u_tex, uv).rgb;
  if (u_mode == 1) col = balance(col);
  else if (u_mode == 2) col = eqRgb(col, u_eq.x, u_eq.y, u_eq.z);
  else if (u_mode == 3) col = eqRgb(col, 1.0, 0.0, u_eq.z);
  else if (u_mode == 4) col = balance(eqRgb(col, u_eq.x, u_eq.y, u_eq.z));
  o = vec4(col, 1.0);
}`;

const PAPER = `#version 300 es
precision highp float;
in vec2 v_px;
uniform vec2 u_size; uniform vec3 u_color; uniform float u_angle; uniform float u_noise;
out vec4 o;
${COLOUR}
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
void main() {
  vec2 px = floor(v_px);
  float d = length(px - u_size * 0.5) / (0.5 * length(u_size));
  float f = d > 1.0 ? 0.0 : pow(cos(u_angle * d), 4.0);
  vec3 p = toYuv(u_color);
  float mid = 127.0 / 255.0;
  p = vec3(p.x * f, mid + (p.y - mid) * f, mid + (p.z - mid) * f);
  p += (vec3(hash(px), hash(px + 17.0), hash(px + 31.0)) - 0.5) * 2.0 * u_noise / 255.0;
  o = vec4(toRgb(p), 1.0);
}`;

const SHADOW = `#version 300 es
precision highp float;
in vec2 v_px;
uniform vec4 u_box; uniform float u_sigma; uniform float u_alpha;
out vec4 o;
float erf_(float x) {
  float s = sign(x); x = abs(x);
  float t = 1.0 / (1.0 + 0.3275911 * x);
  float y = 1.0 - (((((1.061405429 * t - 1.453152027) * t) + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * exp(-x * x);
  return s * y;
}
void main() {
  float k = 1.0 / (sqrt(2.0) * u_sigma);
  vec2 a = u_box.xy; vec2 b = u_box.xy + u_box.zw;
  float ax = 0.5 * (erf_((v_px.x - a.x) * k) - erf_((v_px.x - b.x) * k));
  float ay = 0.5 * (erf_((v_px.y - a.y) * k) - erf_((v_px.y - b.y) * k));
  o = vec4(0.0, 0.0, 0.0, ax * ay * u_alpha);
}`;

// Premultiplied output; mode 0 hides the item where the person is, mode 1 draws the person.
const OVERLAY = `#version 300 es
precision highp float;
in vec2 v_uv; in vec2 v_px;
uniform sampler2D u_tex; uniform sampler2D u_mask; uniform vec4 u_src; uniform int u_useFill; uniform vec4 u_fill;
uniform int u_mode; uniform int u_hasMask; uniform vec4 u_region; uniform vec4 u_letterbox; uniform float u_maskSize;
uniform float u_alpha; uniform vec2 u_size;
out vec4 o;
void main() {
  float m = 0.0;
  if (u_hasMask == 1) {
    vec2 local = (v_px - u_region.xy) / u_region.zw;
    if (local.x >= 0.0 && local.y >= 0.0 && local.x <= 1.0 && local.y <= 1.0) {
      vec2 mp = u_letterbox.xy + local * u_letterbox.zw;
      m = texture(u_mask, mp / u_maskSize).r;
    }
  }
  vec4 c;
  float a;
  if (u_mode == 1) { c = texture(u_tex, v_px / u_size); a = u_alpha * m; }
  else { c = u_useFill == 1 ? u_fill : texture(u_tex, u_src.xy + v_uv * u_src.zw); a = c.a * u_alpha * (1.0 - m); }
  o = vec4(c.rgb * a, a);
}`;

function compile(gl, type, text) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, text);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

function program(gl, fragment) {
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
  const fs = compile(gl, gl.FRAGMENT_SHADER, fragment);
  if (!vs || !fs) return null;
  const p = gl.createProgram();
  gl.attachShader(p, vs);
  gl.attachShader(p, fs);
  gl.bindAttribLocation(p, 0, 'a_pos');
  gl.linkProgram(p);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS)) {
    gl.deleteProgram(p);
    return null;
  }
  const uniforms = {};
  const count = gl.getProgramParameter(p, gl.ACTIVE_UNIFORMS);
  for (let i = 0; i < count; i += 1) {
    const info = gl.getActiveUniform(p, i);
    uniforms[info.name] = gl.getUniformLocation(p, info.name);
  }
  return { p, u: uniforms };
}

// Video frames are counted through frame callbacks so a paused preview uploads nothing. The
// callback is asked for only while the video plays: a pending one makes the engine run a rendering
// update on every vsync, even for a paused or emptied video.
const frameCounts = new WeakMap();
function watchFrames(video) {
  if (frameCounts.has(video) || typeof video.requestVideoFrameCallback !== 'function') return;
  const state = { presented: 0, at: 0, id: 0 };
  frameCounts.set(video, state);
  const tick = (now, meta) => {
    state.id = 0;
    state.presented = meta && meta.presentedFrames ? meta.presentedFrames : state.presented + 1;
    state.at = performance.now();
    arm();
  };
  const arm = () => {
    if (!state.id && !video.paused) state.id = video.requestVideoFrameCallback(tick);
  };
  const disarm = () => {
    if (state.id && typeof video.cancelVideoFrameCallback === 'function') video.cancelVideoFrameCallback(state.id);
    state.id = 0;
  };
  video.addEventListener('play', arm);
  video.addEventListener('pause', disarm);
  video.addEventListener('emptied', disarm);
  arm();
}

function frameKey(el) {
  if (typeof ImageBitmap !== 'undefined' && el instanceof ImageBitmap) return 'bitmap';
  if ('videoWidth' in el) {
    watchFrames(el);
    const f = frameCounts.get(el);
    if (f && !el.paused && performance.now() - f.at < 250) return 'f' + f.presented;
    return [el.currentSrc || el.src, el.currentTime, el.seeking, el.readyState].join('|');
  }
  if ('naturalWidth' in el) return [el.currentSrc || el.src, el.complete, el.naturalWidth].join('|');
  return null;
}

function base(canvas, attributes, fragments) {
  let gl = null;
  try {
    gl = canvas.getContext('webgl2', attributes);
  } catch {
    gl = null;
  }
  if (!gl) return null;
  const programs = {};
  for (const [name, text] of Object.entries(fragments)) {
    programs[name] = program(gl, text);
    if (!programs[name]) return null;
  }
  const quad = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
  const vao = gl.createVertexArray();
  gl.bindVertexArray(vao);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  const textures = new Map();
  const targets = new Map();

  function newTexture() {
    const tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return tex;
  }
  // The element's texture, uploaded again only when its frame changed; null when not usable.
  function textureOf(el) {
    if (!el || !usable(el)) return null;
    let entry = textures.get(el);
    if (!entry) {
      entry = { tex: newTexture(), key: undefined };
      textures.set(el, entry);
    }
    const key = frameKey(el);
    if (key === null || key !== entry.key) {
      gl.bindTexture(gl.TEXTURE_2D, entry.tex);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      try {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, el);
        entry.key = key;
      } catch {
        return null;
      }
    }
    return entry.tex;
  }
  function target(name, w, h) {
    w = Math.max(1, Math.round(w));
    h = Math.max(1, Math.round(h));
    let t = targets.get(name);
    if (t && t.w === w && t.h === h) return t;
    if (t) {
      gl.deleteTexture(t.tex);
      gl.deleteFramebuffer(t.fb);
    }
    const tex = newTexture();
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    t = { tex, fb, w, h };
    targets.set(name, t);
    return t;
  }
  // Binds an output: a target, or the canvas (rows flipped) when null.
  function bindOutput(t, w, h) {
    gl.bindFramebuffer(gl.FRAMEBUFFER, t ? t.fb : null);
    gl.viewport(0, 0, t ? t.w : w, t ? t.h : h);
    return { w: t ? t.w : w, h: t ? t.h : h, flip: t ? 1 : -1 };
  }
  function use(name, out, dst) {
    const pr = programs[name];
    gl.useProgram(pr.p);
    gl.uniform2f(pr.u.u_size, out.w, out.h);
    gl.uniform1f(pr.u.u_flip, out.flip);
    gl.uniform4f(pr.u.u_dst, dst[0], dst[1], dst[2], dst[3]);
    return pr.u;
  }
  function bindTex(unit, tex, loc) {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.uniform1i(loc, unit);
  }
  function draw() {
    gl.bindVertexArray(vao);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }
  function forget(el) {
    const entry = textures.get(el);
    if (entry) gl.deleteTexture(entry.tex);
    textures.delete(el);
  }
  function dispose() {
    for (const entry of textures.values()) gl.deleteTexture(entry.tex);
    textures.clear();
    for (const t of targets.values()) {
      gl.deleteTexture(t.tex);
      gl.deleteFramebuffer(t.fb);
    }
    targets.clear();
    for (const pr of Object.values(programs)) gl.deleteProgram(pr.p);
    gl.deleteBuffer(quad);
    gl.deleteVertexArray(vao);
  }
  return { gl, textureOf, target, bindOutput, use, bindTex, draw, forget, dispose };
}

function elementSize(el) {
  return { w: el.videoWidth || el.naturalWidth || el.width, h: el.videoHeight || el.naturalHeight || el.height };
}

export function createPictureCompositor(canvas) {
  const g = base(canvas, { premultipliedAlpha: false, alpha: false, antialias: false, preserveDrawingBuffer: true },
    { pane: PANE, blur: BLUR, mix: MIX, post: POST, paper: PAPER, shadow: SHADOW });
  if (!g) return null;
  const { gl } = g;

  function paneTo(out, tex, src, dst, opts = {}) {
    const u = g.use('pane', out, dst);
    if (tex) g.bindTex(0, tex, u.u_tex);
    gl.uniform4f(u.u_src, src[0], src[1], src[2], src[3]);
    gl.uniform1i(u.u_useFill, opts.fill ? 1 : 0);
    const f = opts.fill || [0, 0, 0, 0];
    gl.uniform4f(u.u_fill, f[0], f[1], f[2], f.length > 3 ? f[3] : 1);
    gl.uniform1i(u.u_eq, opts.eq ? 1 : 0);
    gl.uniform1f(u.u_radius, opts.radius || 0);
    gl.uniform1f(u.u_alpha, opts.alpha === undefined ? 1 : opts.alpha);
    g.draw();
  }

  function blurInto(tex, src, w, h, sigma) {
    const a = g.target('blurA', w, h);
    const b = g.target('blurB', w, h);
    gl.disable(gl.BLEND);
    paneTo(g.bindOutput(a), tex, src, [0, 0, a.w, a.h]);
    for (const [from, to, dir] of [[a, b, [1, 0]], [b, a, [0, 1]]]) {
      const out = g.bindOutput(to);
      const u = g.use('blur', out, [0, 0, to.w, to.h]);
      g.bindTex(0, from.tex, u.u_tex);
      gl.uniform2f(u.u_dir, dir[0], dir[1]);
      gl.uniform1f(u.u_sigma, Math.max(0.5, sigma));
      gl.uniform2f(u.u_texel, 1 / from.w, 1 / from.h);
      g.draw();
    }
    return a;
  }

  function drawPicture(name, picture, W, H, fullWidth) {
    const t = g.target(name, W, H);
    let out = g.bindOutput(t);
    gl.disable(gl.BLEND);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const el = picture && picture.source;
    const tex = g.textureOf(el);
    if (!tex) return t;
    const size = elementSize(el);
    if (!(size.w > 0 && size.h > 0)) return t;
    const punch = picture.punch || 1;
    for (const pane of picture.panes || []) {
      let dst = [pane.dst.x * W, pane.dst.y * H, pane.dst.w * W, pane.dst.h * H];
      if (punch !== 1) dst = [W / 2 + (dst[0] - W / 2) * punch, H / 2 + (dst[1] - H / 2) * punch, dst[2] * punch, dst[3] * punch];
      const src = cropToAspect(pane.src, size, dst[2], dst[3], pane.exact);
      const radius = (pane.radius || 0) * dst[2];
      if (pane.blur || pane.soft) {
        const sigma = Math.min(16, (pane.blur ? 8 : pane.soft / 4) * (W / fullWidth));
        const blurred = blurInto(tex, src, Math.max(2, dst[2] / 4), Math.max(2, dst[3] / 4), sigma);
        out = g.bindOutput(t);
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        paneTo(out, blurred.tex, [0, 0, 1, 1], dst, { radius, eq: !!pane.blur });
      } else {
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        paneTo(out, tex, src, dst, { radius });
      }
      if (pane.speaking) {
        const k = Math.max(1, 0.008 * W * punch);
        const ring = [1, 1, 1, 1];
        for (const bar of [[dst[0], dst[1], dst[2], k], [dst[0], dst[1] + dst[3] - k, dst[2], k], [dst[0], dst[1], k, dst[3]], [dst[0] + dst[2] - k, dst[1], k, dst[3]]]) {
          paneTo(out, null, [0, 0, 1, 1], bar, { fill: ring, alpha: 0.85 });
        }
      }
    }
    return t;
  }

  function drawOverlays(out, items) {
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
    for (const item of items || []) {
      if (!(item.alpha > 0)) continue;
      if (item.type === 'fill') {
        paneTo(out, null, [0, 0, 1, 1], item.dst, { fill: [...item.color, 1], alpha: item.alpha });
      } else if (item.type === 'image') {
        const tex = g.textureOf(item.source);
        if (!tex) continue;
        const s = item.src || { x: 0, y: 0, w: 1, h: 1 };
        paneTo(out, tex, [s.x, s.y, s.w, s.h], item.dst, { alpha: item.alpha, radius: item.radius || 0 });
      }
    }
  }

  function render(request, W, H) {
    W = Math.max(1, Math.round(W));
    H = Math.max(1, Math.round(H));
    const fullWidth = request.fullWidth || W;
    if (!request.picture) {
      const out = g.bindOutput(null, W, H);
      const c = request.background || [0, 0, 0];
      gl.clearColor(c[0], c[1], c[2], 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      drawOverlays(out, request.overlays);
      return;
    }
    let picture = drawPicture('pictureA', request.picture, W, H, fullWidth);
    const tr = request.transition;
    if (tr && tr.type !== 'hard_cut') {
      const b = drawPicture('pictureB', tr.to, W, H, fullWidth);
      const mixed = g.target('mixed', W, H);
      const out = g.bindOutput(mixed);
      gl.disable(gl.BLEND);
      const u = g.use('mix', out, [0, 0, W, H]);
      g.bindTex(0, picture.tex, u.u_a);
      g.bindTex(1, b.tex, u.u_b);
      const type = Object.prototype.hasOwnProperty.call(TRANSITION_TYPES, tr.type) ? TRANSITION_TYPES[tr.type] : 0;
      gl.uniform1i(u.u_type, type);
      gl.uniform1f(u.u_p, tr.progress);
      g.draw();
      picture = mixed;
    }
    const post = g.target('post', W, H);
    {
      const out = g.bindOutput(post);
      gl.disable(gl.BLEND);
      const u = g.use('post', out, [0, 0, W, H]);
      g.bindTex(0, picture.tex, u.u_tex);
      gl.uniform1f(u.u_zoom, request.zoom > 0 ? request.zoom : 1);
      const sh = request.shake;
      gl.uniform3f(u.u_shake, sh ? sh.margin : 0, sh ? sh.dx : 0, sh ? sh.dy : 0);
      const gp = gradeParams(request.grade);
      gl.uniform1i(u.u_mode, gp.mode);
      gl.uniform3fv(u.u_shadows, gp.shadows);
      gl.uniform3fv(u.u_mid, gp.midtones);
      gl.uniform3f(u.u_eq, gp.contrast, gp.brightness, gp.saturation);
      g.draw();
    }
    const frameTarget = request.compare ? g.target('frame', W, H) : null;
    let out = g.bindOutput(frameTarget, W, H);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const layers = request.layers || [{ type: 'post', dst: [0, 0, W, H] }];
    for (const layer of layers) {
      if (layer.type === 'post') {
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        paneTo(out, post.tex, layer.src || [0, 0, 1, 1], layer.dst || [0, 0, W, H], { radius: layer.radius || 0 });
      } else if (layer.type === 'paper') {
        gl.disable(gl.BLEND);
        const u = g.use('paper', out, [0, 0, W, H]);
        gl.uniform3fv(u.u_color, layer.color);
        gl.uniform1f(u.u_angle, layer.angle);
        gl.uniform1f(u.u_noise, layer.noise);
        g.draw();
      } else if (layer.type === 'shadow') {
        gl.enable(gl.BLEND);
        gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
        const box = layer.box;
        const grow = 3 * layer.sigma;
        const area = layer.area || [box[0] - grow, box[1] - grow, box[2] + 2 * grow, box[3] + 2 * grow];
        const u = g.use('shadow', out, area);
        gl.uniform4f(u.u_box, box[0], box[1], box[2], box[3]);
        gl.uniform1f(u.u_sigma, layer.sigma);
        gl.uniform1f(u.u_alpha, layer.alpha);
        g.draw();
      } else {
        drawOverlays(out, [layer]);
      }
    }
    if (request.compare) {
      out = g.bindOutput(null, W, H);
      gl.clearColor(1, 1, 1, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      const a = request.compare.a;
      paneTo(out, frameTarget.tex, a.src || [0, 0, 1, 1], a.dst);
      const b = request.compare.b;
      const tex = g.textureOf(b.source);
      if (tex) paneTo(out, tex, b.src || [0, 0, 1, 1], b.dst);
    }
    drawOverlays(out, request.overlays);
  }

  return { render, dispose: g.dispose, forget: g.forget, gl };
}

export function createOverlayCompositor(canvas) {
  const g = base(canvas, { premultipliedAlpha: true, alpha: true, antialias: false, preserveDrawingBuffer: true }, { overlay: OVERLAY });
  if (!g) return null;
  const { gl } = g;
  const empty = (() => {
    const tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    return tex;
  })();
  function render(items, video, W, H) {
    W = Math.max(1, Math.round(W));
    H = Math.max(1, Math.round(H));
    const out = g.bindOutput(null, W, H);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    for (const item of items || []) {
      const mask = item.mask;
      const maskTex = mask ? g.textureOf(mask.source) : null;
      if (mask && !maskTex) continue;
      let tex = empty;
      if (item.type === 'image') tex = g.textureOf(item.source);
      if (item.type === 'person') tex = g.textureOf(video);
      if (!tex) continue;
      const u = g.use('overlay', out, item.dst);
      g.bindTex(0, tex, u.u_tex);
      g.bindTex(1, maskTex || empty, u.u_mask);
      const s = item.src || { x: 0, y: 0, w: 1, h: 1 };
      gl.uniform4f(u.u_src, s.x, s.y, s.w, s.h);
      gl.uniform1i(u.u_useFill, item.type === 'fill' ? 1 : 0);
      const c = item.color || [1, 1, 1];
      gl.uniform4f(u.u_fill, c[0], c[1], c[2], 1);
      gl.uniform1i(u.u_mode, item.type === 'person' ? 1 : 0);
      gl.uniform1i(u.u_hasMask, maskTex ? 1 : 0);
      const region = mask ? mask.region : [0, 0, W, H];
      const lb = mask ? mask.letterbox : [0, 0, 1, 1];
      gl.uniform4f(u.u_region, region[0], region[1], region[2], region[3]);
      gl.uniform4f(u.u_letterbox, lb[0], lb[1], lb[2], lb[3]);
      gl.uniform1f(u.u_maskSize, mask ? mask.size : 1);
      gl.uniform1f(u.u_alpha, item.alpha === undefined ? 1 : item.alpha);
      g.draw();
    }
  }
  return { render, dispose: g.dispose, forget: g.forget };
}
