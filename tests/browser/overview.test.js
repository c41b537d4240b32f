// The overview page in Chromium, at a phone's size and at a wide screen's: the eight cards of
// labsim's fixed scenario, why a button is disabled (in the server's words), changes from the
// event stream without a reload, Pause and Stop with the confirmation, by keyboard, a Stop that
// names the experiment it asked about after the slot took up another one, the stale
// warning once the outside application stops writing, polling while the stream is down, a
// request that meets a locked database, no sideways scrolling, and axe in light and dark.
// PELLIDOR_SCREENSHOTS=<folder> writes the README's pictures overview-phone.png and
// overview-wide.png into the folder (docs/ holds them); otherwise they go to the server's
// scratch folder.
'use strict';

const { describe, test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startPellidor, launchBrowser, newSession, fixedScenario, sql, lockDatabase } = require('./support/pellidor');
const {
  login, screens, deadline, openOverview: openOverviewIn, openWrittenLab, card, cardText, telling, waitForCard, waitForDetail,
  waitForEnabled, openDetail, closeWithEscape, restoreOverview, assertNoSidewaysScrolling, assertAccessible,
  reasonOf, reasonShown,
} = require('./support/overview');

// The fixed scenario after two ticks: slot 3 has completed, slot 4 ended in an error; slots 2
// and 6 are shaking, when the instrument takes no pause. pause and stop: the buttons' state.
const fixedSlots = [
  { slot: 1, state: 'running', word: 'Running', id: 'K1-0001', name: 'Growth curve E. coli K-12', percent: '22%', pause: true, stop: true },
  { slot: 2, state: 'running', word: 'Running', id: 'K2-0001', secure: true, percent: '45%', pause: false, stop: true },
  { slot: 3, state: 'finished', word: 'Finished', id: 'K3-0001', percent: '100%', pause: false, stop: false },
  { slot: 4, state: 'failed', word: 'Failed', id: 'K4-0001', percent: '60%', error: 'The experiment ended in an error. Lamp intensity out of range', pause: false, stop: false },
  { slot: 5, state: 'running', word: 'Running', id: 'K5-0001', secure: true, percent: '10%', pause: true, stop: true },
  { slot: 6, state: 'running', word: 'Running', id: 'K6-0001', percent: '76%', pause: false, stop: true },
  { slot: 7, state: 'none', word: 'No experiment', pause: false, stop: false },
  { slot: 8, state: 'unavailable', word: 'Not available', pause: false, stop: false },
];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

const openOverview = (server, viewport, options) => openOverviewIn(browser, server, viewport, options);

const databaseStatus = (server, slot) => sql(server, `select status from xpstatus_tbl where deviceid = '${slot}';`);

// After a request was passed on, with the slot's detail open: the card's message, the new
// state on the card and in the database, and the button now disabled with its reason.
async function assertPassedOn(page, server, slot, action, state, reason) {
  const verb = action === 'pause' ? 'Pause' : 'Stop';
  await waitForCard(page, slot, { message: ['ok', `${verb} passed on to the instrument at `] });
  assert.equal(await card(page, slot).getAttribute('data-state'), state);
  assert.equal(databaseStatus(server, slot), state);
  assert.equal(await page.isEnabled(`#${action}-button`), false);
  assert.equal(await reasonOf(page, action), reason);
}

