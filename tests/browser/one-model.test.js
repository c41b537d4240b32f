// One lab, three faces: the observer page, the JSON API and the overview must show every slot
// alike: its state, its values and whether Pause and Stop may be asked for (with the reason
// when not). The lab's three tables are built here from their published columns, not by
// labsim, with the rows on which the faces once disagreed: set-up and status rows that say
// different things, "Running" with a capital, an error column of "0", values the lab writes in
// its own forms ("1 d 02:00:00", "2h 30min", "37.0 " with a blank, 38.25), SQL NULL beside
// "(NULL)", Windows-1252 texts, a secure experiment whose identifier holds "not", rows of
// slot "07", and a slot that is not available but has rows.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { startPellidor, launchBrowser, newSession, sql } = require('./support/pellidor');
const { openOverview, card, reasonOf } = require('./support/overview');

// The lab's tables, as the outside application declares them, and their rows. Texts given as
// { latin1 } are stored as those Windows-1252 bytes; null is SQL NULL.
const buildLab = String.raw`
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
drop table if exists config_tbl; drop table if exists xpsetup_tbl; drop table if exists xpstatus_tbl;
create table config_tbl (configname text, devicedata text);
create table xpsetup_tbl (deviceid text, experimentid text, experimentname text, status text, summary text,
  twofilters text, secure text);
create table xpstatus_tbl (deviceid text, experimentid text, experimentname text, status text, summary text,
  timestart text, progress text, cassette text, cover text, activity text, timetogo text, error text, alert text,
  timeactive text, timetarget text, measureinterval text, measureat text, shaketype text, shakeduration text,
  variation text, variationat text, twofilters text, secure text);
""")
db.execute("insert into config_tbl values ('\"DEFAULT\"', ?)",
    ("Reader1:1:Reader2:1:Reader3:1:Reader4:1:Reader5:1:Reader6:1:Reader7:1:Reader8:0",))
def text(value):
    return value.encode("latin-1") if isinstance(value, str) and any(ord(c) > 127 for c in value) else value
setup = [
    ("1", "K1-0001", "Growth curve", "stopped", "Plate: 96 wells", "0", "0"),
    ("5", "K5-not-0001", "Secure screen", "paused", "Withheld", "0", "00"),
    ("07", "K7-0001", "Stray row", "running", "", "0", "0"),
    ("8", "K8-0001", "Not available", "running", "", "0", "0"),
]
status = [
    # deviceid, id, name, status, summary, timestart, progress, cassette, cover, activity, timetogo, error,
    # alert, timeactive, timetarget, measureinterval, measureat, shaketype, shakeduration, variation,
    # variationat, twofilters, secure
    ("1", "K1-0001", "Growth curve", "running", "Plate: 96 wells", "39800,5", "45", "38.25", "37.0 ", "Measuring",
     "1 d 02:00:00", "0", "", "2h 30min", "39802.5", "10 min", "39800.75", "Orbital", "30 s", "+2 \u00b0C",
     "39801.25", "0", "0"),
    ("2", "K2-0001", "Wachstum St\u00e4mme \u00b5g", "Running", "", "39800.5", "10", "37.0", "38.0", "Measuring",
     "02:00:00", "0", "(NULL)", "00:20:00", "39801", "5 min", "-", "(NULL)", "(NULL)", "(NULL)", "-", "(NULL)",
     "(NULL)"),
    ("3", "K3-0001", "Zero is no error", "running", "", "39800.5", "60", "36.95", "38.1", "Experiment running",
     "02:00:59", "0", "", "01:30:00", "39801", "10 min", "39800.6", "Linear", "10 s", "None", "", "0", "0"),
    ("4", "K4-0001", "Ended in an error", "aborted", "", "39800.5", "60", "37.2", "38.2", "Instrument error",
     "-", "error", "Lamp intensity out of range", "01:00:00", "39801", "10 min", "-", "", "", "", "", "0", "0"),
    ("5", "K5-not-0001", "Secure screen", "paused", "", "39800.5", "30", "37.0", "38.0", "Experiment paused",
     "03:00:00", "0", "", "01:00:00", "39801", "10 min", "-", "", "", "", "", "0", "0"),
    ("6", "K6-0001", "Nothing reported", "running", None, None, "(NULL)", "(NULL)", None, "(NULL)", "(NULL)",
     None, None, "(NULL)", "(NULL)", None, None, None, None, None, None, None, None),
    ("07", "K7-0001", "Stray row", "running", "", "39800.5", "10", "37.0", "38.0", "Measuring", "-", "0", "",
     "-", "-", "", "", "", "", "", "", "0", "0"),
    ("8", "K8-0001", "Not available", "running", "", "39800.5", "10", "37.0", "38.0", "Measuring", "-", "0", "",
     "-", "-", "", "", "", "", "", "", "0", "0"),
]
db.executemany("insert into xpsetup_tbl values (?, ?, ?, ?, ?, ?, ?)", [tuple(text(v) for v in row) for row in setup])
db.executemany("insert into xpstatus_tbl values (" + ", ".join(["cast(? as text)"] * 23) + ")",
    [tuple(text(v) for v in row) for row in status])
db.commit()
`;

