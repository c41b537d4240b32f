// The JSON API against its OpenAPI document: the document passes a validator, and every
// operation is exercised on a real Pellidor with a labsim database (every slot state, each
// error the document lists) with every answer checked against the document: its status is
// listed for the operation, its media type is the listed one, its listed headers are there,
// and a JSON body validates against the operation's schema for that status. At the end, every
// status the document lists has been seen.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const SwaggerParser = require('@apidevtools/swagger-parser');
const Ajv2020 = require('ajv/dist/2020');
const addFormats = require('ajv-formats');
const { startPellidor, sql, lockDatabase, addAccount } = require('./support/pellidor');

const documentFile = path.resolve(__dirname, '../../resources/web/openapi.json');
const doc = JSON.parse(fs.readFileSync(documentFile, 'utf8'));
const login = { user: 'user', password: 'quillmax' };
const wrongLogin = { user: 'user', password: 'not the password' };

// The document's schemas, resolved by JSON pointer into the document itself, so that its own
// $refs ("#/components/schemas/Device") resolve as written.
const ajv = new Ajv2020({ allErrors: true, strict: false });
addFormats(ajv);
ajv.addSchema(doc, 'openapi.json');
const validators = new Map();
function validatorAt(pointer) {
  if (!validators.has(pointer)) validators.set(pointer, ajv.compile({ $ref: 'openapi.json' + pointer }));
  return validators.get(pointer);
}

