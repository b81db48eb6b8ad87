// The interface's layering check over a copy of renderer/: the tree as it is passes; a circle,
// an import of a higher folder, a bundle importing the other and the shared room importing a
// bundle each fail it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(repo, 'scripts/check-interface-layers.mjs');

function copyTree() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'layers-'));
  for (const part of ['app', 'texts', 'editor', 'common']) fs.cpSync(path.join(repo, 'renderer', part), path.join(dir, 'renderer', part), { recursive: true });
  return dir;
}
function check(dir) {
  const run = spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
  return { code: run.status, out: run.stdout };
}
function prepend(dir, file, line) {
  const p = path.join(dir, 'renderer', file);
  fs.writeFileSync(p, line + '\n' + fs.readFileSync(p, 'utf8'));
}

test('the tree passes, and each kind of wrong import fails with its own line', () => {
  const dir = copyTree();
  try {
    assert.deepEqual(check(dir), { code: 0, out: 'interface layering: ok\n' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const cases = [
    ['app/clips/library.mjs', "import { clipsToSort, openSort } from './sort.mjs';", /circle: renderer\/app\/clips\/library\.mjs -> renderer\/app\/clips\/sort\.mjs -> renderer\/app\/clips\/library\.mjs/],
    ['app/account/gate.mjs', "import {\n  renderUpdate,\n} from '../update/update.mjs';", /account\/gate\.mjs imports renderer\/app\/update\/update\.mjs, a folder above its own/],
    ['app/shell/nav.mjs', "const e = () => import('../../editor/main.mjs');", /shell\/nav\.mjs imports renderer\/editor\/main\.mjs: the editor is a bundle of its own/],
    ['texts/tables.mjs', "export { state } from '../app/shell/state.mjs';", /texts\/tables\.mjs imports renderer\/app\/shell\/state\.mjs: the texts sit below/],
    ['app/shell/dom.mjs', "import './nowhere.mjs';", /dom\.mjs imports renderer\/app\/shell\/nowhere\.mjs, which is missing/],
    ['editor/render/compositor-gl.mjs', "import { composeFrame } from './compositor.mjs';", /circle: renderer\/editor\/render\/compositor\.mjs -> renderer\/editor\/render\/compositor-gl\.mjs -> renderer\/editor\/render\/compositor\.mjs/],
    ['editor/plan/replan.mjs', "import { PreviewFrame } from '../render/player.mjs';", /editor\/plan\/replan\.mjs imports renderer\/editor\/render\/player\.mjs, a folder above its own/],
    ['editor/data/styles.mjs', "import { fontsForAss } from '../screen/subpicker.mjs';", /editor\/data\/styles\.mjs imports renderer\/editor\/screen\/subpicker\.mjs, a folder above its own/],
    ['editor/data/i18n.mjs', "import { LOCALES } from '../../app/shell/i18n.mjs';", /editor\/data\/i18n\.mjs imports renderer\/app\/shell\/i18n\.mjs: the application is a bundle of its own/],
    ['common/locales.mjs', "import { t } from '../app/shell/text.mjs';", /common\/locales\.mjs imports renderer\/app\/shell\/text\.mjs: the shared room sits below both bundles/],
  ];
  for (const [file, line, expected] of cases) {
    const dir = copyTree();
    try {
      prepend(dir, file, line);
      const { code, out } = check(dir);
      assert.equal(code, 1, file);
      assert.match(out, expected);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});