// What each slot must show, whichever face shows it. pauseWhy and stopWhy: the reason of a
// refusal, as the API and the overview give it.
const expected = [
  { slot: 1, state: 'running', id: 'K1-0001', pause: true, stop: false, stopWhy: 'The experiment has stopped.' },
  { slot: 2, state: 'other', id: 'K2-0001', name: 'Wachstum Stämme µg', pause: true, stop: false,
    stopWhy: 'The experiment is "Running" and cannot be stopped.' },
  { slot: 3, state: 'running', id: 'K3-0001', pause: true, stop: true, error: null },
  { slot: 4, state: 'failed', id: 'K4-0001', pause: false, stop: false, pauseWhy: 'The experiment ended in an error.',
    stopWhy: 'The experiment ended in an error.' },
  { slot: 5, state: 'paused', id: 'K5-not-0001', secure: true, pause: false, stop: true,
    pauseWhy: 'The experiment is paused already.' },
  { slot: 6, state: 'running', id: 'K6-0001', pause: false, stop: true,
    pauseWhy: 'The instrument takes a pause only while it measures; its activity now: "Waiting for Service".' },
  { slot: 7, state: 'none', pause: false, stop: false, pauseWhy: 'Kinetra Device 7 has no experiment.',
    stopWhy: 'Kinetra Device 7 has no experiment.' },
  { slot: 8, state: 'unavailable', pause: false, stop: false, pauseWhy: 'Kinetra Device 8 is not available.',
    stopWhy: 'Kinetra Device 8 is not available.' },
];

let server;
let browser;
let devices; // the API's entries, by slot

