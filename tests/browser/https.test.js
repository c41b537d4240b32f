// HTTPS with a certificate authority made for this test: a browser that trusts the authority
// (in its NSS database, as a lab's browsers would through their own) reaches the pages; one
// that does not is stopped by the certificate.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPellidor, launchBrowser } = require('./support/pellidor');

let folder;
let server;
let address;

function openssl(args) {
  execFileSync('openssl', args, { cwd: folder, stdio: 'pipe' });
}

// A HOME whose NSS database trusts the certificate authority (or nothing, without one).
function browserHome(authority) {
  const home = fs.mkdtempSync(path.join(folder, 'home-'));
  const database = 'sql:' + path.join(home, '.pki', 'nssdb');
  fs.mkdirSync(path.join(home, '.pki', 'nssdb'), { recursive: true });
  execFileSync('certutil', ['-N', '-d', database, '--empty-password'], { stdio: 'pipe' });
  if (authority) {
    execFileSync('certutil', ['-A', '-d', database, '-t', 'C,,', '-n', 'pellidor test authority', '-i', authority],
      { stdio: 'pipe' });
  }
  return home;
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pellidor-https-'));
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Pellidor test authority', '-keyout', 'ca.key', '-out', 'ca.pem',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=localhost',
    '-keyout', 'server.key', '-out', 'server.csr']);
  fs.writeFileSync(path.join(folder, 'server.ext'),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '1',
    '-extfile', 'server.ext', '-out', 'server.pem']);
  server = await startPellidor({
    settings: { CertificateFile: path.join(folder, 'server.pem'), PrivateKeyFile: path.join(folder, 'server.key') },
  });
  address = `https://localhost:${server.port}/`;
});

after(async () => {
  if (server) await server.stop();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

test('a browser that trusts the authority reaches the pages over HTTPS', async () => {
  const browser = await launchBrowser({ home: browserHome(path.join(folder, 'ca.pem')) });
  try {
    const context = await browser.newContext({ httpCredentials: { username: 'user', password: 'quillmax' } });
    const page = await context.newPage();
    const response = await page.goto(address);
    assert.equal(response.status(), 200);
    assert.match(page.url(), /^https:\/\/localhost:\d+\/s\/[0-9a-f]{32}\/$/);
    assert.equal(response.headers()['strict-transport-security'], 'max-age=31536000');
    const security = await response.securityDetails();
    assert.match(security.protocol, /^TLS 1\.[23]$/);
    assert.equal(await page.title(), 'Quorvel Lab Web - Kinetra Edition');
    assert.equal(await page.locator('#IWDevicebox1').count(), 1);
  } finally {
    await browser.close();
  }
});

test('a browser that does not trust the authority is stopped by the certificate', async () => {
  const browser = await launchBrowser({ home: browserHome(null) });
  try {
    const context = await browser.newContext({ httpCredentials: { username: 'user', password: 'quillmax' } });
    const page = await context.newPage();
    await assert.rejects(page.goto(address), /ERR_CERT_AUTHORITY_INVALID/);
  } finally {
    await browser.close();
  }
});
