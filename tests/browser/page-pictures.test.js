// The device pages and the message pages drawn pixel for pixel as in the pictures of
// tests/browser/pictures, taken at each page's design size from labsim's fixed scenario: what
// the markup gains for screen readers and keyboards (headings, landmarks, names, the tab
// order) must not move a pixel. After a change that is meant to be seen, take the pictures
// anew and look at them:
//   PELLIDOR_WRITE_PICTURES=1 tests/browser/run-browser-tests.sh page-pictures.test.js
// A picture that differs is written beside the build (<build>/screenshots/differs-NAME).
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startWithBrowser, stopWithBrowser, newSession, buildDir, fixedScenario, click, openSlot } = require('./support/pellidor');

const pictureDir = path.join(__dirname, 'pictures');
const differsDir = path.join(buildDir, 'screenshots');
const writing = Boolean(process.env.PELLIDOR_WRITE_PICTURES);

const size = {
  deviceList: { width: 575, height: 488 },
  observer: { width: 754, height: 727 },
  summary: { width: 555, height: 470 },
  message: { width: 800, height: 600 },
};

let server;
let browser;

before(async () => {
  // Dates in the C locale, so that the pictures are the same wherever they are taken.
  ({ server, browser } = await startWithBrowser({ user: 'user', password: 'pw', serverEnv: { LC_ALL: 'C' }, scenario: 0 }));
});

after(() => stopWithBrowser({ server, browser }));

// Runs in a page: how many pixels of two PNG pictures (data URLs) differ, or why they cannot be
// compared.
async function differingPixels([expected, actual]) {
  const pixels = async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return context.getImageData(0, 0, canvas.width, canvas.height);
  };
  const [a, b] = [await pixels(expected), await pixels(actual)];
  if (a.width !== b.width || a.height !== b.height) return `${b.width} x ${b.height} in place of ${a.width} x ${a.height}`;
  let differing = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2] ||
        a.data[i + 3] !== b.data[i + 3]) differing++;
  }
  return differing;
}

async function assertPicture(page, name, { width, height }) {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => document.fonts.ready);
  const taken = await page.screenshot({ animations: 'disabled', caret: 'hide' });
  const file = path.join(pictureDir, name);
  if (writing) {
    fs.mkdirSync(pictureDir, { recursive: true });
    fs.writeFileSync(file, taken);
    return;
  }
  const expected = fs.readFileSync(file);
  if (expected.equals(taken)) return;
  const dataUrl = (png) => 'data:image/png;base64,' + png.toString('base64');
  const compare = await browser.newPage();
  const differing = await compare.evaluate(differingPixels, [dataUrl(expected), dataUrl(taken)]);
  await compare.close();
  if (differing === 0) return; // the same pixels, encoded otherwise
  fs.mkdirSync(differsDir, { recursive: true });
  fs.writeFileSync(path.join(differsDir, 'differs-' + name), taken);
  assert.fail(`${name}: ${typeof differing === 'number' ? differing + ' pixels differ' : differing} ` +
    `(the new picture: ${path.join(differsDir, 'differs-' + name)})`);
}

const open = () => newSession(browser, server, { username: 'user', password: 'pw' });

test('the pages of running experiments and the message pages look as they did', async () => {
  const { context, page } = await open();
  await assertPicture(page, 'device-list.png', size.deviceList);
  await click(page, '#IWbtnOpen'); // slot 1, selected at first
  await assertPicture(page, 'observer-running.png', size.observer);
  await page.click('#btnStop'); // the question before the Stop
  await assertPicture(page, 'observer-stop-question.png', size.observer);
  await page.click('#iw-confirm-cancel');
  await click(page, '#btnSummary');
  await assertPicture(page, 'summary.png', size.summary);
  await click(page, '#IWbtnClose');
  await click(page, '#IWbtnClose');
  await openSlot(page, 2); // secure: the padlock
  await assertPicture(page, 'observer-secure.png', size.observer);
  await click(page, '#IWbtnClose');
  await click(page, '#IWbtnExit');
  await assertPicture(page, 'session-closed.png', size.message);
  await page.goto(server.url + 's/' + '0'.repeat(32) + '/');
  await assertPicture(page, 'session-ended.png', size.message);
  await context.close();
});

test('the observer of an ended, a failed and a paused experiment looks as it did', async () => {
  fixedScenario(server, 60); // an hour on: slot 3 has completed, slot 4 has failed
  const { context, page } = await open();
  await openSlot(page, 3);
  await assertPicture(page, 'observer-completed.png', size.observer);
  await click(page, '#IWbtnClose');
  await openSlot(page, 4);
  await assertPicture(page, 'observer-failed.png', size.observer);
  await click(page, '#IWbtnClose');
  await openSlot(page, 1);
  await click(page, '#btnPause');
  await assertPicture(page, 'observer-paused.png', size.observer);
  await context.close();
});
