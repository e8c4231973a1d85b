// docs/openapi.yaml: a valid OpenAPI 3.1 document, and true to the running
// bridge: every reply below matches the documented status, content type and
// schema, and every documented status of every operation really occurs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { Validator } from '@seriousme/openapi-schema-validator';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import YAML from 'yaml';

import { PREFIX, ROOT, startBridge, startSimulator } from './lib/harness.js';

const DOC = path.join(ROOT, 'docs/openapi.yaml');
const METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];

async function load(doc) {
  const v = new Validator();
  const res = await v.validate(doc);
  return { res, api: res.valid ? v.resolveRefs() : null };
}

// One request exactly as given (Host and Origin included) over a fresh
// connection; the reply is read until the bridge closes it.
function exchange(port, head, body = '') {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const chunks = [];
    sock.on('data', (c) => chunks.push(c));
    sock.on('error', reject);
    sock.on('close', () => {
      const text = Buffer.concat(chunks);
      const end = text.indexOf('\r\n\r\n');
      const lines = text.subarray(0, end).toString('latin1').split('\r\n');
      const headers = {};
      for (const l of lines.slice(1)) {
        const i = l.indexOf(':');
        headers[l.slice(0, i).toLowerCase()] ??= l.slice(i + 1).trim();
      }
      resolve({ status: Number(lines[0].split(' ')[1]), headers, body: text.subarray(end + 4).toString('utf8') });
    });
    sock.write(head + '\r\n');
    sock.write(body);
  });
}

function request(port, method, target, headers = {}, body) {
  const all = { Host: `127.0.0.1:${port}`, Connection: 'close', ...headers };
  if (body !== undefined) all['Content-Length'] = Buffer.byteLength(body);
  const head = `${method} ${target} HTTP/1.1\r\n` + Object.entries(all).map(([k, v]) => `${k}: ${v}\r\n`).join('');
  return exchange(port, head, body);
}

// The documented path for a concrete one: an exact path first, then a template.
function docPath(api, concrete) {
  if (api.paths[concrete]) return concrete;
  return Object.keys(api.paths).find((p) => {
    if (!p.includes('{')) return false;
    const re = new RegExp('^' + p.replace(/\{[^}]+\}/g, '[^/]+') + '$');
    return re.test(concrete);
  });
}

test('the document is valid OpenAPI 3.1, and the validator does reject a broken one', async () => {
  const { res } = await load(DOC);
  assert.ok(res.valid, JSON.stringify(res.errors, null, 1));
  const broken = YAML.parse(fs.readFileSync(DOC, 'utf8'));
  delete broken.paths['/health'].get.responses['200'].description;
  assert.equal((await load(broken)).res.valid, false);
});

test('every reply of the running bridge is documented, and every documented status occurs', async (t) => {
  const { api } = await load(DOC);
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  addFormats(ajv);
  const bridge = await startBridge(t, { dev: false });
  startSimulator(t, bridge.data);
  const json = { 'Content-Type': 'application/json' };
  const receipt = { id: '1234567', lines: [`S${PREFIX}Cafea;7.50;2;1`, `T${PREFIX}2;15.00`] };
  // Bodies over the server's 8 MiB bound: a declared length is refused before the
  // body is read; a chunked body as soon as it passes the bound.
  const tooLong = { 'Content-Type': 'application/json', 'Content-Length': 9 << 20 };
  const chunked = `POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
    `Transfer-Encoding: chunked\r\n`;
  const chunkedBody = (8 << 20).toString(16) + '\r\n' + 'x'.repeat(8 << 20) + '\r\n1\r\n';

  // In order: the print comes before the status and health that report it.
  const requests = [
    ['GET', '/version'],
    ['GET', '/health'],
    ['POST', '/print', json, JSON.stringify(receipt)],
    ['POST', '/print', json, JSON.stringify(receipt)],  // duplicate
    ['POST', '/print', json, JSON.stringify({ lines: [`T${PREFIX}1;1`] })],
    ['POST', '/print', json, '"not an object"'],
    ['POST', '/print', tooLong],
    ['POST', '/print', chunked, chunkedBody],
    ['GET', '/print'],
    ['GET', '/status/1234567?wait=15000&answer=1&since=' + Date.now()],
    ['GET', '/status/7654321'],
    ['GET', '/status/123'],
    ['GET', '/status'],
    ['GET', '/health'],
    ['GET', '/config'],
    ['POST', '/config', json, JSON.stringify({ cardTerminal: true, dir: bridge.data })],
    ['POST', '/config', json, JSON.stringify({ dir: path.join(bridge.data, 'missing') })],
    ['POST', '/config', json, '{}'],
    ['POST', '/config', tooLong],
    ['POST', '/config', chunked, chunkedBody],
    ['DELETE', '/config'],
    ['GET', '/update/check'],
    ['POST', '/update/check'],
    ['GET', '/'],
    ['GET', '/no-such-page'],
    ['GET', '/health', { Host: 'pos.example:7788' }],
  ];
  // Every operation: its preflight from an allowed origin, and a refused origin.
  for (const [p, item] of Object.entries(api.paths)) {
    const concrete = p.replace('{id}', '1234567').replace('{unknown}', 'no-such-page');
    for (const m of METHODS.filter((m) => item[m])) {
      requests.push([m.toUpperCase(), concrete, { Origin: 'https://pos.example' }]);
      if (m === 'options') requests.push(['OPTIONS', concrete, { Origin: 'http://localhost:5173' }]);
    }
  }

  const seen = new Set();
  const failures = [];
  for (const [method, target, headers, body] of requests) {
    const r = typeof headers === 'string'
      ? await exchange(bridge.port, headers.replace('%s', target), body)
      : await request(bridge.port, method, target, headers, body);
    const label = `${method} ${target.slice(0, 60)} -> ${r.status}`;
    const p = docPath(api, target.split('?')[0]);
    const op = p && api.paths[p][method.toLowerCase()];
    const resp = op?.responses[String(r.status)];
    if (!resp) {
      failures.push(`${label}: not documented`);
      continue;
    }
    seen.add(`${method.toLowerCase()} ${p} ${r.status}`);
    for (const [name, h] of Object.entries(resp.headers || {})) {
      const value = r.headers[name.toLowerCase()];
      if (value !== undefined && !ajv.validate(h.schema, value)) failures.push(`${label}: header ${name}: ${value}`);
    }
    if (!resp.content) {
      if (r.body !== '') failures.push(`${label}: body where none is documented`);
      continue;
    }
    const type = (r.headers['content-type'] || '').split(';')[0];
    const media = resp.content[type];
    if (!media) {
      failures.push(`${label}: content type ${type} not documented`);
      continue;
    }
    const value = type === 'application/json' ? JSON.parse(r.body) : r.body;
    if (!ajv.validate(media.schema, value)) {
      failures.push(`${label}: ${ajv.errorsText(ajv.errors)}\n  ${r.body.slice(0, 400)}`);
    }
  }
  assert.deepEqual(failures, []);

  const documented = [];
  for (const [p, item] of Object.entries(api.paths)) {
    for (const m of METHODS.filter((m) => item[m])) {
      for (const status of Object.keys(item[m].responses)) documented.push(`${m} ${p} ${status}`);
    }
  }
  assert.deepEqual(documented.filter((d) => !seen.has(d)), [], 'documented statuses that never occurred');
});
