// Test support for the overview page: opening it in a new browser context that collects the
// page's problems, and looking at its cards and its detail.
'use strict';

const assert = require('node:assert/strict');
const { AxeBuilder } = require('@axe-core/playwright');
const { startPellidor, runFixedScenario } = require('./pellidor');

const login = { username: 'user', password: 'quillmax' };
const screens = [
  { name: 'phone', viewport: { width: 390, height: 844 } },
  { name: 'wide', viewport: { width: 1440, height: 900 } },
];
const deadline = { timeout: 30000 }; // for what a poll, a tick or a reconnect brings

// The overview in a new context; problems collects script errors, console errors (a CSP
// violation is one) and any window.alert/confirm, which the page must never use. The
// browser's own line for an API answer that was not 200 is left out: the page handles those.
// setUp, when given, is called with the context before the page opens. Answers { context,
// page, problems, viewport, url }.
async function openOverview(browser, server, viewport, { setUp } = {}) {
  const context = await browser.newContext({ viewport, httpCredentials: login, locale: 'en-GB' });
  if (setUp) await setUp(context);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('script: ' + error.message));
  page.on('console', (message) => {
    const { url } = message.location();
    if (message.type() !== 'error' || (url.includes('/api/v1/') && message.text().startsWith('Failed to load resource'))) return;
    problems.push(`console: ${message.text()} (${url})`);
  });
  page.on('dialog', (dialog) => { problems.push('window dialog: ' + dialog.message()); dialog.dismiss(); });
  const url = server.url + 'overview';
  await page.goto(url);
  await page.locator('.card[data-slot="8"]').waitFor(deadline);
  // A reload would drop this.
  await page.evaluate(() => { window.sameDocument = true; });
  return { context, page, problems, viewport, url };
}

// A server that reads every second and calls a running experiment stale after 3 s without a
// write, labsim writing its fixed scenario every half second, and the overview open at each
// screen size: { server, labsim, sessions: [{ screen, context, page, problems }] }. close()
// ends them all, then asserts that no page met a problem.
async function openWrittenLab(browser) {
  const lab = { server: null, labsim: null, sessions: [] };
  lab.close = async () => {
    if (lab.labsim) await lab.labsim.stop();
    for (const session of lab.sessions) await session.context.close();
    if (lab.server) await lab.server.stop();
    for (const session of lab.sessions) assert.deepEqual(session.problems, [], session.screen.name);
  };
  try {
    lab.server = await startPellidor({ settings: { PollSeconds: '1', StaleAfterSeconds: '3' } });
    lab.labsim = await runFixedScenario(lab.server, 0.5);
    for (const screen of screens) lab.sessions.push({ screen, ...(await openOverview(browser, lab.server, screen.viewport)) });
  } catch (error) {
    await lab.close();
    throw error;
  }
  return lab;
}

const card = (page, slot) => page.locator(`.card[data-slot="${slot}"]`);

async function cardText(page, slot, selector) {
  return (await card(page, slot).locator(selector).textContent()).trim();
}

// What the overview shows now, in a line for a wait that timed out: the slot's card (its
// state, stale flag, percent, messages and facts), each open dialog (the detail with its
// slot, buttons, reasons, message, history and trail; the Stop confirmation with its
// question), where the focus is, the connection line and the banner of a failed read.
async function shownNow(page, slot) {
  try {
    return JSON.stringify(await page.evaluate((slot) => {
      const text = (element) => (element ? element.textContent.replace(/\s+/g, ' ').trim() : null);
      const factsOf = (list) => (list ? [...list.children].map((item) => `${text(item.querySelector('dt'))}: ${text(item.querySelector('dd'))}`) : null);
      const shown = {};
      const card = slot ? document.querySelector(`.card[data-slot="${slot}"]`) : null;
      if (slot) {
        shown.card = card ? {
          slot, state: card.dataset.state, stale: card.dataset.stale, percent: text(card.querySelector('.percent')),
          messages: [...card.querySelectorAll('.message')].map((message) => `${message.className}: ${text(message)}`),
          facts: factsOf(card.querySelector('.facts')),
        } : `no card of slot ${slot}`;
      }
      shown.dialogs = [...document.querySelectorAll('dialog[open]')].map((dialog) => {
        if (dialog.id !== 'detail') return { id: dialog.id, text: text(dialog) };
        const button = (action) => {
          const element = document.getElementById(`${action}-button`);
          return element.disabled ? `disabled: ${text(document.getElementById(`${action}-reason`))}` : 'enabled';
        };
        return {
          id: 'detail', slot: dialog.dataset.slot, state: dialog.dataset.state, pause: button('pause'), stop: button('stop'),
          message: text(document.getElementById('detail-message')), history: text(document.getElementById('history')).slice(0, 200),
          trail: text(document.getElementById('trail')).slice(0, 300),
        };
      });
      const focused = document.activeElement;
      shown.focus = !focused ? null : focused.id ? '#' + focused.id
        : focused.dataset.slot ? 'card ' + focused.dataset.slot : focused.tagName.toLowerCase();
      shown.connection = document.getElementById('connection').dataset.mode || null;
      shown.labFailure = text(document.getElementById('lab-failure')) || null;
      return shown;
    }, slot || 0));
  } catch (error) {
    return `(the page could not be read: ${error.message.split('\n')[0]})`;
  }
}

// Awaits wait, a playwright wait on the page; one that times out fails with what was waited
// for and what the page shows instead (shownNow), rather than the time-out alone.
async function telling(page, wait, wanted, slot) {
  try {
    return await wait;
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    throw new Error(`${error.message.split('\n')[0]} waiting for ${wanted}; the page shows ${await shownNow(page, slot)}`,
      { cause: error });
  }
}

