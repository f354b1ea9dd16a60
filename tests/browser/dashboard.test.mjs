// The dashboard in Chromium: its redraw rules against crafted status answers, and the sign-in,
// exit-node, auto-start, disconnect and sign-out flows against the real client and the
// development control plane. A screenshot of each state goes to the build's test artifacts.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ClientProcess, ControlPlane, launchBrowser, screenshot, SEEDED_IP, SEEDED_TOKEN } from './harness.mjs';

const PRIVATE_ONLY = 'Private Network Only (Internal Apps & Servers)';
let browser;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openPage(t, url) {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(url);
  return page;
}

const text = (page, id) => page.locator('#' + id).textContent();
const visible = (page, id) => page.locator('#' + id).isVisible();
const optionTexts = (page) => page.locator('#exitSelect option').allTextContents();
const waitText = (page, id, value, timeout = 10000) =>
  page.waitForFunction(([i, v]) => document.getElementById(i).textContent === v, [id, value], { timeout });

// Waits for a status poll that the page sends from now on, its answer and the redraw after it.
// A poll already on its way may have been answered before a change it should show.
async function nextPollAnswered(page) {
  const poll = await page.waitForRequest((r) => r.url().endsWith('/api/status'), { timeout: 5000 });
  await poll.response();
  await page.waitForTimeout(200);
}

// Pixels of a screenshot of the element in the dashboard's amber-400, rgb(255, 185, 0), or
// close to it: the glyphs of a line in that colour, where they cover a whole pixel.
async function amberPixels(page, locator) {
  const png = (await locator.screenshot()).toString('base64');
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + data;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
      if (r > 225 && g > 160 && g < 210 && b < 70) count++;
    }
    return count;
  }, png);
}