for (const screen of screens) {
  describe(`the overview at ${screen.viewport.width}x${screen.viewport.height}`, () => {
    let server;
    let session;

    before(async () => {
      // Dates in the C locale's format: "%x %X" is "12/18/08 12:00:00".
      server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 2, serverEnv: { LC_ALL: 'C' } });
      session = await openOverview(server, screen.viewport);
    });

    afterEach(async () => {
      if (session) await restoreOverview(session);
    });

    after(async () => {
      if (session) await session.context.close();
      if (server) await server.stop();
      if (session) assert.deepEqual(session.problems, []);
    });

    test('eight cards with the fixed scenario\'s states, and no sideways scrolling', async () => {
      const { page } = session;
      assert.equal(await page.locator('.card').count(), 8);
      await telling(page, page.locator('#connection[data-mode="stream"]').waitFor(deadline), 'the stream');
      for (const row of fixedSlots) {
        const message = `slot ${row.slot}`;
        const shown = card(page, row.slot);
        assert.equal(await shown.getAttribute('data-state'), row.state, message);
        assert.equal(await shown.getAttribute('data-stale'), 'false', message);
        assert.equal(await cardText(page, row.slot, '.device'), `Kinetra Device ${row.slot}`, message);
        assert.equal(await cardText(page, row.slot, '.state-word'), row.word, message);
        assert.equal(await shown.locator('.state svg.icon').count(), 1, message);
        if (row.id) {
          assert.equal(await cardText(page, row.slot, '.experiment-id'), row.id, message);
          assert.equal(await cardText(page, row.slot, '.percent'), row.percent, message);
          assert.equal(await shown.locator('progress').getAttribute('value'), row.percent.replace('%', ''), message);
          assert.match(await cardText(page, row.slot, '.facts'), /Ends\d\d\/\d\d\/\d\d( \d\d:\d\d:\d\d)?Remaining.*Cover.*Cassette.*Activity/s, message);
        } else {
          assert.equal(await shown.locator('.experiment-id, progress').count(), 0, message);
        }
        if (row.name) assert.equal(await cardText(page, row.slot, '.experiment-name'), row.name, message);
        assert.equal(await shown.locator('.secure').count(), row.secure ? 1 : 0, message);
        if (row.error) {
          assert.equal(await cardText(page, row.slot, '.error'), row.error, message);
          const colour = await shown.locator('.error').evaluate((element) => getComputedStyle(element).color);
          const [red, green, blue] = colour.match(/\d+/g).map(Number);
          assert.ok(red > 2 * green && red > 2 * blue, `${message}: the error is red, not ${colour}`);
        } else {
          assert.equal(await shown.locator('.error').count(), 0, message);
        }
        assert.equal(await shown.locator('.stale-warning').count(), 0, message);
        assert.match(await cardText(page, row.slot, '.age'), /^Changed \d+ (s|min) ago$/, message);
      }
      await assertNoSidewaysScrolling(page);
      assert.equal(await page.getAttribute('a.classic', 'href'), '/');
    });

    test('the product\'s header, with its typeface and the way to the device list', async () => {
      const { page } = session;
      const head = page.locator('header.product-head');
      assert.equal(await head.locator('.product-brand').textContent(), 'Quorvel Lab Web');
      assert.equal(await head.locator('h1.product-title').textContent(), 'Kinetra devices');
      const link = head.locator('a.product-nav');
      assert.equal(await link.getAttribute('href'), '/');
      assert.equal((await link.textContent()).trim(), 'Device list');
      for (const part of [head, link, page.locator('#connection'), page.locator('#notify')]) {
        const box = await part.boundingBox();
        assert.ok(box && box.x >= 0 && box.x + box.width <= screen.viewport.width, 'the header fits the width');
      }
      const typeface = await page.evaluate(async () => {
        await document.fonts.ready;
        return {
          sheets: [...document.styleSheets].map((sheet) => new URL(sheet.href).pathname),
          family: getComputedStyle(document.querySelector('.card')).fontFamily,
          loaded: [...document.fonts].some((face) => face.family.replace(/"/g, '') === 'Liberation Sans' && face.status === 'loaded'),
        };
      });
      assert.deepEqual(typeface.sheets, ['/assets/product.css', '/assets/overview.css']);
      assert.match(typeface.family, /^"Liberation Sans"/);
      assert.equal(typeface.loaded, true, 'the server\'s Liberation Sans is the face in use');
      assert.equal(await link.isVisible(), true);
    });

    test('the detail shows the set-up summary line by line, and withholds a secure experiment\'s', async () => {
      const { page } = session;
      const summary = (await (await page.request.get(server.url + 'api/v1/devices/1/summary')).json()).summary;
      const cases = [
        { slot: 1, lines: summary.split(/\r\n|\r|\n/) },
        { slot: 2, secure: 'This experiment is secure: its set-up summary is withheld.' },
        { slot: 7, hidden: true },
      ];
      assert.ok(cases[0].lines.length > 3, summary);
      for (const row of cases) {
        const what = `slot ${row.slot}`;
        await openDetail(page, row.slot);
        assert.equal(await page.isVisible('#summary-section'), !row.hidden, what);
        if (row.lines) {
          await page.locator('#summary .summary-text').waitFor(deadline);
          assert.deepEqual((await page.locator('#summary .summary-text').innerText()).split('\n'), row.lines, what);
        }
        if (row.secure) {
          assert.equal((await page.textContent('#summary')).trim(), row.secure, what);
          assert.equal(await page.locator('#summary .icon-secure').count(), 1, what);
        }
        const box = await page.locator('#summary').boundingBox();
        assert.ok(row.hidden || box.x + box.width <= screen.viewport.width, `${what}: the summary fits the width`);
        await closeWithEscape(page, row.slot);
      }
    });

    test('a card\'s detail says why a button is disabled, in the words of the server\'s refusal', async () => {
      const { page } = session;
      for (const row of fixedSlots) {
        await card(page, row.slot).click();
        await telling(page, page.locator('#detail').waitFor({ state: 'visible' }), 'the detail', row.slot);
        assert.equal(await page.getAttribute('#detail', 'data-slot'), String(row.slot));
        for (const action of ['pause', 'stop']) {
          const message = `slot ${row.slot}, ${action}`;
          assert.equal(await page.isEnabled(`#${action}-button`), row[action], message);
          const reason = await reasonOf(page, action);
          if (row[action]) {
            assert.equal(reason, '', message);
            continue;
          }
          assert.ok(await reasonShown(page, action), message);
          // A request the button would not send is refused by the server, for the same reason.
          const answer = await page.request.post(`${server.url}api/v1/devices/${row.slot}/${action}`,
            { data: { experimentId: row.id || 'none' } });
          assert.equal(answer.status(), 409, message);
          assert.equal(reason, (await answer.json()).detail, message);
        }
        const dialogBox = await page.locator('#detail').boundingBox();
        assert.ok(dialogBox.x >= 0 && dialogBox.x + dialogBox.width <= screen.viewport.width, 'the detail fits the width');
        await closeWithEscape(page, row.slot);
      }
    });

    test('a change in the database shows on the card and in the open detail without a reload', async () => {
      const { page } = session;
      await card(page, 6).click();
      assert.equal(await page.isEnabled('#pause-button'), false);
      sql(server, "update xpstatus_tbl set activity = 'Measuring', progress = '80' where deviceid = '6';");
      await waitForCard(page, 6, { percent: '80%' });
      assert.match(await cardText(page, 6, '.facts'), /Activity\s*Measuring/);
      await waitForEnabled(page, 'pause', 6);
      assert.equal(await reasonOf(page, 'pause'), '');
      await closeWithEscape(page, 6);
      assert.equal(await page.evaluate(() => window.sameDocument), true);
    });

    test('Pause, and Stop after its confirmation, from the keyboard', async () => {
      const { page } = session;
      // From the top of the page: the notifications' switch, the links to the admin page (the
      // login is the server's own, an administrator's) and to the device list, Log out, then
      // the first card.
      await page.click('h1');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'notify');
      for (const next of ['admin-link', '', 'logout']) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.id), next);
      }
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-slot')), '1');
      assert.notEqual(await card(page, 1).evaluate((element) => getComputedStyle(element).outlineStyle), 'none',
        'the focused card shows its focus');

      await page.keyboard.press('Enter');
      await telling(page, page.locator('#detail').waitFor({ state: 'visible' }), 'the detail', 1);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'detail-close');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pause-button');
      await page.keyboard.press('Enter');
      await assertPassedOn(page, server, 1, 'pause', 'paused', 'The experiment is paused already.');

      // Stop asks first, in a dialog of the page that names the experiment; Cancel keeps it.
      await page.focus('#stop-button');
      await page.keyboard.press('Enter');
      const confirmation = page.locator('#confirm');
      await telling(page, confirmation.waitFor({ state: 'visible' }), 'the Stop confirmation', 1);
      assert.equal(await confirmation.evaluate((element) => element instanceof HTMLDialogElement && element.open), true);
      assert.match(await confirmation.textContent(), /K1-0001 "Growth curve E\. coli K-12" on Kinetra Device 1/);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-cancel');
      await page.keyboard.press('Enter');
      await telling(page, confirmation.waitFor({ state: 'hidden' }), 'the Stop confirmation closed', 1);
      assert.equal(databaseStatus(server, 1), 'paused');

      await page.click('#stop-button');
      await telling(page, confirmation.waitFor({ state: 'visible' }), 'the Stop confirmation', 1);
      await page.focus('#confirm-stop');
      await page.keyboard.press('Enter');
      await assertPassedOn(page, server, 1, 'stop', 'stopped', 'The experiment has stopped.');
      await closeWithEscape(page, 1);

      // Space opens a card as well; a slot that is measuring takes its pause.
      await card(page, 5).focus();
      await page.keyboard.press(' ');
      await waitForDetail(page, 5);
      await waitForEnabled(page, 'pause', 5);
      await page.focus('#pause-button');
      await page.keyboard.press('Enter');
      await assertPassedOn(page, server, 5, 'pause', 'paused', 'The experiment is paused already.');
      await closeWithEscape(page, 5);
      assert.equal(await page.evaluate(() => window.sameDocument), true);
    });

    test('a request the server refuses shows its reason on the card', async () => {
      const { page } = session;
      // The slot stopped behind the page's back: the detail still offers Pause.
      sql(server, "update xpstatus_tbl set activity = 'Measuring' where deviceid = '2';");
      await card(page, 2).click();
      await waitForEnabled(page, 'pause', 2);
      await page.route('**/api/v1/devices/2/pause', async (route) => {
        sql(server, "update xpstatus_tbl set status = 'stopped' where deviceid = '2';");
        await route.continue();
      });
      await page.click('#pause-button');
      await waitForCard(page, 2, { message: ['error', 'Pause'] });
      assert.equal(await cardText(page, 2, '.message-error'), 'Pause refused: The experiment has stopped.');
      assert.equal((await page.textContent('#detail-message')).trim(), 'Pause refused: The experiment has stopped.');
      await page.unroute('**/api/v1/devices/2/pause');
      await closeWithEscape(page, 2);
    });

    test('axe finds nothing serious in light and dark, with and without the detail', async () => {
      const { page } = session;
      for (const colorScheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme });
        await assertAccessible(page, `${screen.name}, ${colorScheme}`);
        await card(page, 6).click();
        await telling(page, page.locator('#detail').waitFor({ state: 'visible' }), 'the detail', 6);
        await assertAccessible(page, `${screen.name}, ${colorScheme}, detail`);
        await page.click('#stop-button');
        await telling(page, page.locator('#confirm').waitFor({ state: 'visible' }), 'the Stop confirmation', 6);
        await assertAccessible(page, `${screen.name}, ${colorScheme}, confirmation`);
        await page.click('#confirm-cancel');
        await closeWithEscape(page, 6);
      }
      await assertNoSidewaysScrolling(page);
      await page.click('h1'); // no focus ring in the picture
      const folder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || server.dir);
      await page.screenshot({ path: path.join(folder, `overview-${screen.name}.png`), fullPage: true });
    });

    test('a Stop confirmed after the slot took up another experiment goes to the one it named, and is refused', async () => {
      const { page } = session;
      await openDetail(page, 6);
      await page.click('#stop-button');
      const confirmation = page.locator('#confirm');
      await telling(page, confirmation.waitFor({ state: 'visible' }), 'the Stop confirmation', 6);
      // While the question stands, the lab replaces the slot's experiment: the card shows the new one.
      sql(server, "update xpsetup_tbl set experimentid = 'K6-0002' where deviceid = '6';" +
        "update xpstatus_tbl set experimentid = 'K6-0002' where deviceid = '6';");
      await telling(page, page.waitForFunction(() =>
        document.querySelector('.card[data-slot="6"] .experiment-id').textContent === 'K6-0002', null, deadline),
      'card 6 with K6-0002', 6);
      assert.match(await confirmation.textContent(), /Stop experiment K6-0001 /);

      await page.click('#confirm-stop');
      const said = 'Stop not passed on: Kinetra Device 6 now holds another experiment (K6-0002), not K6-0001. ' +
        'Nothing was written.';
      await waitForCard(page, 6, { message: ['error', 'Stop not passed on'] });
      assert.equal(await cardText(page, 6, '.message-error'), said);
      assert.equal((await page.textContent('#detail-message')).trim(), said);
      assert.equal(databaseStatus(server, 6), 'running');
      // The trail tells of the refusal, naming the experiment the Stop was meant for.
      await telling(page, page.locator('#trail .request-refused').first().waitFor(deadline), 'the refusal in the trail', 6);
      assert.match(await page.textContent('#trail'), /StopK6-0001.*Not passed on: Kinetra Device 6 now holds experiment K6-0002/s);
      const folder = path.resolve(process.env.PELLIDOR_SCREENSHOTS || server.dir);
      await page.screenshot({ path: path.join(folder, `overview-slot-changed-${screen.name}.png`) });
      await closeWithEscape(page, 6);
    });
  });
}

