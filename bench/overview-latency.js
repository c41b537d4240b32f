// From a committed write in the lab's database to the changed text in the overview's card, in
// Chromium: a real Pellidor on 127.0.0.1 over a labsim database, the overview open in a
// headless Chromium, and a writer (one sqlite3 process kept open) that commits a new progress
// of slot 1 and waits until the card shows it, then pauses a little and writes the next one.
// The page stamps the moment its card's percent changes (a MutationObserver, Date.now());
// the writer stamps the moment sqlite3 has reported the commit. Prints the latencies and a
// RESULT line, as pellidor-bench does.
//
//   node bench/overview-latency.js [changes]       (200 by default; BUILD=dir for another build)
'use strict';

const path = require('node:path');
const { spawn } = require('node:child_process');

process.env.PELLIDOR_BUILD_DIR = process.env.BUILD || process.env.PELLIDOR_BUILD_DIR || path.resolve(__dirname, '../build');
const support = path.resolve(__dirname, '../tests/browser/support/pellidor');
const { startPellidor, launchBrowser } = require(support);

const changes = Number(process.argv[2] || 200);

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// One sqlite3 kept open: each statement ends with a select whose line says it is committed.
function writer(db) {
  const child = spawn('sqlite3', ['-cmd', '.timeout 10000', path.join(db, 'Tamsel.sqb')], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = '';
  let waiting = null;
  child.stdout.on('data', (data) => {
    buffer += data;
    const at = buffer.indexOf('committed\n');
    if (at >= 0 && waiting) {
      buffer = buffer.slice(at + 10);
      const done = waiting;
      waiting = null;
      done(Date.now());
    }
  });
  return {
    commit(sql) {
      return new Promise((resolve) => {
        waiting = resolve;
        child.stdin.write(sql + "\nselect 'committed';\n");
      });
    },
    end() { child.stdin.end(); return new Promise((resolve) => child.once('exit', resolve)); },
  };
}

async function main() {
  const server = await startPellidor({ scenario: 0 });
  const browser = await launchBrowser();
  const lab = writer(server.db);
  try {
    const context = await browser.newContext({ httpCredentials: { username: 'user', password: 'quillmax' } });
    const page = await context.newPage();
    await page.goto(server.url + 'overview');
    await page.locator('.card[data-slot="1"] .percent').waitFor({ timeout: 30000 });
    await page.evaluate(() => {
      window.percentSeen = {};
      const card = document.querySelector('.card[data-slot="1"]');
      const stamp = () => {
        const percent = card.querySelector('.percent');
        const value = percent && /\d+/.exec(percent.textContent);
        if (value && !(value[0] in window.percentSeen)) window.percentSeen[value[0]] = Date.now();
      };
      new MutationObserver(stamp).observe(card, { childList: true, subtree: true, characterData: true });
    });
    // Values the card has not shown yet, one after the other (1 to 99, then round again).
    const start = Number((await page.textContent('.card[data-slot="1"] .percent')).replace(/\D/g, '')) || 0;
    const latencies = [];
    let lost = 0;
    for (let i = 0; i < changes; i++) {
      const value = ((start + i) % 99) + 1;
      if (i % 99 === 0) await page.evaluate(() => { window.percentSeen = {}; });
      const committed = await lab.commit(`update xpstatus_tbl set progress = '${value}' where deviceid = '1';`);
      try {
        const shown = await page.waitForFunction((v) => window.percentSeen[String(v)], value, { timeout: 10000, polling: 'raf' });
        latencies.push((await shown.jsonValue()) - committed);
      } catch (error) {
        lost++;
      }
      await page.waitForTimeout(50 + Math.random() * 100); // the lab's writes are not in step with anything
    }
    latencies.sort((a, b) => a - b);
    const mean = latencies.reduce((sum, ms) => sum + ms, 0) / (latencies.length || 1);
    console.error(`overview card: ${latencies.length} changes, ${lost} not shown within 10 s; ` +
      `p50 ${percentile(latencies, 50)} ms, p99 ${percentile(latencies, 99)} ms, max ${latencies[latencies.length - 1]} ms, mean ${mean.toFixed(1)} ms`);
    console.log(`RESULT overview_card changes=${latencies.length} lost=${lost} p50=${percentile(latencies, 50)} ` +
      `p99=${percentile(latencies, 99)} max=${latencies[latencies.length - 1]} mean=${mean.toFixed(1)}`);
    await context.close();
  } finally {
    await lab.end();
    await browser.close();
    await server.stop();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
