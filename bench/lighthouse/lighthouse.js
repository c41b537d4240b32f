// Lighthouse's performance and accessibility scores of the device list (a new session from
// "/", the redirect to its page included) and the overview, with the mobile and the desktop
// profile, against a Pellidor of the build on 127.0.0.1 with labsim's fixed scenario. Run by
// bench/lighthouse; prints one table.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort, canConnect } = require('../../tests/browser/support/ports');

const buildDir = path.resolve(process.env.BUILD || path.join(__dirname, '../../build'));
const runs = Number(process.env.LIGHTHOUSE_RUNS || 3);
const pellidorPath = path.join(buildDir, 'webserver', 'Pellidor');
const labsimPath = path.join(buildDir, 'tools', 'labsim', 'labsim');

async function startServer(dir) {
  const registry = path.join(dir, 'registry.reg');
  fs.writeFileSync(registry, 'Windows Registry Editor Version 5.00\r\n\r\n' +
    '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web]\r\n' +
    `"ListenAddress"="127.0.0.1"\r\n"StateDirectory"="${path.join(dir, 'state')}"\r\n`);
  const env = { ...process.env, PELLIDOR_REGISTRY: registry, LC_ALL: 'C' };
  const port = await freePort();
  const db = path.join(dir, 'db');
  execFileSync(labsimPath, ['init', db, '--port', String(port), '--user', 'user', '--password', 'pw'], { env, stdio: 'pipe' });
  execFileSync(labsimPath, ['run', db, '--scenario', 'fixed', '--ticks', '0', '--pace', '0'], { env, stdio: 'pipe' });
  const child = spawn(pellidorPath, [], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const deadline = Date.now() + 20000;
  while (!(await canConnect(port))) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('the server did not start');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { url: `http://127.0.0.1:${port}`, stop: async () => { child.kill('SIGTERM'); await exited; } };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

async function main() {
  const { default: lighthouse } = await import('lighthouse');
  const { default: desktopConfig } = await import('lighthouse/core/config/desktop-config.js');
  const chromeLauncher = await import('chrome-launcher');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellidor-lighthouse-'));
  let server;
  let chrome;
  try {
    server = await startServer(dir);
    chrome = await chromeLauncher.launch({
      chromePath: '/usr/bin/chromium',
      chromeFlags: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const authorization = 'Basic ' + Buffer.from('user:pw').toString('base64');
    const pages = [['device list', '/'], ['overview', '/overview']];
    const profiles = [['mobile', undefined], ['desktop', desktopConfig]];
    const rows = [];
    for (const [pageName, target] of pages) {
      for (const [profile, config] of profiles) {
        const results = [];
        for (let run = 0; run < runs; run++) {
          const answer = await lighthouse(server.url + target, {
            port: chrome.port, output: 'json', logLevel: 'error', onlyCategories: ['performance', 'accessibility'],
            extraHeaders: { Authorization: authorization },
          }, config);
          const { categories, audits } = answer.lhr;
          if (process.env.LIGHTHOUSE_AUDITS) {
            console.error(pageName, profile, categories.accessibility.auditRefs.filter((ref) => ref.weight > 0 &&
              audits[ref.id].score !== null).map((ref) => `${ref.id}:${ref.weight}:${audits[ref.id].score}`).join(' '));
          }
          results.push({
            performance: Math.round(categories.performance.score * 100),
            accessibility: Math.round(categories.accessibility.score * 100),
            fcp: audits['first-contentful-paint'].numericValue,
            lcp: audits['largest-contentful-paint'].numericValue,
            bytes: audits['total-byte-weight'].numericValue,
            tbt: audits['total-blocking-time'].numericValue,
            cls: audits['cumulative-layout-shift'].numericValue,
            si: audits['speed-index'].numericValue,
            contrast: (audits['color-contrast'].details?.items || []).map((item) => item.node.selector),
            failed: Object.values(audits).filter((audit) => audit.score !== null && audit.score < 1 &&
              answer.lhr.categories.accessibility.auditRefs.some((ref) => ref.id === audit.id && ref.weight > 0))
              .map((audit) => audit.id),
          });
        }
        const pick = (key) => median(results.map((result) => result[key]));
        rows.push({ pageName, profile, performance: pick('performance'), accessibility: pick('accessibility'),
          fcp: pick('fcp'), lcp: pick('lcp'), bytes: pick('bytes'), tbt: pick('tbt'), cls: pick('cls'), si: pick('si'),
          contrast: [...new Set(results.flatMap((r) => r.contrast))], failed: [...new Set(results.flatMap((r) => r.failed))] });
      }
    }
    console.log(`Lighthouse ${require('lighthouse/package.json').version}, Chromium ${await chromeVersion()}, ` +
      `median of ${runs} runs, ${buildDir}`);
    console.log('page         profile  performance  accessibility  first paint  largest paint  speed index  blocking  shift  bytes     accessibility audits failed');
    for (const row of rows) {
      console.log(`${row.pageName.padEnd(12)} ${row.profile.padEnd(8)} ${String(row.performance).padStart(11)}  ` +
        `${String(row.accessibility).padStart(13)}  ${(row.fcp / 1000).toFixed(2).padStart(9)} s  ` +
        `${(row.lcp / 1000).toFixed(2).padStart(11)} s  ${(row.si / 1000).toFixed(2).padStart(9)} s  ` +
        `${String(Math.round(row.tbt)).padStart(5)} ms  ${row.cls.toFixed(3)}  ` +
        `${String(Math.round(row.bytes / 1024)).padStart(5)} KiB  ${row.failed.join(', ') || '-'}` +
        (row.contrast.length ? ` (contrast: ${row.contrast.join(', ')})` : ''));
    }
  } finally {
    if (chrome) chrome.kill();
    if (server) await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function chromeVersion() {
  return execFileSync('/usr/bin/chromium', ['--version'], { encoding: 'utf8' }).trim().replace(/^Chromium /, '');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
