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
// setUp, when given, is called with the context before the page opens.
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
  await page.goto(server.url + 'overview');
  await page.locator('.card[data-slot="8"]').waitFor(deadline);
  // A reload would drop this.
  await page.evaluate(() => { window.sameDocument = true; });
  return { context, page, problems };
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

// Waits until the slot's card shows what want asks for: state, stale ('true' or 'false'),
// percent, message ([kind, its start]), facts other than factsOtherThan.
function waitForCard(page, slot, want) {
  return page.waitForFunction(({ slot, want }) => {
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
  }, { slot, want }, deadline);
}

async function openDetail(page, slot) {
  await card(page, slot).click();
  await page.locator(`#detail[data-slot="${slot}"]`).waitFor({ state: 'visible' });
}

async function closeWithEscape(page, slot) {
  await page.keyboard.press('Escape');
  await page.locator('#detail').waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-slot')), String(slot),
    'the focus goes back to the card');
}

async function assertNoSidewaysScrolling(page) {
  const { scrollWidth, clientWidth } = await page.evaluate(() => {
    const { scrollWidth, clientWidth } = document.scrollingElement;
    return { scrollWidth, clientWidth };
  });
  assert.ok(scrollWidth <= clientWidth, `scroll width ${scrollWidth} > ${clientWidth}`);
}

async function assertAccessible(page, what) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const serious = violations.filter((violation) => violation.impact === 'serious' || violation.impact === 'critical');
  assert.deepEqual(serious.map((violation) =>
    `${violation.id}: ${violation.help} at ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`), [], what);
}

module.exports = {
  login, screens, deadline, openOverview, openWrittenLab, card, cardText, waitForCard, openDetail, closeWithEscape,
  assertNoSidewaysScrolling, assertAccessible,
};
