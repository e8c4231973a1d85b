// The page client as a page project gets it: `npm pack` in web/, installed from
// the tarball, imported by name, and its types checked against a page's use
// (tsc --noEmit) and against what the module really exports.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { ROOT, tempDir } from './lib/harness.js';

const require = createRequire(import.meta.url);
const ts = require('typescript');
const TSC = require.resolve('typescript/bin/tsc');
const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
  { cwd, encoding: 'utf8' });

test('npm pack makes a package that installs, imports by name and type-checks', async (t) => {
  const dir = tempDir(t);
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], path.join(ROOT, 'web')));
  assert.deepEqual(packed.files.map((f) => f.path).sort(),
    ['package.json', 'quintava-bridge.d.ts', 'quintava-bridge.js']);

  const project = path.join(dir, 'page');
  fs.mkdirSync(project);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'page', private: true, type: 'module' }));
  npm(['install', '--offline', path.join(dir, packed.filename)], project);
  for (const f of ['usage.ts', 'tsconfig.json']) {
    fs.copyFileSync(path.join(ROOT, 'tests/e2e/types', f), path.join(project, f));
  }

  // Imported by name from the page project, as its bundler does.
  const byName = execFileSync(process.execPath, ['--input-type=module', '-e',
    "import * as m from 'quintava-bridge'; console.log(Object.keys(m).sort().join(' '))"], { cwd: project, encoding: 'utf8' });
  assert.equal(byName.trim(), 'Bridge BridgeError DEFAULT_BASE newReceiptId');
  const installed = path.join(project, 'node_modules/quintava-bridge');
  const m = await import(pathToFileURL(path.join(installed, 'quintava-bridge.js')).href);
  assert.equal(new m.Bridge().base, 'http://127.0.0.1:7788');
  assert.equal(new m.Bridge('http://127.0.0.1:27788/').base, 'http://127.0.0.1:27788');
  const e = new m.BridgeError('timeout', 'x', { id: '1234567' });
  assert.ok(e instanceof Error);
  assert.deepEqual([e.name, e.code, e.id], ['BridgeError', 'timeout', '1234567']);

  try {
    execFileSync(process.execPath, [TSC, '-p', project], { cwd: project, encoding: 'utf8' });
  } catch (err) {
    assert.fail(`tsc --noEmit failed:\n${err.stdout}${err.stderr}`);
  }

  // The declarations name exactly what the module exports, and every method of Bridge.
  const program = ts.createProgram([path.join(installed, 'quintava-bridge.d.ts')], { strict: true, noEmit: true });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(path.join(installed, 'quintava-bridge.d.ts'));
  const exported = checker.getExportsOfModule(checker.getSymbolAtLocation(source))
    .filter((s) => s.flags & ts.SymbolFlags.Value).map((s) => s.name).sort();
  assert.deepEqual(exported, Object.keys(m).sort());
  const bridgeType = checker.getDeclaredTypeOfSymbol(
    checker.getExportsOfModule(checker.getSymbolAtLocation(source)).find((s) => s.name === 'Bridge'));
  const declaredMethods = checker.getPropertiesOfType(bridgeType)
    .filter((s) => s.flags & ts.SymbolFlags.Method).map((s) => s.name).sort();
  const methods = Object.getOwnPropertyNames(m.Bridge.prototype).filter((n) => n !== 'constructor').sort();
  assert.deepEqual(declaredMethods, methods);
});
