// The overview's detail beyond the moment, in Chromium: the history chart of a labsim run as
// it is written (its points, a mark for a Pause asked for in the dialog, the stale span once
// the writer stops), the request trail with who asked and the take-up, the CSV file, slots
// with one reading or none; and the browser's notifications: asked for on a click only, one
// for each change, none for the first snapshot or a reconnect's, and a control that says
// where there are none. PELLIDOR_SCREENSHOTS=<folder> writes overview-history.png into the
// folder (docs/ holds it); otherwise it goes to the server's scratch folder.
'use strict';

const { describe, test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startPellidor, launchBrowser, sql } = require('./support/pellidor');
const {
  screens, deadline, openOverview, openWrittenLab, card, shownNow, telling, waitForCard, waitForDetail, openDetail, closeWithEscape,
  restoreOverview, assertNoSidewaysScrolling, assertAccessible,
} = require('./support/overview');

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

// Waits until the open detail's chart has at least want.points points, and want.mark's mark
// or a stale span when asked for; answers what the chart shows. On time-out it says what the
// chart showed then.
async function waitForChart(page, want) {
  try {
    await page.waitForFunction((want) => {
      const chart = document.querySelector('#history svg.chart');
      return chart && Number(chart.dataset.points) >= want.points
        && (!want.mark || chart.querySelector(`.mark[data-event="${want.mark}"]`))
        && (!want.stale || chart.querySelector('.stale-span'));
    }, want, deadline);
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    const chart = await page.evaluate(() => {
      const chart = document.querySelector('#history svg.chart');
      return chart ? {
        points: chart.dataset.points, last: chart.dataset.last,
        marks: [...chart.querySelectorAll('.mark')].map((mark) => mark.dataset.event), stale: !!chart.querySelector('.stale-span'),
      } : `no chart: ${document.getElementById('history').textContent.trim()}`;
    }).catch((failure) => `(not read: ${failure.message.split('\n')[0]})`);
    const slot = await page.getAttribute('#detail', 'data-slot').catch(() => null);
    throw new Error(`${error.message.split('\n')[0]} waiting for a chart with ${JSON.stringify(want)}; the chart shows ` +
      `${JSON.stringify(chart)}; the page shows ${await shownNow(page, slot)}`, { cause: error });
  }
  return page.$eval('#history svg.chart', (chart) => ({
    points: Number(chart.dataset.points),
    last: chart.dataset.last,
    summary: chart.getAttribute('aria-label'),
    lines: [...chart.querySelectorAll('path.line')].map((line) => line.getAttribute('class')),
    legend: [...document.querySelectorAll('#history .legend li')].map((item) => item.textContent.trim()),
  }));
}

// A moment as this machine's clock (the test server's) shows it in the C locale: "%H:%M:%S".
const clockOf = (iso) => new Date(iso).toTimeString().slice(0, 8);

// Neither the page nor the open detail scrolls sideways, and the chart stays inside the detail.
async function assertDetailFits(page, what) {
  await assertNoSidewaysScrolling(page);
  const fit = await page.evaluate(() => {
    const detail = document.getElementById('detail');
    const box = detail.getBoundingClientRect();
    const chart = document.querySelector('#history svg.chart').getBoundingClientRect();
    return {
      scrolls: detail.scrollWidth > detail.clientWidth,
      inside: box.left >= 0 && box.right <= window.innerWidth && chart.left >= box.left && chart.right <= box.right,
    };
  });
  assert.deepEqual(fit, { scrolls: false, inside: true }, what);
}