// A busy browser may run the detail's close event, which comes in a task of its own, only
// after later input: the next card opened, or the focus moved on.
describe('the detail closed, and another card opened or focused before the browser\'s close event', () => {
  let server;
  let session;

  before(async () => {
    server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 2, serverEnv: { LC_ALL: 'C' } });
    session = await openOverview(server, screens[1].viewport);
  });

  afterEach(async () => {
    if (session) await restoreOverview(session);
  });

  after(async () => {
    if (session) await session.context.close();
    if (server) await server.stop();
    if (session) assert.deepEqual(session.problems, []);
  });

  // Closes the open detail; after the closing's own task, but before its close event, does what
  // next asks ('open' clicks the card of slot, 'focus' focuses it). Answers the slot whose card
  // has the focus once the close event has come.
  const closeAnd = (page, next, slot) => page.evaluate(async ({ next, slot }) => {
    const detail = document.getElementById('detail');
    const closed = new Promise((resolve) => detail.addEventListener('close', resolve, { once: true }));
    detail.close();
    await null; // the microtasks of the closing's task have run
    const card = document.querySelector(`.card[data-slot="${slot}"]`);
    if (next === 'open') card.click();
    else card.focus();
    await closed;
    return document.activeElement.getAttribute('data-slot');
  }, { next, slot });

  test('the detail opened again is its slot\'s, and the focus stays on the card it went to', async () => {
    const { page } = session;
    await openDetail(page, 1);
    await closeAnd(page, 'open', 5);
    await waitForDetail(page, 5);
    await waitForEnabled(page, 'pause', 5);
    await page.click('#pause-button');
    await assertPassedOn(page, server, 5, 'pause', 'paused', 'The experiment is paused already.');

    assert.equal(await closeAnd(page, 'focus', 3), '3');
    assert.equal(await page.isVisible('#detail'), false);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-slot')), '3');
  });
});

