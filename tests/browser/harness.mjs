// Starts what a dashboard test needs: the development control plane, the real client (headless,
// with fake system tools on PATH and its own home folder) and Debian's Chromium through
// playwright-core. Every process is ended by its own PID.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.NORVANE_SOURCE_DIR || path.resolve(here, '../..');
const buildDir = process.env.NORVANE_BUILD_DIR || path.join(sourceDir, 'build/linux');
const artifacts = process.env.NORVANE_ARTIFACTS || path.join(buildDir, 'test-artifacts');
const fakes = path.join(sourceDir, 'tests/integration/fakes');

export const KEY_GATEWAY = 'dSobr+STmPXZAe4MsWuKcx4P6B3fDVUmTGz/w3u9plI=';
export const SEEDED_TOKEN = 'tok-seeded-laptop';
export const SEEDED_IP = '198.51.100.10';

export const network = () => ({
  subnet_cidr: '198.51.100.0/24',
  dns_servers: ['198.51.100.53'],
  dns_search_domains: ['corp.example', 'lab.example'],
  nodes: [
    { node_id: 1, name: 'gateway <b>bold</b> & co', public_key: KEY_GATEWAY,
      virtual_ip: '198.51.100.1', endpoint: '127.0.0.1:51821', is_gateway: true, exit_node: true },
    { node_id: 2, name: 'build', public_key: 'MygPsrzaltGxBjskASznyj+WI5q6YWL/JlXZIInggFA=',
      virtual_ip: '198.51.100.2', endpoint: '127.0.0.1:51822', exit_node: true },
  ],
  devices: [{ token: SEEDED_TOKEN, node_id: 10, name: 'laptop', virtual_ip: SEEDED_IP }],
});

// A port that is free now, chosen below the system's ephemeral range: a port the kernel hands
// out for listen(0) or an outgoing connection could be taken by a server of a test running
// alongside before the client binds it, and the client names its port before it binds.
async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

// Returns a function that resolves to the stream's next line.
function lineReader(stream) {
  const lines = [];
  let wake = null;
  let seen = 0;
  readline.createInterface({ input: stream }).on('line', (line) => {
    lines.push(line);
    if (wake) wake();
  });
  return async (timeoutMs = 10000) => {
    const deadline = Date.now() + timeoutMs;
    while (lines.length <= seen) {
      if (Date.now() > deadline) throw new Error('no output line; got ' + lines.join('\n'));
      await new Promise((r) => { wake = r; setTimeout(r, 100); });
    }
    return lines[seen++];
  };
}

function end(proc) {
  if (proc.exitCode === null && proc.signalCode === null) {
    process.kill(proc.pid, 'SIGKILL');
  }
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) resolve();
    else proc.once('exit', resolve);
  });
}

export class ControlPlane {
  static async start(users = { alice: 's3cret' }) {
    const cp = new ControlPlane();
    cp.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-browser-cp-'));
    const file = path.join(cp.dir, 'network.json');
    fs.writeFileSync(file, JSON.stringify(network()));
    const args = ['--network', file];
    for (const [name, password] of Object.entries(users)) args.push('--user', `${name}:${password}`);
    cp.proc = spawn(path.join(buildDir, 'tools/dev-control-plane/norvane-dev-control-plane'), args,
                    { stdio: ['ignore', 'pipe', 'pipe'] });
    cp.proc.stderr.resume();
    const take = lineReader(cp.proc.stdout);
    cp.url = (await take()).replace('listening on ', '');
    cp.controlUrl = (await take()).replace('control on ', '');
    return cp;
  }

  async control(method, pathName, body) {
    const answer = await fetch(this.controlUrl + pathName, {
      method, headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`control ${pathName}: ${answer.status}`);
    return answer.json();
  }

  async openStreams() { return (await this.control('GET', '/stats')).open_streams; }

  async registrations() {
    return (await this.control('GET', '/requests')).requests.filter((r) => r.kind === 'register');
  }

  // A fresh code for the callback, as the sign-in page would send the browser back with it.
  async ssoCallback(callback) {
    const answer = await fetch(this.url + '/sso/authorize', {
      method: 'POST', body: new URLSearchParams({ callback }), redirect: 'manual',
    });
    if (answer.status !== 303) throw new Error(`sso authorize: ${answer.status}`);
    return answer.headers.get('location');
  }

  async close() {
    await end(this.proc);
    removeFolder(this.dir);
  }
}

export class ClientProcess {
  static async start(serverURL, { token } = {}) {
    const c = new ClientProcess();
    c.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvane-browser-client-'));
    c.home = path.join(c.dir, 'home');
    fs.mkdirSync(path.join(c.home, '.norvane-vpn'), { recursive: true, mode: 0o700 });
    if (token) fs.writeFileSync(path.join(c.home, '.norvane-vpn', 'device.token'), token);
    c.port = await freePort();
    c.registry = path.join(c.dir, 'registry.json');
    const env = { ...process.env, USERPROFILE: c.home, PATH: fakes + path.delimiter + process.env.PATH,
                  NORVANE_FAKE_LOG: path.join(c.dir, 'fake-tools.jsonl'),
                  NORVANE_FAKE_REGISTRY: c.registry };
    for (const k of ['VPN_SERVER_URL', 'HTTP_PROXY', 'HTTPS_PROXY', 'http_proxy', 'https_proxy']) delete env[k];
    c.proc = spawn(path.join(buildDir, 'src/norvane-vpn'),
                   ['-headless', '-no-browser', '-port', String(c.port), '-server', serverURL],
                   { env, cwd: c.dir, stdio: ['ignore', 'ignore', 'pipe'] });
    c.proc.stderr.resume();
    c.url = `http://127.0.0.1:${c.port}/`;
    for (let i = 0; ; i++) {
      try {
        await fetch(c.url + 'api/v1/health');
        return c;
      } catch (e) {
        if (i > 200) throw new Error('the client does not listen');
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  }

  autostartValue() {
    if (!fs.existsSync(this.registry)) return undefined;
    const values = JSON.parse(fs.readFileSync(this.registry, 'utf8'));
    return Object.keys(values).find((k) => k.endsWith('\\NorvaneVPN'));
  }

  async stop() { await end(this.proc); }

  async close() {
    await end(this.proc);
    removeFolder(this.dir);
  }
}

// A fake tool that the client started may still be writing its record when the client has
// ended; the removal is tried again until the tool has finished too.
function removeFolder(dir) {
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 100, retryDelay: 100 });
}

export async function launchBrowser() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `dashboard-${name}.png`), fullPage: true });
}
