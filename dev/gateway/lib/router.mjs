// Routing, answers and test scripting of the stand-in service.

const CONTROL_PREFIX = '/__control/';

export function ok(data, status = 200, headers = {}) {
  return { status, json: { data }, headers };
}

export function fail(status, message, code, retryAfter) {
  const error = {};
  if (message !== undefined) error.message = message;
  if (code !== undefined) error.code = code;
  if (retryAfter !== undefined) error.retryAfter = retryAfter;
  return { status, json: { error } };
}

function compile(pattern) {
  const names = [];
  const source = pattern
    .split('/')
    .map((part) => {
      if (part.startsWith(':')) {
        names.push(part.slice(1));
        return '([^/]+)';
      }
      if (part === '*') {
        names.push('rest');
        return '(.*)';
      }
      return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { regex: new RegExp(`^${source}$`), names };
}

export class Router {
  constructor() {
    this.routes = [];
    this.resetHooks = [];
  }

  // handler(ctx) returns an answer {status, json | body | bodyBase64, headers} or nothing when
  // it wrote ctx.res itself. A later registration of the same method and pattern wins.
  route(method, pattern, handler) {
    const { regex, names } = compile(pattern);
    this.routes.unshift({ method: method.toUpperCase(), pattern, regex, names, handler });
  }

  get(pattern, handler) { this.route('GET', pattern, handler); }
  post(pattern, handler) { this.route('POST', pattern, handler); }
  put(pattern, handler) { this.route('PUT', pattern, handler); }
  patch(pattern, handler) { this.route('PATCH', pattern, handler); }
  delete(pattern, handler) { this.route('DELETE', pattern, handler); }

  // fn(state) runs at start-up (after every module registered) and on each control reset.
  onReset(fn) { this.resetHooks.push(fn); }

  match(method, path) {
    for (const r of this.routes) {
      if (r.method !== '*' && r.method !== method) continue;
      const m = r.regex.exec(path);
      if (!m) continue;
      const params = {};
      r.names.forEach((name, i) => { params[name] = decodeURIComponent(m[i + 1]); });
      return { route: r, params };
    }
    return null;
  }
}

export function isControl(path) {
  return path.startsWith(CONTROL_PREFIX);
}

function answerHead(answer) {
  const headers = { ...(answer.headers || {}) };
  let payload;
  if (answer.json !== undefined) {
    payload = Buffer.from(JSON.stringify(answer.json));
    if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
      headers['content-type'] = 'application/json';
    }
  } else if (answer.bodyBase64 !== undefined) {
    payload = Buffer.from(answer.bodyBase64, 'base64');
  } else if (answer.body !== undefined) {
    payload = Buffer.from(String(answer.body));
  } else {
    payload = Buffer.alloc(0);
  }
  headers['content-length'] = String(payload.length);
  return { headers, payload };
}

export function writeAnswer(res, answer) {
  const { headers, payload } = answerHead(answer);
  res.writeHead(answer.status || 200, headers);
  res.end(payload);
}

// The head and the first half of the body (at least its length promised in full); then the
// connection closes (`cut`) or stays silent until the client gives up.
export function writePartialAnswer(res, answer, cut) {
  const { headers, payload } = answerHead(answer);
  if (payload.length < 2) headers['content-length'] = String(payload.length + 2);
  res.writeHead(answer.status || 200, headers);
  res.flushHeaders();
  const half = payload.subarray(0, Math.floor(payload.length / 2));
  // end() lets what was written go out before the close.
  const done = () => { if (cut) res.socket.end(); };
  if (half.length) res.write(half, done);
  else done();
}