describe('the overview while the outside application writes, and after it stops', () => {
  let lab;

  before(async () => {
    lab = await openWrittenLab(browser);
  });

  after(async () => {
    if (lab) await lab.close();
  });

  test('the cards follow the writer live, and warn of stale data once it stops', async () => {
    for (const { page } of lab.sessions) {
      await waitForCard(page, 1, { state: 'running', stale: 'false' });
      const first = await cardText(page, 1, '.facts');
      await waitForCard(page, 1, { factsOtherThan: first });
    }
    await lab.labsim.stop();

    for (const { page } of lab.sessions) {
      await telling(page, page.waitForFunction(() => {
        const running = [...document.querySelectorAll('.card[data-state="running"]')];
        return running.length > 0 && running.every((card) => card.dataset.stale === 'true');
      }, null, deadline), 'every running card stale', 1);
      const cards = await page.$$eval('.card', (all) => all.map((card) => ({
        slot: card.dataset.slot,
        running: card.dataset.state === 'running',
        warning: card.querySelector('.stale-warning') ? card.querySelector('.stale-warning').innerText.trim() : null,
      })));
      for (const shown of cards) {
        assert.equal(shown.warning, shown.running ? 'Stale: the lab application has stopped writing; these values are old.' : null,
          `slot ${shown.slot}`);
      }
      assert.ok(await page.locator('.card[data-state="running"] .stale-warning').first().isVisible());
      assert.equal(await page.evaluate(() => window.sameDocument), true);
    }
  });
});

