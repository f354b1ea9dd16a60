// What pages of other loopback origins and links opened from outside the browser can make
// Chromium send to the client: a sign-in callback loaded as an image, by fetch or in a frame
// while the user's own sign-in is pending, and a sign-out link typed or opened from elsewhere.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ClientProcess, ControlPlane, launchBrowser, screenshot, SEEDED_TOKEN } from './harness.mjs';

let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A web server of another origin on this computer; `pages` maps a path to HTML or to a
// redirect target ({ redirect }).
async function otherOrigin(t, pages) {
  const server = http.createServer((request, response) => {
    const page = pages[request.url];
    if (page?.redirect) {
      response.writeHead(302, { Location: page.redirect });
      response.end();
    } else {
      response.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(page ?? 'not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

// How the page's request for the URL ended: the status of its answer, or the browser's reason
// for failing it.
function settled(page, url) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer for ' + url)), 10000);
    const done = (value) => { clearTimeout(timer); resolve(value); };
    page.on('response', (r) => r.url() === url && done(r.status()));
    page.on('requestfailed', (r) => r.url() === url && done(r.failure().errorText));
  });
}

const waitText = (page, id, value, timeout = 10000) =>
  page.waitForFunction(([i, v]) => document.getElementById(i).textContent === v, [id, value], { timeout });

describe('browser safety', () => {
  it('takes only the user\'s own navigation as the answer to a pending sign-in', async (t) => {
    const cp = await ControlPlane.start();
    t.after(() => cp.close());
    const client = await ClientProcess.start(cp.url);
    t.after(() => client.close());
    const context = await browser.newContext();
    t.after(() => context.close());

    // The user begins a sign-in and is on the control plane's page.
    const user = await context.newPage();
    await user.goto(client.url);
    await user.getByText('Sign in with Single Sign-On').click();
    await user.waitForURL((u) => u.href.startsWith(cp.url + '/sso/login'));

    // Meanwhile another page of the same browser loads the callback with codes that the
    // control plane would accept, as an image, by fetch and in a frame.
    const callback = client.url + 'sso-complete';
    const [image, fetched, framed] = await Promise.all([1, 2, 3].map(() => cp.ssoCallback(callback)));
    const attacker = await otherOrigin(t, {
      '/': `<!doctype html><img src="${image}">
            <script>fetch(${JSON.stringify(fetched)}, { mode: 'no-cors' });</script>
            <iframe src="${framed}"></iframe>`,
    });
    const other = await context.newPage();
    const answers = [image, fetched, framed].map((url) => settled(other, url));
    await other.goto(attacker + '/');
    // Chromium hides the refusal of the image from the page (a plain-text answer to an image
    // request is blocked), but only once the answer has come.
    assert.deepEqual(await Promise.all(answers), ['net::ERR_BLOCKED_BY_ORB', 403, 403]);
    assert.deepEqual(await cp.registrations(), []);
    await screenshot(other, 'other-page-callbacks');

    // The user's own sign-in still completes.
    await user.bringToFront();
    await user.locator('#sign-in').click();
    await user.waitForURL(client.url);
    await waitText(user, 'statusText', 'Connected');
    const registrations = await cp.registrations();
    assert.equal(registrations.length, 1);
    assert.ok('device_auth_code' in JSON.parse(registrations[0].body));
  });

  it('changes nothing for a link opened from outside, directly or through a redirect', async (t) => {
    const cp = await ControlPlane.start();
    t.after(() => cp.close());
    const client = await ClientProcess.start(cp.url, { token: SEEDED_TOKEN });
    t.after(() => client.close());
    const tokenFile = path.join(client.home, '.norvane-vpn', 'device.token');
    const context = await browser.newContext();
    t.after(() => context.close());
    const page = await context.newPage();
    const attacker = await otherOrigin(t, { '/go': { redirect: client.url + 'api/logout' } });

    for (const link of [client.url + 'api/logout', client.url + 'api/disconnect',
                        client.url + 'api/sso/start', attacker + '/go']) {
      const answer = await page.goto(link);
      assert.equal(answer.status(), 403, link);
    }
    await screenshot(page, 'link-from-outside');
    assert.equal(fs.existsSync(tokenFile), true);
    assert.equal(await cp.openStreams(), 1);

    // The dashboard itself opens from a typed address, and its buttons still work.
    await page.goto(client.url);
    await waitText(page, 'statusText', 'Connected');
    await page.locator('#disconnectBtn').click();
    await waitText(page, 'statusText', 'Reconnecting...', 3000);
    assert.equal(await cp.openStreams(), 0);
  });
});
