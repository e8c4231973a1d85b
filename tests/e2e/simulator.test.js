// The fiscal-driver simulator on its own: what it leaves in the data folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { PREFIX, receiptBytes, readIfExists, sleep, startSimulator, tempDir, waitFor } from './lib/harness.js';

const S = (text) => 'S' + PREFIX + text;
const T = (text) => 'T' + PREFIX + text;

function put(data, id, lines) {
  fs.writeFileSync(path.join(data, id + '.txt'), receiptBytes(lines));
}

const executed = (data, id) => fs.existsSync(path.join(data, 'executate', id + '.txt'));
const answer = (data, id) => readIfExists(path.join(data, 'raspuns', id + '.nrb'));
const response = (data, id) => readIfExists(path.join(data, 'raspuns', id + '.txt'));

test('answers OK with counters that go on from receipt to receipt and across restarts', async (t) => {
  const data = tempDir(t);
  const sim = startSimulator(t, data);
  put(data, '1000001', [S('Cafea;7.50;2;1'), T('1;15.00')]);
  await waitFor('the first answer', () => answer(data, '1000001'));
  put(data, '1000002', [S('Apă;4.00;1;1'), T('1;1.50'), T('2;2.50')]);
  await waitFor('the second answer', () => answer(data, '1000002'));

  assert.ok(executed(data, '1000001') && !fs.existsSync(path.join(data, '1000001.txt')));
  assert.deepEqual(fs.readFileSync(path.join(data, 'executate', '1000002.txt')),
    receiptBytes([S('Apă;4.00;1;1'), T('1;1.50'), T('2;2.50')]));
  assert.equal(response(data, '1000001'), `${S('Cafea;7.50;2;1')}\r\n${T('1;15.00')}\r\n`);
  assert.equal(answer(data, '1000001'), 'OK;Z=1|NR=1|BF=1\r\nNumeTipPlata=Numerar;CodTipPlata=1;Suma=15,00\r\n');
  const second = answer(data, '1000002').split('\r\n');
  assert.equal(second[0], 'OK;Z=1|NR=2|BF=2');
  assert.equal(second[1], 'NumeTipPlata=Numerar;CodTipPlata=1;Suma=1,50');
  assert.match(second[2], /^NumeTipPlata=Card;CodTipPlata=2;Suma=2,50;ReceiptNo=2;AuthCode=\w+;RRN=\d+;CardNo=X+\d{4};BatchNo=1;CardCompany=VISA;PaymentDate=\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);

  await sim.stop();
  startSimulator(t, data);
  put(data, '1000003', [S('Ceai;5;1;1'), T('1;5')]);
  await waitFor('the answer after a restart', () => answer(data, '1000003'));
  assert.match(answer(data, '1000003'), /^OK;Z=1\|NR=3\|BF=3\r\n/);
});

test('refused lines, the other answers and holding back', async (t) => {
  const cases = [
    {
      name: 'a line whose text asks for it is refused, and nothing is printed',
      args: [],
      lines: [S('Cafea;7.50;1;1'), S('refuz: stoc epuizat;3;1;1'), T('1;10.50')],
      settled: (d, id) => response(d, id),
      check: (d, id) => {
        assert.equal(response(d, id),
          `${S('Cafea;7.50;1;1')}\r\nS,1,______,_,Er;refuz: stoc epuizat;3;1;1\r\n${T('1;10.50')}\r\n`);
        assert.equal(answer(d, id), '');
        assert.ok(executed(d, id));
      },
    },
    {
      name: '--answer cancelled',
      args: ['--answer', 'cancelled'],
      lines: [S('Cafea;7.50;1;1'), T('2;7.50')],
      settled: (d, id) => answer(d, id),
      check: (d, id) => assert.equal(answer(d, id), 'CANCELLED\r\nNumeTipPlata=Card;CodTipPlata=2;Suma=7,50\r\n'),
    },
    {
      name: '--answer none moves the receipt and writes nothing',
      args: ['--answer', 'none'],
      lines: [S('Cafea;7.50;1;1'), T('1;7.50')],
      settled: (d, id) => executed(d, id),
      check: async (d, id) => {
        await sleep(500);
        assert.deepEqual(fs.readdirSync(path.join(d, 'raspuns')), []);
      },
    },
    {
      name: '--hold leaves the receipt pending',
      args: ['--hold'],
      lines: [S('Cafea;7.50;1;1'), T('1;7.50')],
      settled: async () => { await sleep(1200); return true; },
      check: (d, id) => {
        assert.ok(fs.existsSync(path.join(d, id + '.txt')));
        assert.ok(!fs.existsSync(path.join(d, 'executate')));
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const data = tempDir(t);
      startSimulator(t, data, c.args);
      put(data, '2000001', c.lines);
      await waitFor(c.name, () => c.settled(data, '2000001'));
      await c.check(data, '2000001');
    });
  }
});