describe('the detail\'s history and requests while the outside application writes, and after it stops', () => {
  let lab;

  before(async () => {
    lab = await openWrittenLab(browser);
  });

  afterEach(async () => {
    if (lab) for (const session of lab.sessions) await restoreOverview(session);
  });

  after(async () => {
    if (lab) await lab.close();
  });

  test('a click on a card counts when an update of the card comes between its press and its release', async () => {
    const { page } = lab.sessions[lab.sessions.length - 1];
    const box = await card(page, 1).boundingBox();
    await page.evaluate(() => { window.headBefore = document.querySelector('.card[data-slot="1"] .card-head'); });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    try {
      await telling(page, page.waitForFunction(() => !window.headBefore.isConnected, null, deadline), 'an update of card 1', 1);
    } finally {
      await page.mouse.up();
    }
    await waitForDetail(page, 1, deadline);
    await closeWithEscape(page, 1);
  });

  test('the chart draws the recorded points of the running experiment and follows them live', async () => {
    for (const { page, screen } of lab.sessions) {
      await openDetail(page, 1);
      const first = await waitForChart(page, { points: 3 });
      assert.match(first.summary, /^History of K1-0001 on Kinetra Device 1 from \d\d:\d\d:\d\d to \d\d:\d\d:\d\d: progress \d+(\.\d)?% to \d+(\.\d)?%, cover 3\d\.\d\u00a0\u00b0C to 3\d\.\d\u00a0\u00b0C, cassette /);
      assert.deepEqual(first.lines, ['line line-progress', 'line line-cover', 'line line-cassette']);
      assert.deepEqual(first.legend, ['Progress (%)', 'Cover (\u00b0C)', 'Cassette (\u00b0C)']);

      // Every point the server recorded up to the chart's last, each once.
      const history = await (await page.request.get(lab.server.url + 'api/v1/devices/1/history')).json();
      const recorded = history.points;
      assert.equal(first.points, recorded.filter((point) => point.at <= first.last).length, screen.name);
      // The experiment started in 2008 by labsim's clock: its record begins where the server
      // first saw it (at its start, or at labsim's first write just after), on the server's
      // clock (this machine's) in its regional format (the C locale's "%X").
      const { at, atServerStart } = history.recordBegins;
      assert.equal(at, recorded[0].at);
      assert.equal(await page.textContent('#history .record-begins'), `recorded since ${clockOf(at)}` +
        (atServerStart ? ', when this server started' : ''), screen.name);

      // Read on as the writer goes on, without closing the detail.
      const later = await waitForChart(page, { points: first.points + 3 });
      assert.ok(later.last > first.last, screen.name);
      await assertDetailFits(page, screen.name);
      await closeWithEscape(page, 1);
    }
  });

  test('a Pause asked for in the dialog marks the chart and stands in the trail with its take-up; the CSV file', async () => {
    const [phone, wide] = lab.sessions;
    await openDetail(phone.page, 5);
    await openDetail(wide.page, 5);
    await waitForChart(wide.page, { points: 2 });
    await telling(wide.page, wide.page.locator('#trail .note', { hasText: 'No one has asked this device for a Pause or a Stop.' })
      .waitFor(deadline), 'the empty trail', 5);

    await wide.page.click('#pause-button');
    await waitForCard(wide.page, 5, { message: ['ok', 'Pause passed on'] });
    for (const { page, screen } of lab.sessions) {
      const chart = await waitForChart(page, { points: 2, mark: 'paused' });
      assert.match(chart.summary, / Paused at \d\d:\d\d:\d\d\./, screen.name);
      assert.ok(chart.legend.includes('Paused'), screen.name);
    }

    // The trail is read again after the page's own request, and while it waits to be taken up.
    const request = wide.page.locator('#trail .request').first();
    await telling(wide.page, request.locator('.request-outcome', { hasText: 'took it up' }).waitFor(deadline),
      'the request taken up in the trail', 5);
    assert.equal(await wide.page.locator('#trail .request').count(), 1);
    assert.match((await request.locator('.request-head').innerText()).replace(/\s+/g, ' '), /^\d\d:\d\d:\d\d Pause K5-0001$/);
    assert.equal(await request.locator('.request-who').innerText(), 'by the settings login user from 127.0.0.1, through the overview or the API');
    assert.match(await request.locator('.request-outcome').innerText(), /^Passed on; the lab application took it up at \d\d:\d\d:\d\d\.$/);

    for (const { page, screen } of lab.sessions) await assertDetailFits(page, screen.name);
    // The picture: the whole detail, on a screen tall enough for it.
    await wide.page.click('#history-title'); // no focus ring in it
    await wide.page.setViewportSize({ width: wide.screen.viewport.width, height: 1300 });
    const folder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || lab.server.dir);
    await wide.page.locator('#detail').screenshot({ path: path.join(folder, 'overview-history.png') });
    await wide.page.setViewportSize(wide.screen.viewport);

    const [download] = await Promise.all([wide.page.waitForEvent('download'), wide.page.click('#history-csv')]);
    assert.equal(download.suggestedFilename(), 'kinetra-device-5-history.csv');
    const csv = fs.readFileSync(await download.path(), 'utf8').split('\r\n');
    assert.equal(csv[0], 'at,experimentId,state,status,progress,cover,cassette,activity,error,stale');
    assert.ok(csv.some((line) => /^\d{4}-\d\d-\d\dT[\d:.]+Z,K5-0001,paused,paused,/.test(line)), csv.join('\n'));
    for (const { page } of lab.sessions) await closeWithEscape(page, 5);
  });

  test('once the writer stops, the running experiment\'s chart shows the stale span; axe finds nothing serious', async () => {
    await lab.labsim.stop();
    for (const { page, screen } of lab.sessions) {
      await openDetail(page, 1);
      const chart = await waitForChart(page, { points: 2, stale: true });
      assert.match(chart.summary, / Stale from \d\d:\d\d:\d\d to \d\d:\d\d:\d\d\.$/, screen.name);
      assert.ok(chart.legend.includes('Stale: the lab application did not write'), screen.name);
      await assertDetailFits(page, screen.name);
      for (const colorScheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme });
        await assertAccessible(page, `${screen.name}, ${colorScheme}, detail with history`);
      }
      await closeWithEscape(page, 1);
    }
  });
});