function at(pointer) {
  return pointer.slice(2).split('/').reduce((node, part) => node && node[part.replace(/~1/g, '/').replace(/~0/g, '~')], doc);
}
const escaped = (part) => part.replace(/~/g, '~0').replace(/\//g, '~1');

const operations = Object.entries(doc.paths).flatMap(([template, item]) =>
  ['get', 'post'].filter((method) => item[method]).map((method) => ({ method, template })));
const seen = new Set(); // "get /devices 200": each documented answer met
const describeOperation = (method, template) => `${method.toUpperCase()} ${template}`;

function assertValid(pointer, value, what) {
  const validate = validatorAt(pointer);
  assert.ok(validate(value), `${what} does not match ${pointer}: ${ajv.errorsText(validate.errors)}\n${JSON.stringify(value)}`);
}

// Checks an answer against the document's word for the operation and its status.
function checkAnswer(method, template, answer) {
  const what = `${describeOperation(method, template)} answered ${answer.status}`;
  let pointer = `#/paths/${escaped(template)}/${method}/responses/${answer.status}`;
  let documented = at(pointer);
  assert.ok(documented, `${what}, which the document does not list for it`);
  if (documented.$ref) {
    pointer = documented.$ref;
    documented = at(pointer);
  }
  const type = (answer.headers.get('content-type') || '').split(';')[0].trim();
  const content = documented.content || {};
  assert.ok(Object.keys(content).length === 0 || type in content,
    `${what} as ${type}; the document says ${Object.keys(content).join(', ')}`);
  for (const [name, header] of Object.entries(documented.headers || {})) {
    const value = answer.headers.get(name);
    assert.ok(value !== null, `${what} without its header ${name}`);
    if (header.schema && header.schema.type === 'integer') assert.match(value, /^\d+$/, `${what}: ${name}`);
  }
  if (type === 'application/json') {
    assertValid(`${pointer}/content/application~1json/schema`, answer.body, what);
  }
  seen.add(`${method} ${template} ${answer.status}`);
}

const basic = ({ user, password }) => 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');

// One request; the answer's JSON body parsed. A Pause or Stop names the experiment it is for:
// by default the one labsim's fixed scenario starts in the slot; null sends no body.
async function request(server, method, template,
  { slot = 1, query = '', login: credentials = login, headers = {}, experimentId = `K${slot}-0001`, more = {} } = {}) {
  const url = server.url + 'api/v1' + template.replace('{slot}', String(slot)) + query;
  const named = method === 'post' && experimentId !== null;
  const response = await fetch(url, {
    method: method.toUpperCase(),
    headers: {
      ...(credentials ? { Authorization: basic(credentials) } : {}),
      ...(named ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body: named ? JSON.stringify({ experimentId, ...more }) : undefined,
    redirect: 'manual',
  });
  const text = await response.text();
  const json = (response.headers.get('content-type') || '').startsWith('application/json');
  return { status: response.status, headers: response.headers, body: json ? JSON.parse(text) : text };
}

// A request whose answer must have the given status and match the document.
async function exchange(server, method, template, status, options = {}) {
  const answer = await request(server, method, template, options);
  assert.equal(answer.status, status,
    `${describeOperation(method, template)} (slot ${options.slot || 1}): ${JSON.stringify(answer.body)}`);
  checkAnswer(method, template, answer);
  return answer.body;
}

// The event stream as a reader of events ({ id, event, data }); comment lines and the retry
// advice are skipped.
async function openEvents(server, headers = {}) {
  const abort = new AbortController();
  const response = await fetch(server.url + 'api/v1/events', {
    headers: { Authorization: basic(login), Accept: 'text/event-stream', ...headers },
    signal: abort.signal,
  });
  checkAnswer('get', '/events', { status: response.status, headers: response.headers, body: null });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  async function next(timeout = 30000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const end = buffer.indexOf('\n\n');
      if (end >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const event = { id: null, event: 'message', data: null };
        for (const line of block.split('\n')) {
          const [, field, value] = /^([^:]*):? ?(.*)$/.exec(line);
          if (field === 'id' || field === 'event') event[field] = value;
          if (field === 'data') event.data = event.data === null ? value : event.data + '\n' + value;
        }
        if (event.data !== null) return { ...event, data: JSON.parse(event.data) };
        continue;
      }
      let timer;
      const read = await Promise.race([
        reader.read(),
        new Promise((resolve) => { timer = setTimeout(resolve, Math.max(0, deadline - Date.now()), null); }),
      ]);
      clearTimeout(timer);
      assert.ok(read, 'no event within ' + timeout + ' ms');
      assert.ok(!read.done, 'the stream ended');
      buffer += decoder.decode(read.value, { stream: true });
    }
  }
  return { next, close: () => abort.abort() };
}

const schemaOf = (name) => `#/components/schemas/${name}`;
const databaseStatus = (server, slot) => sql(server, `select status from xpstatus_tbl where deviceid = '${slot}';`);

describe('the API on the fixed scenario', () => {
  let server;

  before(async () => {
    server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 2 });
  });

  after(async () => {
    if (server) await server.stop();
  });

  test('the document is valid OpenAPI 3.1 and is what the server serves', async () => {
    await SwaggerParser.validate(structuredClone(doc));
    assert.equal(doc.openapi.startsWith('3.1.'), true);
    const served = await exchange(server, 'get', '/openapi.json', 200);
    assert.deepEqual(served, doc);
  });

  test('every operation without a login, or with a wrong one, is refused with the Basic challenge', async () => {
    for (const { method, template } of operations) {
      for (const credentials of [null, wrongLogin]) {
        const answer = await request(server, method, template, { login: credentials });
        assert.equal(answer.status, 401, describeOperation(method, template));
        assert.equal(answer.headers.get('www-authenticate'), 'Basic realm="Caldorin"');
        checkAnswer(method, template, answer);
      }
      // A good login between the wrong ones keeps the address from being refused for a while.
      await exchange(server, 'get', '/openapi.json', 200);
    }
  });

  test('reads: the snapshot, every slot, the summaries and the slots that are none', async () => {
    const snapshot = await exchange(server, 'get', '/devices', 200);
    assert.equal(snapshot.failure, null);
    assert.deepEqual(snapshot.devices.map((device) => device.state),
      ['running', 'running', 'finished', 'failed', 'running', 'running', 'none', 'unavailable']);
    for (let slot = 1; slot <= 8; slot++) {
      const device = await exchange(server, 'get', '/devices/{slot}', 200, { slot });
      assert.equal(device.slot, slot);
      assert.equal(device.device, `Kinetra Device ${slot}`);
    }
    for (const slot of ['9', '0', '-1', 'x', '1x', '01x']) {
      const failure = await exchange(server, 'get', '/devices/{slot}', 404, { slot });
      assert.equal(failure.error, 'no such device');
    }

    const summary = await exchange(server, 'get', '/devices/{slot}/summary', 200, { slot: 1 });
    assert.equal(summary.experimentId, 'K1-0001');
    assert.match(summary.summary, /^Experiment: Growth curve E\. coli K-12\r?\nIdentifier: K1-0001/);
    for (const slot of [2, 5]) {
      const refusal = await exchange(server, 'get', '/devices/{slot}/summary', 403, { slot });
      assert.equal(refusal.detail, 'The set-up summary of a secure experiment is not shown.');
    }
    for (const slot of [7, 8, 9]) await exchange(server, 'get', '/devices/{slot}/summary', 404, { slot });

    const monitor = await exchange(server, 'get', '/monitor', 200);
    assert.equal(monitor.pollSeconds, 1);
    assert.ok(monitor.reads >= 1);
    assert.equal(monitor.failure, null);
  });

  test('Pause and Stop: 200 where the observer page offers the button, else 409 with its reason', async () => {
    // In order: each row sees what the rows before it did.
    const cases = [
      { slot: 1, action: 'pause', status: 428, experimentId: null, error: 'no experiment named' },
      { slot: 1, action: 'stop', status: 428, experimentId: null, error: 'no experiment named' },
      { slot: 1, action: 'pause', status: 409, experimentId: 'K1-0002', error: 'another experiment', now: 'K1-0001' },
      { slot: 1, action: 'pause', status: 200, state: 'paused' },
      { slot: 1, action: 'pause', status: 409, detail: 'The experiment is paused already.' },
      { slot: 6, action: 'pause', status: 409, detail: 'The instrument takes a pause only while it measures; its activity now: "Shaking".' },
      { slot: 6, action: 'stop', status: 200, state: 'stopped' },
      { slot: 6, action: 'stop', status: 409, detail: 'The experiment has stopped.' },
      { slot: 6, action: 'pause', status: 409, detail: 'The experiment has stopped.' },
      { slot: 3, action: 'pause', status: 409, detail: 'The experiment is "completed" and cannot be paused.' },
      { slot: 3, action: 'stop', status: 409, detail: 'The experiment is "completed" and cannot be stopped.' },
      { slot: 4, action: 'stop', status: 409, detail: 'The experiment ended in an error.' },
      { slot: 7, action: 'pause', status: 409, detail: 'Kinetra Device 7 has no experiment.' },
      { slot: 8, action: 'stop', status: 409, detail: 'Kinetra Device 8 is not available.' },
      { slot: 9, action: 'pause', status: 404 },
      { slot: 9, action: 'stop', status: 404 },
    ];
    for (const row of cases) {
      const options = { slot: row.slot, ...('experimentId' in row ? { experimentId: row.experimentId } : {}) };
      const body = await exchange(server, 'post', `/devices/{slot}/${row.action}`, row.status, options);
      if (row.error) assert.equal(body.error, row.error, `slot ${row.slot} ${row.action}`);
      if (row.now) {
        assert.equal(body.experimentId, row.now);
        assert.equal(databaseStatus(server, row.slot), 'running', 'a request for another experiment wrote nothing');
      }
      if (row.state) {
        assert.equal(body.state, row.state, `slot ${row.slot} ${row.action}`);
        assert.equal(databaseStatus(server, row.slot), row.state);
      }
      if (row.detail) assert.equal(body.detail, row.detail, `slot ${row.slot} ${row.action}`);
    }

    // Every state the document names, each entry valid.
    const snapshot = await exchange(server, 'get', '/devices', 200);
    const states = snapshot.devices.map((device) => device.state);
    assert.deepEqual(states, ['paused', 'running', 'finished', 'failed', 'running', 'stopped', 'none', 'unavailable']);
    for (let slot = 1; slot <= 8; slot++) await exchange(server, 'get', '/devices/{slot}', 200, { slot });
    // A status word of the lab's own that says nothing the server knows: "other", shown as it is.
    sql(server, "update xpstatus_tbl set status = 'Held' where deviceid = '5';");
    let held;
    for (const started = Date.now(); (held = await exchange(server, 'get', '/devices/{slot}', 200, { slot: 5 })).state !== 'other';) {
      assert.ok(Date.now() - started < 30000, 'the poller did not see the change');
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    assert.equal(held.status, 'Held');
    sql(server, "update xpstatus_tbl set status = 'running' where deviceid = '5';");
    assert.deepEqual([...new Set([...states, held.state])].sort(), [...doc.components.schemas.Device.properties.state.enum].sort());
  });

  test('history and trail: the recorded values as JSON and CSV, the requests with who asked', async () => {
    const history = await exchange(server, 'get', '/devices/{slot}/history', 200, { slot: 3 });
    assert.equal(history.experimentId, 'K3-0001');
    assert.ok(history.points.length >= 1);
    assert.ok(history.points.every((point) => point.experimentId === 'K3-0001'));
    const csv = await exchange(server, 'get', '/devices/{slot}/history', 200,
      { slot: 3, query: '?from=2000-01-01T00:00:00Z', headers: { Accept: 'text/csv' } });
    assert.match(csv, /^at,experimentId,state,status,progress,cover,cassette,activity,error,stale\r\n/);
    // A link sets no Accept header: format=csv asks for the same file, to be saved.
    const linked = await request(server, 'get', '/devices/{slot}/history', { slot: 3, query: '?from=2000-01-01T00:00:00Z&format=csv' });
    checkAnswer('get', '/devices/{slot}/history', linked);
    assert.equal(linked.body, csv);
    assert.equal(linked.headers.get('content-disposition'), 'attachment; filename="kinetra-device-3-history.csv"');
    const span = await exchange(server, 'get', '/devices/{slot}/history', 200,
      { slot: 3, query: '?from=2000-01-01T00:00:00Z&to=2000-01-02T00:00:00%2B01:00' });
    assert.deepEqual(span, { slot: 3, experimentId: null, recordBegins: null, points: [] });
    // The fixed scenario's experiments started in 2008: their record begins with the server.
    assert.deepEqual(history.recordBegins, { at: history.points[0].at, atServerStart: true });
    const chart = await exchange(server, 'get', '/devices/{slot}/history', 200, { slot: 3, query: '?points=2' });
    assert.ok(chart.points.length >= Math.min(2, history.points.length));
    for (const query of ['?from=yesterday', '?to=2026-12-16T10:00:00%2B25:00', '?from=%zz', '?points=1', '?points=x', '?format=xml']) {
      await exchange(server, 'get', '/devices/{slot}/history', 400, { slot: 3, query });
    }

    // The Pause and the Stop of the test before, newest first: the one passed on, and every
    // refusal with the reason its requester was told.
    const six = await exchange(server, 'get', '/devices/{slot}/trail', 200, { slot: 6 });
    assert.deepEqual(six.requests.filter((entry) => entry.passedOn)
      .map(({ word, user, source, passedOn, result }) => ({ word, user, source, passedOn, result })),
      [{ word: 'stopped', user: 'user', source: 'api', passedOn: true, result: 'passed on' }]);
    assert.deepEqual(six.requests.map(({ word, passedOn, result }) => [word, passedOn, result]), [
      ['paused', false, 'The experiment has stopped.'],
      ['stopped', false, 'The experiment has stopped.'],
      ['stopped', true, 'passed on'],
      ['paused', false, 'The instrument takes a pause only while it measures; its activity now: "Shaking".'],
    ]);
    assert.equal((await exchange(server, 'get', '/devices/{slot}/trail', 200, { slot: 1 })).requests[0].word, 'paused');
    for (const template of ['/devices/{slot}/history', '/devices/{slot}/trail']) {
      await exchange(server, 'get', template, 404, { slot: 9 });
    }
  });

  test('a POST from another site is refused before it reaches the API', async () => {
    for (const action of ['pause', 'stop']) {
      for (const headers of [{ 'Sec-Fetch-Site': 'cross-site' }, { Origin: 'http://elsewhere.invalid' }]) {
        await exchange(server, 'post', `/devices/{slot}/${action}`, 403, { slot: 5, headers });
      }
    }
    assert.equal(databaseStatus(server, 5), 'running');
  });

  test('the event stream: the snapshot first, then each change; a reconnect gets what it missed', async () => {
    const first = await openEvents(server);
    let event = await first.next();
    assert.equal(event.event, 'snapshot');
    assertValid(schemaOf('Snapshot'), event.data, 'the snapshot event');
    assert.match(event.id, /^\d+\.\d+$/);

    // The next event of slot 2: a change of another slot by an earlier test may come first.
    const nextOfSlot = async (stream, slot) => {
      for (;;) {
        const next = await stream.next();
        if (next.event !== 'device' || next.data.slot === slot) return next;
      }
    };
    sql(server, "update xpstatus_tbl set progress = '81' where deviceid = '2';");
    event = await nextOfSlot(first, 2);
    assert.equal(event.event, 'device');
    assertValid(schemaOf('Device'), event.data, 'the device event');
    assert.deepEqual([event.data.slot, event.data.progress], [2, 81]);
    const lastSeen = event.id;
    first.close();

    // Missed while away: a change to slot 5, which the poller picks up for the reads below.
    sql(server, "update xpstatus_tbl set progress = '12' where deviceid = '5';");
    for (const started = Date.now(); (await exchange(server, 'get', '/devices/{slot}', 200, { slot: 5 })).progress !== 12;) {
      assert.ok(Date.now() - started < 30000, 'the poller did not see the change');
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const again = await openEvents(server, { 'Last-Event-ID': lastSeen });
    event = await nextOfSlot(again, 5);
    assert.equal(event.event, 'device');
    assertValid(schemaOf('Device'), event.data, 'the missed device event');
    assert.deepEqual([event.data.slot, event.data.progress], [5, 12]);
    again.close();

    // An id of another run of the server: the whole snapshot again.
    const stranger = await openEvents(server, { 'Last-Event-ID': '1.1' });
    assert.equal((await stranger.next()).event, 'snapshot');
    stranger.close();
  });

  test('a locked database: reads answer from the snapshot, a POST gives up after the busy wait with 503', async () => {
    assert.equal(databaseStatus(server, 5), 'running');
    await exchange(server, 'get', '/devices', 200); // the snapshot the reads fall back on
    const lock = await lockDatabase(server, 15);
    const started = Date.now();
    const [snapshot, failure] = await Promise.all([
      exchange(server, 'get', '/devices', 200),
      exchange(server, 'post', '/devices/{slot}/pause', 503, { slot: 5 }),
    ]);
    assert.ok(Date.now() - started >= 4500, 'the POST waited out the busy time');
    assert.equal(snapshot.devices.length, 8);
    assert.equal(failure.error, 'database unavailable');
    assert.match(failure.detail, /busy|locked/i);
    await lock.ended;
    assert.equal(databaseStatus(server, 5), 'running', 'a request that failed wrote nothing');
  });
});

describe('the API on a database that was never read', () => {
  let server;

  before(async () => {
    // The experiments' table is missing from the start (as when a lab application of
    // another version left the file): no poll has read the lab.
    server = await startPellidor({
      settings: { PollSeconds: '1' },
      scenario: 0,
      prepare: (db) => execFileSync('sqlite3', [path.join(db, 'Tamsel.sqb'), 'alter table xpstatus_tbl rename to xpstatus_away;']),
    });
  });

  after(async () => {
    if (server) await server.stop();
  });

  test('with the lab unreadable from the first look, every read and request answers 503 until it can be read', async () => {
    const answers = await Promise.all([
      exchange(server, 'get', '/devices', 503),
      exchange(server, 'get', '/devices/{slot}', 503, { slot: 1 }),
      exchange(server, 'get', '/devices/{slot}/summary', 503, { slot: 1 }),
      exchange(server, 'post', '/devices/{slot}/pause', 503, { slot: 1 }),
      exchange(server, 'post', '/devices/{slot}/stop', 503, { slot: 1 }),
    ]);
    for (const answer of answers) assert.equal(answer.error, 'database unavailable');
    assert.match(answers[0].detail, /SQLITE_ERROR/);

    sql(server, 'alter table xpstatus_away rename to xpstatus_tbl;');
    for (let attempt = 0; (await request(server, 'get', '/devices')).status !== 200; attempt++) {
      assert.ok(attempt < 100, 'the lab was not read again');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(databaseStatus(server, 1), 'running');
  });

  // Last: the address stays refused for a while afterwards.
  test('after five wrong logins in a row every operation answers 429 with Retry-After', async () => {
    const pending = new Set(operations.map(({ method, template }) => `${method} ${template}`));
    for (let attempt = 0; pending.size > 0; attempt++) {
      assert.ok(attempt < 40, 'not refused: ' + [...pending].join(', '));
      const [method, template] = pending.values().next().value.split(' ');
      const answer = await request(server, method, template, { login: wrongLogin });
      if (answer.status === 401) continue; // a guess that counts
      assert.equal(answer.status, 429, describeOperation(method, template));
      checkAnswer(method, template, answer);
      pending.delete(`${method} ${template}`);
    }
  });
});

describe('the people: accounts, tokens, their trail and the directory\'s users', () => {
  let server;
  const viewer = { user: 'vera', password: 'vera watches the plates' };

  before(async () => {
    server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 2 });
    addAccount(server, viewer.user, 'viewer', viewer.password);
  });

  after(async () => {
    if (server) await server.stop();
  });

  // A request with a JSON body (or none); its answer must have the status and match the document.
  async function people(method, template, status, { name = '', body, login: credentials = login, query = '' } = {}) {
    const response = await fetch(server.url + 'api/v1' + template.replace('{name}', encodeURIComponent(name)) + query, {
      method: method.toUpperCase(),
      headers: { Authorization: basic(credentials), ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    const json = (response.headers.get('content-type') || '').startsWith('application/json');
    const answer = { status: response.status, headers: response.headers, body: json ? JSON.parse(text) : text };
    assert.equal(answer.status, status, `${describeOperation(method, template)} ${name}: ${text}`);
    checkAnswer(method, template, answer);
    return answer.body;
  }

  test('who asks, and the accounts: an administrator manages them, a viewer may not', async () => {
    const me = await people('get', '/me', 200, { login: viewer });
    assert.equal(me.role, 'viewer');
    assert.equal(me.operate.allowed, false);

    await people('post', '/accounts', 201, { body: { name: 'otto', role: 'operator', password: 'otto pauses plates' } });
    await people('post', '/accounts', 409, { body: { name: 'otto', role: 'operator', password: 'otto pauses plates' } });
    await people('post', '/accounts', 400, { body: { name: 'x', role: 'boss', password: 'long enough' } });
    await people('post', '/accounts', 403, { login: viewer, body: { name: 'y', role: 'viewer', password: 'long enough' } });
    const listed = await people('get', '/accounts', 200);
    assert.deepEqual(listed.accounts.map((account) => account.name), ['otto', 'vera']);
    await people('get', '/accounts', 403, { login: viewer });
    for (const action of ['disable', 'enable', 'role', 'password']) {
      const template = `/accounts/{name}/${action}`;
      const body = action === 'role' ? { role: 'viewer' } : action === 'password' ? { password: 'a new long one' } : undefined;
      await people('post', template, 200, { name: 'otto', body });
      await people('post', template, 404, { name: 'nobody', body });
      await people('post', template, 403, { name: 'otto', body, login: viewer });
      if (body) await people('post', template, 400, { name: 'otto', body: {} });
    }
    await people('post', '/accounts/{name}/remove', 403, { name: 'otto', login: viewer });
    assert.deepEqual(await people('post', '/accounts/{name}/remove', 200, { name: 'otto' }), { removed: 'otto' });
    await people('post', '/accounts/{name}/remove', 404, { name: 'otto' });
  });

  test('tokens: made within the maker\'s role, shown once, revoked by the owner or an administrator', async () => {
    const made = await people('post', '/tokens', 201, { login: viewer, body: { name: 'vera-wall', role: 'viewer', days: 30 } });
    assert.equal(made.owner, 'vera');
    await people('post', '/tokens', 403, { login: viewer, body: { name: 'vera-op', role: 'operator' } });
    await people('post', '/tokens', 409, { body: { name: 'vera-wall', role: 'viewer' } });
    await people('post', '/tokens', 400, { body: { name: 'other', role: 'viewer', days: 0 } });
    await people('post', '/tokens', 201, { body: { name: 'script', role: 'admin' } });
    const own = await people('get', '/tokens', 200, { login: viewer });
    assert.deepEqual(own.tokens.map((token) => token.name), ['vera-wall']);
    await people('post', '/tokens/{name}/revoke', 403, { name: 'script', login: viewer });
    await people('post', '/tokens/{name}/revoke', 404, { name: 'nothing' });
    const revoked = await people('post', '/tokens/{name}/revoke', 200, { name: 'vera-wall', login: viewer });
    assert.equal(revoked.usable, false);

    const trail = await people('get', '/people/trail', 200);
    assert.ok(trail.changes.some((change) => change.action === 'token revoked' && change.subject === 'vera-wall'));
    await people('get', '/people/trail', 403, { login: viewer });
  });

  test('the trail: its chain listed with filters and exported, for administrators only', async () => {
    const listed = await people('get', '/trail', 200);
    assert.ok(listed.entries.some((item) => item.kind === 'people' && item.entry.action === 'account added'));
    assert.equal(listed.head.seq, listed.entries[0].seq);
    const refused = await people('get', '/trail', 200, { query: '?outcome=refused&slot=3' });
    assert.ok(refused.entries.every((item) => item.kind === 'request' && item.entry.passed === 0 && item.entry.slot === 3));
    await people('get', '/trail', 400, { query: '?slot=9' });
    await people('get', '/trail', 403, { login: viewer });
    const file = await people('get', '/trail/export', 200);
    const lines = file.trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(Object.keys(lines[0]), ['entry', 'hash', 'key', 'prev', 'seq', 'signature']);
    assert.equal(lines[0].key, listed.key.publicKey);
    await people('get', '/trail/export', 400, { query: '?from=yesterday' });
    await people('get', '/trail/export', 403, { login: viewer });
  });

  test('the directory\'s users: none on a server without a directory, and for administrators only', async () => {
    assert.deepEqual(await people('get', '/directory/users', 200), { configured: false, url: null, problem: null, users: [] });
    await people('get', '/directory/users', 403, { login: viewer });
  });
});

describe('the API with RequireReason and SignStop on', () => {
  let server;

  before(async () => {
    server = await startPellidor({ settings: { PollSeconds: '1', RequireReason: 'on', SignStop: 'on' }, scenario: 2 });
  });

  after(async () => {
    if (server) await server.stop();
  });

  test('a request without its reason or signature answers 422, a signed Stop is in the trail', async () => {
    for (const action of ['pause', 'stop']) {
      const refused = await exchange(server, 'post', `/devices/{slot}/${action}`, 422);
      assert.equal(refused.error, 'incomplete');
    }
    const me = await exchange(server, 'get', '/me', 200);
    assert.deepEqual(me.requests.stop, { reason: true, password: true, refusal: null });
    const wrong = await exchange(server, 'post', '/devices/{slot}/stop', 403,
      { more: { reason: 'Plate contaminated', password: 'not it' } });
    assert.equal(wrong.error, 'not signed');
    await exchange(server, 'post', '/devices/{slot}/stop', 200, { more: { reason: 'Plate contaminated', password: login.password } });
    assert.equal(databaseStatus(server, 1), 'stopped');
    const trail = await exchange(server, 'get', '/devices/{slot}/trail', 200);
    assert.equal(trail.requests[0].signature.meaning, 'Stop of experiment K1-0001 approved');
  });
});

// Runs after the others (tests run in the order they are declared).
// The server's own state database runs in WAL mode, where no other process can lock it out
// while the server has it open: its failures (a damaged disk) are not provoked here.
const unprovoked = new Set(['get /devices/{slot}/history 503', 'get /devices/{slot}/trail 503',
  'get /accounts 503', 'post /accounts 503', 'post /accounts/{name}/disable 503', 'post /accounts/{name}/enable 503',
  'post /accounts/{name}/role 503', 'post /accounts/{name}/password 503', 'post /accounts/{name}/remove 503',
  'get /tokens 503', 'post /tokens 503', 'post /tokens/{name}/revoke 503', 'get /people/trail 503',
  'get /directory/users 503', 'get /trail 503', 'get /trail/export 503']);
test('every answer the document lists was met', () => {
  const listed = operations.flatMap(({ method, template }) =>
    Object.keys(doc.paths[template][method].responses).map((status) => `${method} ${template} ${status}`));
  assert.deepEqual(listed.filter((answer) => !seen.has(answer) && !unprovoked.has(answer)), []);
});
