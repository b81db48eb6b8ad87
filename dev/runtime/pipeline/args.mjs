// Command-line reading for the stand-in pipeline. The core writes every flag and
// value as separate arguments, so a value is always the next argument, even one
// that starts with "--" (a prompt may).

const VALUED = new Set([
  '--source', '--project', '--clips', '--clip-length', '--more', '--edit', '--edit-file',
  '--prompt', '--site-project', '--from', '--to', '--ai-broll', '--language', '--style',
  '--subtitle-language', '--launch', '--batch', '--montage-from', '--find-quote',
]);
const SWITCHES = new Set(['--resume', '--cleanup', '--passage', '--preview-only']);

export const CLIP_LENGTH_KEYS = { auto: 90, short: 30, medium: 60, long: 90 };

const PROJECT_ID = /^[A-Za-z0-9_-]{1,80}$/;

export function validProjectId(text) {
  return typeof text === 'string' && PROJECT_ID.test(text);
}

export class ArgError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function wholeNumber(flag, text, min, max) {
  if (!/^[0-9]{1,10}$/.test(text)) throw new ArgError('invalid_arguments', `${flag} : nombre entier attendu (« ${text} »)`);
  const n = Number(text);
  if (n < min || n > max) throw new ArgError('invalid_arguments', `${flag} : ${n} hors de ${min}..${max}`);
  return n;
}

function seconds(flag, text) {
  if (!/^[0-9]+(\.[0-9]+)?$/.test(text)) throw new ArgError('invalid_arguments', `${flag} : durée attendue (« ${text} »)`);
  const n = Number(text);
  if (!(n < 86400)) throw new ArgError('invalid_arguments', `${flag} : ${text} hors limites`);
  return n;
}

function jsonObject(flag, text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new ArgError('invalid_arguments', `${flag} : JSON illisible`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new ArgError('invalid_arguments', `${flag} : objet JSON attendu`);
  }
  return value;
}

// Returns the options object; throws ArgError on anything the core would never write.
export function parseArgs(argv) {
  const raw = new Map();
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i];
    if (raw.has(flag)) throw new ArgError('invalid_arguments', `${flag} donné deux fois`);
    if (SWITCHES.has(flag)) {
      raw.set(flag, true);
    } else if (VALUED.has(flag)) {
      if (i + 1 >= argv.length) throw new ArgError('invalid_arguments', `${flag} : valeur manquante`);
      raw.set(flag, argv[++i]);
    } else {
      throw new ArgError('invalid_arguments', `argument inconnu : ${flag}`);
    }
  }

  const o = {
    source: raw.get('--source'),
    project: raw.get('--project'),
    clips: 1,
    clipLength: 30,
    clipLengthKey: undefined,
    resume: raw.has('--resume'),
    more: undefined,
    edit: undefined,
    editFile: raw.get('--edit-file'),
    prompt: raw.get('--prompt'),
    siteProject: raw.get('--site-project'),
    cleanup: raw.has('--cleanup'),
    passage: raw.has('--passage'),
    from: undefined,
    to: undefined,
    aiBroll: raw.get('--ai-broll'),
    language: raw.get('--language'),
    style: undefined,
    subtitleLanguage: raw.get('--subtitle-language'),
    launch: undefined,
    batch: raw.get('--batch'),
    montageFrom: undefined,
    findQuote: raw.get('--find-quote'),
    previewOnly: raw.has('--preview-only'),
  };

  if (o.project !== undefined && !validProjectId(o.project)) {
    // The id names a folder under projects/: anything else could write outside it.
    throw new ArgError('project_invalid', `identifiant de projet invalide : « ${o.project} »`);
  }
  if (raw.has('--clips')) o.clips = wholeNumber('--clips', raw.get('--clips'), 1, 20);
  if (raw.has('--clip-length')) {
    const v = raw.get('--clip-length');
    if (Object.prototype.hasOwnProperty.call(CLIP_LENGTH_KEYS, v)) {
      o.clipLengthKey = v;
      o.clipLength = CLIP_LENGTH_KEYS[v];
    } else {
      o.clipLength = wholeNumber('--clip-length', v, 5, 90);
    }
  }
  if (raw.has('--more')) o.more = wholeNumber('--more', raw.get('--more'), 1, 20);
  if (raw.has('--edit')) o.edit = wholeNumber('--edit', raw.get('--edit'), 1, 99);
  if (raw.has('--from')) o.from = seconds('--from', raw.get('--from'));
  if (raw.has('--to')) o.to = seconds('--to', raw.get('--to'));
  if (raw.has('--style')) o.style = jsonObject('--style', raw.get('--style'));
  if (raw.has('--launch')) o.launch = jsonObject('--launch', raw.get('--launch'));
  if (raw.has('--montage-from')) o.montageFrom = raw.get('--montage-from').split(',').filter((s) => s !== '');
  if (o.aiBroll !== undefined && o.aiBroll !== 'video' && o.aiBroll !== 'images') {
    throw new ArgError('invalid_arguments', `--ai-broll : « ${o.aiBroll} » inconnu`);
  }
  if (o.siteProject !== undefined && !validProjectId(o.siteProject)) {
    throw new ArgError('invalid_arguments', '--site-project : identifiant invalide');
  }
  if (o.batch !== undefined && !validProjectId(o.batch)) {
    throw new ArgError('invalid_arguments', '--batch : identifiant invalide');
  }
  if (o.passage && (o.from === undefined || o.to === undefined)) {
    throw new ArgError('invalid_arguments', '--passage demande --from et --to');
  }
  if ((o.edit === undefined) !== (o.editFile === undefined)) {
    throw new ArgError('edit_invalid', '--edit et --edit-file vont ensemble');
  }

  if (o.findQuote !== undefined) {
    o.mode = 'quote';
    if (o.project === undefined) throw new ArgError('invalid_arguments', '--find-quote demande --project');
  } else if (o.previewOnly) {
    o.mode = 'preview';
    if (o.project === undefined || o.edit === undefined) {
      throw new ArgError('edit_invalid', '--preview-only demande --project, --edit et --edit-file');
    }
  } else if (o.edit !== undefined) {
    o.mode = 'edit';
  } else if (o.more !== undefined) {
    o.mode = 'more';
  } else if (o.resume) {
    o.mode = 'resume';
  } else {
    o.mode = 'new';
  }
  if ((o.mode === 'edit' || o.mode === 'more') && o.project === undefined) {
    throw new ArgError('invalid_arguments', `--${o.mode} demande --project`);
  }
  return o;
}