describe('the overview when the stream or the database fails', () => {
  let server;
  let session;
  const events = '**/api/v1/events';

  before(async () => {
    server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 0 });
    session = await openOverview(server, screens[1].viewport,
      { setUp: (context) => context.route(events, (route) => route.abort()) });
  });

  afterEach(async () => {
    if (session) await restoreOverview(session);
  });

  after(async () => {
    if (session) await session.context.close();
    if (server) await server.stop();
    if (session) assert.deepEqual(session.problems, []);
  });

  test('without the event stream the overview polls, and takes the stream again when it returns', async () => {
    const { context, page } = session;
    await telling(page, page.locator('#connection[data-mode="polling"]').waitFor(deadline), 'polling');
    assert.match(await page.textContent('#connection'), /interrupted/);

    sql(server, "update xpstatus_tbl set progress = '55' where deviceid = '6';");
    await waitForCard(page, 6, { percent: '55%' });

    // A read that fails says so above the cards, until a read passes again. The server's
    // reads fail from 5 s into the lock (its busy wait) to its end: long enough for a poll.
    const lock = await lockDatabase(server, 20);
    const banner = page.locator('#lab-failure');
    await telling(page, banner.waitFor({ state: 'visible', ...deadline }), 'the banner of a failed read');
    assert.match(await banner.textContent(), /^The lab's database could not be read: SQLITE_BUSY.* The cards show what was read before\.$/);
    await lock.ended;
    await telling(page, banner.waitFor({ state: 'hidden', ...deadline }), 'the banner gone');

    await context.unroute(events);
    await telling(page, page.locator('#connection[data-mode="stream"]').waitFor({ timeout: 60000 }), 'the stream again');
    sql(server, "update xpstatus_tbl set progress = '66' where deviceid = '6';");
    await waitForCard(page, 6, { percent: '66%' });
    assert.equal(await page.evaluate(() => window.sameDocument), true);
  });

  test('a Pause that meets a locked database shows the database\'s message on the card', async () => {
    const { page } = session;
    await card(page, 1).click();
    assert.equal(await page.isEnabled('#pause-button'), true);
    const lock = await lockDatabase(server, 15);
    await page.click('#pause-button');
    await waitForCard(page, 1, { message: ['error', 'Pause not passed on: '] });
    assert.match(await cardText(page, 1, '.message-error'), /^Pause not passed on: The database is busy.*\nSQLITE_BUSY/s);
    assert.equal((await page.textContent('#detail-message')).trim(), await cardText(page, 1, '.message-error'));
    await lock.ended;
    assert.equal(databaseStatus(server, 1), 'running');
    await closeWithEscape(page, 1);
  });
});

