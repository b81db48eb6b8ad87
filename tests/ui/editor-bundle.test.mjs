import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const renderer = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'renderer');

// The editor's script is parsed and run on the first opening of a clip; what the web engine
// allocates for it is collected a few seconds later, while the editor sits paused. The validation
// library is shaken down to the parts the draft and style schemas call: a named import of its
// namespace object brings every translation of its messages and its JSON-schema reader along
// (some 530 kB, a third of the script).
test('the editor bundle keeps only the parts of the validation library its schemas use', async () => {
  const result = await build({
    entryPoints: [path.join(renderer, 'editor', 'main.mjs')],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    charset: 'utf8',
    loader: { '.css': 'text' },
    write: false,
    metafile: true,
    logLevel: 'silent',
  });
  const inputs = Object.values(result.metafile.outputs)[0].inputs;
  const zod = Object.keys(inputs).map((p) => '/' + p.replace(/\\/g, '/')).filter((p) => p.includes('/node_modules/zod/'))
    .map((p) => p.slice(p.indexOf('/node_modules/zod/') + '/node_modules/zod/'.length));
  assert.ok(zod.some((p) => p.endsWith('core/schemas.js')), 'the schemas still come from the library');
  const locales = zod.filter((p) => p.includes('/locales/') && !p.endsWith('/index.js'));
  assert.deepEqual(locales, ['v4/locales/en.js']);
  assert.deepEqual(zod.filter((p) => /from-json-schema|\/compile\.js$/.test(p)), []);
});