before(async () => {
  server = await startPellidor({
    settings: { PollSeconds: '1' },
    // Dates in one zone and one regional format, whatever the machine's.
    serverEnv: { TZ: 'Europe/Berlin', LC_ALL: 'C' },
    prepare: (db) => execFileSync('/usr/bin/python3', ['-c', buildLab, path.join(db, 'Tamsel.sqb')]),
  });
  browser = await launchBrowser();
  const answer = await fetch(server.url + 'api/v1/devices', { headers: { Authorization: basic } });
  assert.equal(answer.status, 200);
  devices = Object.fromEntries((await answer.json()).devices.map((entry) => [entry.slot, entry]));
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

const basic = 'Basic ' + Buffer.from('user:quillmax').toString('base64');
const login = { username: 'user', password: 'quillmax' };

// The observer page of a slot, opened from the device list as a browser opens it; a slot whose
// entry reads as unavailable (its identifier holds "not") is opened the way the device list
// allows: Open clicked while it is enabled, with that slot selected.
async function openObserver(page, slot) {
  await Promise.all([page.waitForNavigation(), page.selectOption('#IWDevicebox1', '0')]);
  await page.evaluate((index) => { document.getElementById('IWDevicebox1').value = String(index); }, slot - 1);
  await Promise.all([page.waitForNavigation(), page.click('#IWbtnOpen')]);
  assert.equal(await page.textContent('#IWRectangle1'), 'Web Experiment Observer', `slot ${slot}`);
}

const observerText = async (page, id) => (await page.textContent('#' + id)).trim();

test('the API gives every slot its state, its values and its allowed requests', () => {
  for (const want of expected) {
    const entry = devices[want.slot];
    const what = `slot ${want.slot}`;
    assert.equal(entry.state, want.state, what);
    assert.equal(entry.experimentId, want.id || null, what);
    assert.equal(entry.actions.pause.allowed, want.pause, what);
    assert.equal(entry.actions.stop.allowed, want.stop, what);
    if (want.pauseWhy) assert.equal(entry.actions.pause.reason, want.pauseWhy, what);
    if (want.stopWhy) assert.equal(entry.actions.stop.reason, want.stopWhy, what);
    if (want.name) assert.equal(entry.name, want.name, what);
    if (want.secure !== undefined) assert.equal(entry.secure, want.secure, what);
  }
  const one = devices[1];
  assert.deepEqual([one.timeRemaining, one.timeActive, one.cover, one.cassette], [93600, 9000, 37, 38.25]);
  assert.deepEqual([one.stored.timeRemaining, one.stored.timeActive, one.stored.cover], ['1 d 02:00:00', '2h 30min', '37.0 ']);
  assert.deepEqual([one.shaking, one.shakeDuration, one.variation], ['Orbital', '30 s', '+2 °C']);
  assert.equal(one.startTime, '2008-12-18T12:00:00+01:00');
  assert.equal(one.variationAt, '2008-12-19T06:00:00+01:00');
  assert.equal(devices[3].error, null, '"0" marks no error');
  assert.equal(devices[4].error, 'error');
  assert.equal(devices[4].alert, 'Lamp intensity out of range');
  // The sentence of the pages, given to every other face to show.
  assert.equal(devices[4].errorText, 'The experiment ended in an error. Lamp intensity out of range');
  assert.equal(devices[3].errorText, null);
  assert.equal(devices[6].activity, 'Waiting for Service');
  assert.equal(devices[6].stored.cover, null, 'SQL NULL and "(NULL)" hold no value');
});

test('the observer page shows what the API says, slot by slot', async () => {
  const { context, page } = await newSession(browser, server, login);
  try {
    // The device list: only the slot that is not available (and the one whose identifier
    // holds "not", as the list reads it) leaves Open disabled; slot 7's rows are "07"'s.
    const entries = await page.$$eval('#IWDevicebox1 option', (options) => options.map((option) => option.textContent));
    assert.match(entries[6], /^Kinetra Device 7 - No Experiment$/);
    assert.match(entries[7], /not available/);
    // The slot that is not available opens too, as the list lets it (its rows say "running"):
    // its buttons are the API's, disabled with the API's reason.
    for (const want of expected) {
      const what = `slot ${want.slot}`;
      const entry = devices[want.slot];
      await openObserver(page, want.slot);
      assert.equal(!(await page.isDisabled('#btnPause')), want.pause, what);
      assert.equal(!(await page.isDisabled('#btnStop')), want.stop, what);
      if (want.state === 'unavailable') {
        assert.equal(await page.getAttribute('#btnPause', 'title'), want.pauseWhy, what);
        assert.equal(await page.getAttribute('#btnStop', 'title'), want.stopWhy, what);
      }
      if (want.state !== 'none' && want.state !== 'unavailable') {
        assert.equal(await observerText(page, 'ExperimentLabel1'), entry.experimentId, what);
        assert.equal(await observerText(page, 'NameEdit1'), entry.name, what);
        // The status word as the lab wrote it; an experiment that ended is shown "stopped".
        assert.equal(await observerText(page, 'ActivityLabel1'),
          want.state === 'failed' || want.state === 'stopped' ? 'stopped' : entry.status, what);
        assert.equal(await observerText(page, 'MachineLabel1'), entry.activity || '', what);
        assert.equal(await observerText(page, 'TimeLeftLabel1'), entry.stored.timeRemaining || '-', what);
        assert.equal(await observerText(page, 'ActiveLabel1'), entry.stored.timeActive || '-', what);
        assert.equal(await observerText(page, 'IntervalLabel1'), entry.measureInterval || '-', what);
        assert.equal(await observerText(page, 'ShakeLabel1'), entry.shaking || '-', what);
        assert.equal(await observerText(page, 'ShakeDurationLabel1'), entry.shakeDuration || '-', what);
        assert.equal(await observerText(page, 'VariationYesNoLabel1'), entry.variation || '-', what);
        if (entry.stored.cover) assert.equal(await observerText(page, 'CoverLED1'), entry.stored.cover.trim(), what);
        if (entry.stored.cassette) assert.equal(await observerText(page, 'CassetteLED1'), entry.stored.cassette.trim(), what);
        if (entry.stored.progress) assert.equal(await observerText(page, 'CompletedLabel1'), `${entry.stored.progress}% Completed`, what);
        assert.equal(await page.isVisible('#KeyImage1'), entry.secure, what);
      }
      await Promise.all([page.waitForNavigation(), page.click('#IWbtnClose')]);
    }
    // The start as the observer shows it (C locale: month/day/year) is the API's moment.
    await openObserver(page, 1);
    assert.equal(await observerText(page, 'StartedLabel1'), '12/18/08 12:00:00');
  } finally {
    await context.close();
  }
});

test('the overview draws what the API says, and decides nothing itself', async () => {
  const { context, page, problems } = await openOverview(browser, server, { width: 1440, height: 900 });
  try {
    for (const want of expected) {
      const what = `slot ${want.slot}`;
      assert.equal(await card(page, want.slot).getAttribute('data-state'), want.state, what);
      const errorLines = await card(page, want.slot).locator('.error').count();
      assert.equal(errorLines, want.state === 'failed' ? 1 : 0, `${what}: an error line only for a failed experiment`);
      await card(page, want.slot).click();
      await page.locator('#detail').waitFor({ state: 'visible' });
      for (const action of ['pause', 'stop']) {
        const judged = devices[want.slot].actions[action];
        assert.equal(await page.isEnabled(`#${action}-button`), judged.allowed, `${what} ${action}`);
        assert.equal(await reasonOf(page, action), judged.reason || '', `${what} ${action}`);
      }
      const facts = await page.$$eval('#detail-facts > div', (items) =>
        Object.fromEntries(items.map((item) => [item.querySelector('dt').textContent, item.querySelector('dd').textContent])));
      if (want.slot === 1) {
        // As the lab wrote them: no rounding, the blank dropped.
        assert.equal(facts.Cover, '37.0\u00a0°C');
        assert.equal(facts.Cassette, '38.25\u00a0°C');
        assert.equal(facts['Lab status'], 'running');
        assert.equal(facts.Shaking, 'Orbital, 30 s');
      }
      // A duration and a temperature as the lab wrote them, on the card, in the detail and in
      // the history's line alike.
      const stored = { 1: { Remaining: '1 d 02:00:00', 'Active for': '2h 30min' },
        3: { Remaining: '02:00:59', Cassette: '36.95\u00a0°C' } }[want.slot] || {};
      const cardFacts = !Object.keys(stored).length ? {} : await card(page, want.slot).locator('.facts').evaluate((list) =>
        Object.fromEntries([...list.children].map((item) => [item.querySelector('dt').textContent, item.querySelector('dd').textContent])));
      for (const [label, text] of Object.entries(stored)) {
        assert.equal(facts[label], text, `${what}: ${label} in the detail`);
        if (label in cardFacts) assert.equal(cardFacts[label], text, `${what}: ${label} on the card`);
      }
      if (want.slot === 3) {
        await page.waitForFunction(() => /One reading/.test(document.getElementById('history').textContent));
        assert.match(await page.textContent('#history'), /, cassette 36\.95\u00a0°C\./);
      }
      await page.keyboard.press('Escape');
      await page.locator('#detail').waitFor({ state: 'hidden' });
    }
  } finally {
    await context.close();
  }
  assert.deepEqual(problems, []);
});

test('a request the faces refuse is refused by the server and writes nothing', async () => {
  const before = sql(server, 'select group_concat(deviceid || status, \',\') from xpstatus_tbl;');
  for (const want of expected.filter((row) => !row.stop)) {
    const answer = await fetch(`${server.url}api/v1/devices/${want.slot}/stop`, {
      method: 'POST',
      headers: { Authorization: basic, 'Content-Type': 'application/json' },
      body: JSON.stringify({ experimentId: want.id || 'K8-0001' }),
    });
    assert.equal(answer.status, 409, `slot ${want.slot}`);
    assert.equal((await answer.json()).detail, want.stopWhy, `slot ${want.slot}`);
  }
  assert.equal(sql(server, 'select group_concat(deviceid || status, \',\') from xpstatus_tbl;'), before);
});
