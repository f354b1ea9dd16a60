// Drives the dashboard in Debian's Chromium for a test written in another language: reads one
// JSON command a line on standard input and answers each with one JSON line on standard output,
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}. The browser stays open between
// commands, so the page keeps polling the client as a user's would.
//
//   {"op": "open", "url": "http://127.0.0.1:PORT/"}
//   {"op": "signIn", "server": "...", "username": "...", "password": "..."}
//   {"op": "waitText", "id": "statusText", "text": "Connected", "timeout": 20000}
//   {"op": "texts", "ids": ["statusText", "ipDisplay"]}   -> {id: text}
//   {"op": "visible", "id": "connectedSection"}            -> boolean
//   {"op": "checked", "id": "autostartToggle"}             -> boolean
//   {"op": "click", "id": "disconnectBtn"}
//   {"op": "options", "id": "exitSelect"}                  -> [{value, text, selected}]
//   {"op": "select", "id": "exitSelect", "value": "1"}
//   {"op": "screenshot", "path": "/abs/file.png"}
//   {"op": "close"}                                        (ends the browser and the driver)
import { execFileSync } from 'node:child_process';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const executablePath =
  execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--no-proxy-server'],
});
const page = await (await browser.newContext()).newPage();
const byId = (id) => page.locator('#' + id);

const commands = {
  async open({ url }) {
    const answer = await page.goto(url);
    return answer.status();
  },
  async signIn({ server, username, password }) {
    await page.locator('summary', { hasText: 'Sign in with Credentials' }).click();
    await byId('serverUrl').fill(server);
    await byId('username').fill(username);
    await byId('password').fill(password);
    await page.locator('#loginForm button[type=submit]').click();
  },
  async waitText({ id, text, timeout = 20000 }) {
    await page.waitForFunction(([i, t]) => document.getElementById(i)?.textContent === t,
                               [id, text], { timeout });
  },
  async texts({ ids }) {
    const out = {};
    for (const id of ids) out[id] = await byId(id).textContent();
    return out;
  },
  async visible({ id }) { return byId(id).isVisible(); },
  async checked({ id }) { return byId(id).isChecked(); },
  async click({ id }) { await byId(id).click(); },
  async options({ id }) {
    return byId(id).evaluate((select) => [...select.options].map(
      (o) => ({ value: o.value, text: o.textContent, selected: o.selected })));
  },
  async select({ id, value }) { await byId(id).selectOption(value); },
  async screenshot({ path }) { await page.screenshot({ path, fullPage: true }); },
};

const reply = (answer) => process.stdout.write(JSON.stringify(answer) + '\n');
for await (const line of readline.createInterface({ input: process.stdin })) {
  let command;
  try {
    command = JSON.parse(line);
    if (command.op === 'close') break;
    const run = commands[command.op];
    if (!run) throw new Error('unknown op ' + command.op);
    const value = await run(command);
    reply({ ok: true, value: value === undefined ? null : value });
  } catch (e) {
    reply({ ok: false, error: String(e && e.message || e) });
  }
}
await browser.close();