// Waits until the slot's card shows what want asks for: state, stale ('true' or 'false'),
// percent, message ([kind, its start]), facts other than factsOtherThan.
function waitForCard(page, slot, want) {
  return telling(page, page.waitForFunction(({ slot, want }) => {
    const card = document.querySelector(`.card[data-slot="${slot}"]`);
    if (!card) return false;
    const text = (selector) => {
      const element = card.querySelector(selector);
      return element ? element.textContent.trim() : null;
    };
    return (!want.state || card.dataset.state === want.state)
      && (!want.stale || card.dataset.stale === want.stale)
      && (!want.percent || text('.percent') === want.percent)
      && (!want.message || (text('.message-' + want.message[0]) || '').startsWith(want.message[1]))
      && (!want.factsOtherThan || text('.facts') !== want.factsOtherThan);
  }, { slot, want }, deadline), `card ${slot} with ${JSON.stringify(want)}`, slot);
}

// Waits until the open detail is the slot's.
function waitForDetail(page, slot, options = {}) {
  return telling(page, page.locator(`#detail[data-slot="${slot}"]`).waitFor({ state: 'visible', ...options }),
    `the detail of slot ${slot}`, slot);
}

// Waits until the open detail's button ('pause' or 'stop') is enabled.
function waitForEnabled(page, action, slot) {
  return telling(page, page.waitForFunction((action) => !document.getElementById(`${action}-button`).disabled, action, deadline),
    `the detail's ${action} button enabled`, slot);
}

async function openDetail(page, slot) {
  await card(page, slot).click();
  await waitForDetail(page, slot);
}

async function closeWithEscape(page, slot) {
  await page.keyboard.press('Escape');
  await telling(page, page.locator('#detail').waitFor({ state: 'hidden' }), 'the detail closed', slot);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-slot')), String(slot),
    'the focus goes back to the card');
}

// Brings an overview that subtests share back to its plain state after each of them, whatever
// one left behind when it failed: no dialog open (detail, Stop confirmation), no route of its
// own, the session's screen size and colours; a page that is no longer the overview with its
// cards is opened again. Then checks it. session: { page, viewport, url }.
async function restoreOverview({ page, viewport, url }) {
  await page.unrouteAll({ behavior: 'ignoreErrors' });
  await page.context().unrouteAll({ behavior: 'ignoreErrors' });
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme: 'light' }); // a new context's
  const plain = () => page.evaluate(() => {
    for (const dialog of document.querySelectorAll('dialog[open]')) dialog.close();
    return { path: location.pathname, cards: document.querySelectorAll('.card').length,
      open: [...document.querySelectorAll('dialog[open]')].map((dialog) => dialog.id) };
  }).catch(() => null);
  const wanted = { path: '/overview', cards: 8, open: [] };
  let now = await plain();
  if (!now || JSON.stringify(now) !== JSON.stringify(wanted)) {
    await page.goto(url);
    await page.locator('.card[data-slot="8"]').waitFor(deadline);
    await page.evaluate(() => { window.sameDocument = true; });
    now = await plain();
  }
  assert.deepEqual(now, wanted, 'the overview is back at its plain state');
  await telling(page, page.locator('#detail').waitFor({ state: 'hidden' }), 'the detail closed');
  await telling(page, page.locator('#confirm').waitFor({ state: 'hidden' }), 'the Stop confirmation closed');
}

async function assertNoSidewaysScrolling(page) {
  const { scrollWidth, clientWidth } = await page.evaluate(() => {
    const { scrollWidth, clientWidth } = document.scrollingElement;
    return { scrollWidth, clientWidth };
  });
  assert.ok(scrollWidth <= clientWidth, `scroll width ${scrollWidth} > ${clientWidth}`);
}

// What axe finds that is the design and kept, with the reason; no rule is switched off. The
// device pages' title bars are white on deep sky blue (2.12 : 1): the look those pages are
// made to, with the same words in the browser's title and the page's heading.
const listedExceptions = [
  { rule: 'color-contrast', target: '#IWRectangle1', reason: 'the device pages\' title bar, as designed' },
];

function listed(violation, node) {
  return listedExceptions.some((exception) =>
    exception.rule === violation.id && node.target.length === 1 && node.target[0] === exception.target);
}

// No critical and no serious violation of axe's rules on the page as it is now, but for the
// listed exceptions.
async function assertAccessible(page, what) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const serious = violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => ({ ...violation, nodes: violation.nodes.filter((node) => !listed(violation, node)) }))
    .filter((violation) => violation.nodes.length > 0);
  assert.deepEqual(serious.map((violation) =>
    `${violation.id}: ${violation.help} at ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`), [], what);
}

// Why the detail's button of an action ('pause', 'stop') is disabled, as a screen reader tells
// it: the text of the line the button is described by ('' when it is enabled). One reason for
// both buttons stands once, in a line of its own.
async function reasonOf(page, action) {
  const line = await page.getAttribute(`#${action}-button`, 'aria-describedby');
  return (await page.textContent(`#${line}`)).trim();
}

async function reasonShown(page, action) {
  const line = await page.getAttribute(`#${action}-button`, 'aria-describedby');
  return page.isVisible(`#${line}`);
}

module.exports = {
  login, screens, deadline, openOverview, openWrittenLab, card, cardText, shownNow, telling, waitForCard, waitForDetail,
  reasonOf, reasonShown,
  waitForEnabled, openDetail, closeWithEscape, restoreOverview, assertNoSidewaysScrolling, assertAccessible,
};