describe('redraw rules', () => {
  it('draws each status answer as specified', async (t) => {
    const cp = await ControlPlane.start();
    t.after(() => cp.close());
    const client = await ClientProcess.start(cp.url);
    t.after(() => client.close());
    const context = await browser.newContext();
    t.after(() => context.close());
    const page = await context.newPage();
    let answer = { body: '{}', status: 200 };
    await page.route('**/api/status', (route) =>
      route.fulfill({ status: answer.status, contentType: 'application/json', body: answer.body }));
    await page.goto(client.url);
    const draw = async (status) => {
      answer = { status: 200, body: typeof status === 'string' ? status : JSON.stringify(status) };
      await page.evaluate(() => refreshStatus());
    };
    const base = { autostart: false, connected: true, enrolled: true, virtual_ip: '100.64.0.2',
                   peers_count: 3, dns_domains: ['a.example', 'b.example'], dns_servers: null,
                   exit_nodes: null, selected_exit_id: 0, server_url: '', public_key: 'k' };

    // As delivered, before any answer is drawn, the page is the disconnected one.
    assert.equal(await text(page, 'statusText'), 'Disconnected');

    await draw({ ...base, virtual_ip: '', dns_domains: null });
    assert.equal(await text(page, 'statusText'), 'Connected');
    assert.equal(await page.locator('#statusDot').getAttribute('class'), 'w-3 h-3 rounded-full bg-emerald-500');
    assert.equal(await text(page, 'ipDisplay'), 'Private IP:  • 3 peer(s)');
    assert.equal(await text(page, 'dnsDisplay'), 'Private Domains: ');
    assert.deepEqual(await optionTexts(page), [PRIVATE_ONLY]);
    assert.equal(await visible(page, 'authSection'), false);
    assert.equal(await visible(page, 'connectedSection'), true);

    // While wg0 could not be programmed: the reason under the status line, small, amber and as
    // text; gone with the key.
    const reason = 'the WireGuard interface rejected the configuration: <b>errno=-22</b>';
    const statusCard = page.locator('section').first();
    assert.equal(await amberPixels(page, statusCard), 0);
    await draw({ ...base, wireguard_error: reason });
    assert.equal(await visible(page, 'wireguardError'), true);
    assert.equal(await text(page, 'wireguardError'), 'WireGuard is not configured: ' + reason);
    assert.equal(await page.locator('#wireguardError b').count(), 0);
    assert.equal(await page.locator('#wireguardError').evaluate((e) => getComputedStyle(e).fontSize), '12px');
    const line = await page.locator('#wireguardError').boundingBox();
    assert.ok(line.y >= (await page.locator('#statusText').boundingBox()).y + 10, 'under the status line');
    assert.ok(line.y < (await page.locator('#ipDisplay').boundingBox()).y, 'above the address');
    assert.ok(await amberPixels(page, statusCard) > 20, 'the line is drawn in amber');
    await screenshot(page, 'wireguard-not-configured');
    await draw({ ...base, connected: false, wireguard_error: 'WireGuard interface wg0 not found' });
    assert.equal(await text(page, 'wireguardError'), 'WireGuard is not configured: WireGuard interface wg0 not found');
    await draw(base);
    assert.equal(await visible(page, 'wireguardError'), false);
    assert.equal(await amberPixels(page, statusCard), 0, 'no amber left');
    await screenshot(page, 'wireguard-configured');

    const nodes = [{ node_id: 5, name: '<img src=x onerror="window.hit=1">', public_key: '', virtual_ip: '' },
                   { node_id: 7, name: 'b & c', public_key: '', virtual_ip: '' }];
    await draw({ ...base, exit_nodes: nodes, selected_exit_id: 7 });
    assert.equal(await text(page, 'dnsDisplay'), 'Private Domains: a.example, b.example');
    assert.deepEqual(await optionTexts(page), [PRIVATE_ONLY, 'Route All Traffic via <img src=x onerror="window.hit=1">',
                                               'Route All Traffic via b & c']);
    assert.equal(await page.locator('#exitSelect').inputValue(), '7');
    assert.equal(await page.locator('#exitSelect img').count(), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await screenshot(page, 'exit-node-with-markup');

    for (const selected of [0, 99]) {
      await draw({ ...base, exit_nodes: nodes, selected_exit_id: selected });
      assert.equal(await page.locator('#exitSelect').inputValue(), '0', `selected ${selected}`);
    }
    await draw({ ...base, exit_nodes: nodes, selected_exit_id: 5 });

    await draw({ ...base, connected: false, enrolled: true });
    assert.equal(await text(page, 'statusText'), 'Reconnecting...');
    assert.equal(await page.locator('#statusDot').getAttribute('class'), 'w-3 h-3 rounded-full bg-red-500 animate-pulse');
    assert.equal(await visible(page, 'authSection'), true);
    assert.equal(await visible(page, 'connectedSection'), false);
    assert.equal(await visible(page, 'ipDisplay'), false);
    assert.equal(await visible(page, 'dnsDisplay'), false);
    assert.equal((await optionTexts(page)).length, 3, 'options stay while not connected');
    assert.equal(await page.locator('#exitSelect').inputValue(), '5');

    await draw({ ...base, connected: false, enrolled: false, autostart: true, server_url: 'http://cp.example' });
    assert.equal(await text(page, 'statusText'), 'Disconnected');
    assert.equal(await page.locator('#autostartToggle').isChecked(), true);
    assert.equal(await page.locator('#serverUrl').inputValue(), 'http://cp.example');
    await page.locator('summary').click();  // the credentials block opens
    await page.locator('#serverUrl').fill('http://typed.example');
    await draw({ ...base, connected: false, enrolled: false, server_url: 'http://cp.example' });
    assert.equal(await page.locator('#serverUrl').inputValue(), 'http://typed.example');
    assert.equal(await page.locator('#autostartToggle').isChecked(), false);

    // Answers that are not a status change nothing and show nothing.
    for (const broken of ['not json', 'null', '']) {
      await draw(broken);
      assert.equal(await text(page, 'statusText'), 'Disconnected');
      assert.equal(await visible(page, 'errorMsg'), false);
    }
  });
});

describe('against the client and the control plane', () => {
  it('signs in with credentials, chooses an exit node, toggles auto-start, disconnects and signs out', async (t) => {
    const cp = await ControlPlane.start();
    t.after(() => cp.close());
    const client = await ClientProcess.start(cp.url);
    t.after(() => client.close());
    const page = await openPage(t, client.url);

    await t.test('the disconnected page', async () => {
      assert.equal(await text(page, 'statusText'), 'Disconnected');
      assert.equal(await visible(page, 'authSection'), true);
      assert.equal(await visible(page, 'connectedSection'), false);
      assert.equal(await visible(page, 'ipDisplay'), false);
      // The compiled stylesheet is in use: the page is dark.
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor) === 'rgba(0, 0, 0, 0)', false);
      await page.waitForFunction(() => document.getElementById('serverUrl').value !== '');
      assert.equal(await page.locator('#serverUrl').inputValue(), cp.url);
      await screenshot(page, 'disconnected');
    });

    await t.test('a refused sign-in shows the client\'s error text', async () => {
      await page.locator('summary').click();
      await page.locator('#username').fill('alice');
      await page.locator('#password').fill('wrong');
      await page.locator('button[type=submit]').click();
      await page.locator('#errorMsg').waitFor({ state: 'visible' });
      assert.match(await text(page, 'errorMsg'), /^enrollment failed: .*\n$/s);
      assert.equal(await page.locator('#username').inputValue(), 'alice');
      await screenshot(page, 'refused-sign-in');
    });

    await t.test('a credentials sign-in connects', async () => {
      await page.locator('#password').fill('s3cret');
      await page.locator('button[type=submit]').click();
      await waitText(page, 'statusText', 'Connected');
      assert.equal(await visible(page, 'errorMsg'), false);
      assert.match(await text(page, 'ipDisplay'), /^Private IP: 198\.51\.100\.\d+ • 2 peer\(s\)$/);
      assert.equal(await text(page, 'dnsDisplay'), 'Private Domains: corp.example, lab.example');
      assert.deepEqual(await optionTexts(page), [PRIVATE_ONLY, 'Route All Traffic via gateway <b>bold</b> & co',
                                                 'Route All Traffic via build']);
      // There is no wg0 here, and the page says so.
      await waitText(page, 'wireguardError', 'WireGuard is not configured: WireGuard interface wg0 not found');
      assert.equal(await visible(page, 'wireguardError'), true);
      await screenshot(page, 'connected');
    });

    await t.test('an exit-node choice is sent as a number and kept across polls', async () => {
      const sent = page.waitForRequest((r) => r.url().endsWith('/api/exit-node'));
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/exit-node'));
      await page.locator('#exitSelect').selectOption('2');
      assert.equal((await sent).postData(), '{"exit_node_id":2}');
      assert.equal((await sent).headers()['content-type'], 'application/json');
      await answered;
      await nextPollAnswered(page);
      assert.equal(await page.locator('#exitSelect').inputValue(), '2');
      const status = await (await fetch(client.url + 'api/status')).json();
      assert.equal(status.selected_exit_id, 2);
      const zero = page.waitForRequest((r) => r.url().endsWith('/api/exit-node'));
      await page.locator('#exitSelect').selectOption('0');
      assert.equal((await zero).postData(), '{"exit_node_id":0}');
      await screenshot(page, 'exit-node-chosen');
    });

    await t.test('the auto-start toggle', async () => {
      const initially = await page.locator('#autostartToggle').isChecked();
      assert.equal(initially, true, 'enrolling turned start at login on');
      const sent = page.waitForRequest((r) => r.url().endsWith('/api/autostart'));
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/autostart'));
      await page.locator('#autostartToggle').click();
      assert.equal((await sent).postData(), '{"enabled":false}');
      await answered;
      await nextPollAnswered(page);
      assert.equal(await page.locator('#autostartToggle').isChecked(), false);
      assert.equal(client.autostartValue(), undefined);
      await page.locator('#autostartToggle').click();
      await page.waitForFunction(() => document.getElementById('autostartToggle').checked);
      await page.waitForResponse((r) => r.url().endsWith('/api/status'), { timeout: 5000 });
      assert.notEqual(client.autostartValue(), undefined);
      await screenshot(page, 'autostart-on');
    });

    await t.test('disconnect', async () => {
      await page.locator('#disconnectBtn').click();
      await waitText(page, 'statusText', 'Reconnecting...', 3000);  // refreshed on the answer
      assert.equal(await visible(page, 'authSection'), true);
      assert.equal(await cp.openStreams(), 0);
      await screenshot(page, 'disconnected-enrolled');
    });

    await t.test('sign-out', async () => {
      await page.locator('#logoutBtn').evaluate((b) => b.click());  // hidden while not connected
      await waitText(page, 'statusText', 'Disconnected', 3000);
      await screenshot(page, 'signed-out');
    });
  });

  it('signs in through the control plane\'s single-sign-on page', async (t) => {
    const cp = await ControlPlane.start();
    t.after(() => cp.close());
    const client = await ClientProcess.start(cp.url);
    t.after(() => client.close());
    const page = await openPage(t, client.url);
    await page.getByText('Sign in with Single Sign-On').click();
    await page.waitForURL((u) => u.href.startsWith(cp.url + '/sso/login'));
    await screenshot(page, 'sso-control-plane-page');
    await page.locator('#sign-in').click();
    await page.waitForURL(client.url);
    await waitText(page, 'statusText', 'Connected');
    await screenshot(page, 'sso-connected');
  });

  it('keeps showing its last state when the client stops', async (t) => {
    const cp = await ControlPlane.start();
    t.after(() => cp.close());
    const client = await ClientProcess.start(cp.url, { token: SEEDED_TOKEN });
    t.after(() => client.close());
    const page = await openPage(t, client.url);
    await waitText(page, 'statusText', 'Connected');
    assert.equal(await text(page, 'ipDisplay'), `Private IP: ${SEEDED_IP} • 2 peer(s)`);
    await client.stop();
    await page.waitForTimeout(3500);  // at least one poll fails
    assert.equal(await text(page, 'statusText'), 'Connected');
    assert.equal(await visible(page, 'connectedSection'), true);
    assert.equal(await visible(page, 'errorMsg'), false);
    await screenshot(page, 'client-stopped');
  });
});