// In each new document: window.shownNotifications lists what the page showed, and
// window.permissionAsks counts its requests for the permission. stub, when given, stands in
// for the browser's own: 'missing' takes Notification away; 'denied' and 'default' report that
// permission, and a request is refused.
function watchNotifications(stub) {
  window.shownNotifications = [];
  window.permissionAsks = 0;
  const Browser = window.Notification;
  if (stub === 'missing') {
    delete window.Notification;
    return;
  }
  let permission = stub || null;
  function Watched(title, options) {
    window.shownNotifications.push({ title, body: options.body });
    if (!stub) return new Browser(title, options);
  }
  Object.defineProperty(Watched, 'permission', { get: () => permission || Browser.permission });
  Watched.requestPermission = () => {
    ++window.permissionAsks;
    if (stub) permission = 'denied';
    return stub ? Promise.resolve('denied') : Browser.requestPermission();
  };
  window.Notification = Watched;
}

const shown = (page) => page.evaluate(() => window.shownNotifications);
// Waits until the page has shown at least count notifications; on time-out says which it showed.
async function waitForNotifications(page, count) {
  try {
    await page.waitForFunction((count) => window.shownNotifications.length >= count, count, deadline);
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    throw new Error(`${error.message.split('\n')[0]} waiting for ${count} notifications; the page showed ` +
      `${JSON.stringify(await shown(page).catch(() => null))}; the page shows ${await shownNow(page)}`, { cause: error });
  }
}
const bell = async (page) => ({
  state: await page.getAttribute('#notify', 'data-state'),
  pressed: await page.getAttribute('#notify', 'aria-pressed'),
  disabled: await page.isDisabled('#notify'),
  text: (await page.textContent('#notify')).trim(),
});

