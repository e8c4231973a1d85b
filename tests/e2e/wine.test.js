// The Windows build (64-bit, under Wine) with the Windows build of the simulator:
// a receipt printed, executed and answered, the health report, and the exact bytes
// of the receipt file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { PREFIX, getJSON, postJSON, receiptBytes, startBridge, startSimulator } from './lib/harness.js';

test('the win64 bridge under Wine prints a receipt that the simulator answers', { timeout: 300000 }, async (t) => {
  const bridge = await startBridge(t, { windows: true, dev: false });
  startSimulator(t, bridge.data, [], { windows: true });

  const lines = [
    `S${PREFIX}Apă minerală „Izvor”;4.50;2;1\r\n`,
    `S${PREFIX}Pâine;3.20;1;2`,
    `T${PREFIX}2;12.20`,
  ];
  const since = Date.now();
  const printed = await postJSON(bridge.base + '/print', { id: '3456789', lines });
  assert.deepEqual(printed.body, { ok: true, id: '3456789', file: bridge.dirArg + '\\3456789.txt' });

  const status = await getJSON(`${bridge.base}/status/3456789?wait=15000&answer=1&since=${since}`);
  assert.equal(status.body.answered, true, JSON.stringify(status.body));
  assert.equal(status.body.pending, false);
  assert.equal(status.body.executed, true);
  assert.equal(status.body.response, receiptBytes(lines).toString('utf8'));
  const { state, nr, bf, payments } = status.body.result;
  assert.deepEqual({ state, nr, bf }, { state: 'ok', nr: 1, bf: 1 });
  assert.equal(payments.length, 1);
  assert.deepEqual([payments[0].name, payments[0].code, payments[0].amount, payments[0].cardCompany],
    ['Card', 2, 12.2, 'VISA']);

  const health = (await getJSON(bridge.base + '/health')).body;
  assert.equal(health.dir, bridge.dirArg);
  assert.equal(health.dirExists, true);
  assert.equal(health.port, bridge.port);
  assert.match(health.lastPrint, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/);
  assert.equal((await getJSON(bridge.base + '/version')).body.os, 'windows');

  // The receipt file as the bridge wrote it (the simulator only moved it): UTF-8
  // without a byte-order mark, each line ended by exactly one CR LF.
  assert.deepEqual(fs.readFileSync(path.join(bridge.data, 'executate', '3456789.txt')), receiptBytes(lines));
  assert.match(bridge.log(), /print ok id=3456789 lines=3 total=12\.20/);
});