// The overview writes the lab's times as the device pages do ("%x %X" of the server's regional
// settings, here the C locale's), on the server's clock; where the browser's clock differs, it
// says which zone they are in.
describe('dates and times as the device pages show them', () => {
  const cases = [
    { serverZone: 'UTC', suffix: '' },
    { serverZone: 'Asia/Kolkata', suffix: ' (UTC+05:30)' },
  ];
  for (const row of cases) {
    test(`a server in ${row.serverZone}, a browser in UTC`, async () => {
      const server = await startPellidor({ settings: { PollSeconds: '1' }, scenario: 2, serverEnv: { LC_ALL: 'C', TZ: row.serverZone } });
      const contexts = [];
      try {
        const observer = await newSession(browser, server, login);
        contexts.push(observer.context);
        await Promise.all([observer.page.waitForNavigation(), observer.page.click('#IWbtnOpen')]); // slot 1, selected at first
        const observed = (await observer.page.textContent('#StartedLabel1')).trim();
        assert.match(observed, /^\d\d\/\d\d\/\d\d \d\d:\d\d:\d\d$/);

        const context = await browser.newContext({ viewport: screens[1].viewport, httpCredentials: login, timezoneId: 'UTC' });
        contexts.push(context);
        const page = await context.newPage();
        await page.goto(server.url + 'overview');
        await page.locator('.card[data-slot="8"]').waitFor(deadline);
        assert.match(await cardText(page, 1, '.facts'), new RegExp(`^Ends\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?${row.suffix.replace(/[()+]/g, '\\$&')}Remaining`));
        await openDetail(page, 1);
        const started = await page.$$eval('#detail-facts > div', (items) =>
          items.map((item) => [item.querySelector('dt').textContent, item.querySelector('dd').textContent])
            .find(([label]) => label === 'Started')[1]);
        assert.equal(started, observed + row.suffix);
      } finally {
        for (const context of contexts) await context.close();
        await server.stop();
      }
    });
  }
});