describe('the detail of slots with one reading or none, and the browser\'s notifications', () => {
  let server;
  const contexts = [];

  before(async () => {
    server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 2 });
  });

  after(async () => {
    for (const { context } of contexts) await context.close();
    if (server) await server.stop();
    for (const { problems } of contexts) assert.deepEqual(problems, []);
  });

  // A new overview at the phone's size; setUp prepares its context.
  async function open(setUp) {
    const session = await openOverview(browser, server, screens[0].viewport, { setUp });
    contexts.push(session);
    return session;
  }

  test('a slot with one reading, without an experiment or not available says so instead of a chart', async () => {
    const { page } = await open();
    const cases = [
      { slot: 4, history: /^One reading of this experiment so far, at \d\d:\d\d:\d\d: 60% done, cover \u2014, cassette \u2014\.$/, csv: true },
      { slot: 7, history: /^No experiment on this device, so no history\.$/, csv: false },
      { slot: 8, history: /^This device is not available, so there is no history\.$/, csv: false },
    ];
    for (const row of cases) {
      await openDetail(page, row.slot);
      await telling(page, page.locator('#trail .note', { hasText: 'No one has asked' }).waitFor(deadline), 'the empty trail', row.slot);
      await telling(page, page.waitForFunction(() => !/Reading/.test(document.getElementById('history').textContent), null, deadline),
        'the history read', row.slot);
      assert.match(await page.textContent('#history'), row.history, `slot ${row.slot}`);
      assert.equal(await page.locator('#history svg').count(), 0, `slot ${row.slot}`);
      assert.equal(await page.isVisible('#history-csv'), row.csv, `slot ${row.slot}`);
      await closeWithEscape(page, row.slot);
    }
  });

  test('a chart whose record begins with the server, after the experiment\'s start, says so', async () => {
    const { page } = await open();
    // The fixed scenario's experiments started in 2008, before the server: a second reading
    // makes slot 6's chart.
    sql(server, "update xpstatus_tbl set progress = '77' where deviceid = '6';");
    await waitForCard(page, 6, { percent: '77%' });
    await openDetail(page, 6);
    await waitForChart(page, { points: 2 });
    const history = await (await page.request.get(server.url + 'api/v1/devices/6/history')).json();
    assert.deepEqual(history.recordBegins, { at: history.points[0].at, atServerStart: true });
    assert.equal(await page.textContent('#history .record-begins'),
      `recorded since ${clockOf(history.recordBegins.at)}, when this server started`);
    await closeWithEscape(page, 6);
  });

  test('notifications: asked for on a click, one for each change, none for the first snapshot or a reconnect\'s', async () => {
    const { context, page } = await open(async (context) => {
      await context.grantPermissions(['notifications'], { origin: server.url.replace(/\/$/, '') });
      await context.addInitScript(watchNotifications);
    });
    await telling(page, page.locator('#connection[data-mode="stream"]').waitFor(deadline), 'the stream');
    assert.deepEqual(await bell(page), { state: 'off', pressed: 'false', disabled: false, text: 'Notifications' });
    await page.click('#notify');
    assert.deepEqual(await bell(page), { state: 'on', pressed: 'true', disabled: false, text: 'Notifications' });
    // The fixed scenario's failed and completed slots were there before: nothing to tell.
    assert.deepEqual(await shown(page), []);

    sql(server, "update xpstatus_tbl set status = 'aborted', error = 'error', alert = 'Lamp intensity out of range' where deviceid = '1';" +
      "update xpstatus_tbl set status = 'stopped' where deviceid = '6';" +
      "update xpstatus_tbl set progress = '50' where deviceid = '2';");
    await waitForCard(page, 2, { percent: '50%' });
    await waitForNotifications(page, 2);
    assert.deepEqual((await shown(page)).sort((a, b) => a.title.localeCompare(b.title)), [
      { title: 'Kinetra Device 1: failed', body: 'K1-0001 Growth curve E. coli K-12\nThe experiment ended in an error. Lamp intensity out of range' },
      { title: 'Kinetra Device 6: stopped', body: 'K6-0001 Promoter library readout\nThe experiment is stopped.' },
    ]);

    // The choice is remembered. The page reads by polling while the stream is away, and the
    // stream's snapshot when it is back tells of nothing it had seen.
    const events = '**/api/v1/events';
    await context.route(events, (route) => route.abort());
    await page.reload();
    await telling(page, page.locator('#connection[data-mode="polling"]').waitFor(deadline), 'polling');
    assert.equal((await bell(page)).state, 'on');
    sql(server, "update xpstatus_tbl set status = 'paused' where deviceid = '5';");
    await waitForNotifications(page, 1);
    await context.unroute(events);
    await telling(page, page.locator('#connection[data-mode="stream"]').waitFor({ timeout: 60000 }), 'the stream again');
    sql(server, "update xpstatus_tbl set progress = '51' where deviceid = '2';");
    await waitForCard(page, 2, { percent: '51%' });
    assert.deepEqual(await shown(page), [{ title: 'Kinetra Device 5: paused', body: 'K5-0001 Biofilm formation assay\nThe experiment is paused.' }]);
    assert.equal(await page.evaluate(() => window.permissionAsks), 0, 'a permission given is not asked for again');

    await page.click('#notify');
    assert.equal((await bell(page)).state, 'off');
    sql(server, "update xpstatus_tbl set status = 'stopped' where deviceid = '5';");
    await waitForCard(page, 5, { state: 'stopped' });
    assert.equal((await shown(page)).length, 1, 'turned off, nothing more is shown');
  });

  test('without notifications, or with them blocked, the control says so and does nothing', async () => {
    const cases = [
      { stub: 'missing', before: { state: 'missing', pressed: null, disabled: true, text: 'No notifications in this browser' } },
      { stub: 'denied', before: { state: 'denied', pressed: null, disabled: true, text: 'Notifications blocked' } },
      { stub: 'default', before: { state: 'off', pressed: 'false', disabled: false, text: 'Notifications' }, asks: 1 },
    ];
    for (const row of cases) {
      const { page } = await open((context) => context.addInitScript(watchNotifications, row.stub));
      assert.deepEqual(await bell(page), row.before, row.stub);
      assert.equal(await page.evaluate(() => window.permissionAsks), 0, `${row.stub}: nothing asked before the click`);
      await page.click('#notify', { force: true });
      assert.equal(await page.evaluate(() => window.permissionAsks), row.asks || 0, row.stub);
      // Refused at the click: blocked from then on.
      if (row.asks) await page.locator('#notify[data-state="denied"]').waitFor(deadline);
      assert.equal(await card(page, 3).getAttribute('data-state'), 'finished');
      await page.context().close();
    }
  });
});
