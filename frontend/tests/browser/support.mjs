import http from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach } from 'node:test';
import { chromium } from 'playwright-core';
import { installFakeShell } from './fake-shell.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '../..', process.env.QUARRENDEL_PAGE_OUT ?? 'dist');
export const resultsDir = path.resolve(here, '../..', process.env.QUARRENDEL_PAGE_RESULTS ?? 'test-results');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.png': 'image/png',
};

// The shipped page must work under the strict policy the window layer serves it with.
export const CONTENT_SECURITY_POLICY =
  "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self'";

export async function startStaticServer(root = distDir) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const rel = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
    const file = path.resolve(root, '.' + rel);
    if (!file.startsWith(root + path.sep)) { res.writeHead(404).end(); return; }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': types[path.extname(file)] ?? 'application/octet-stream',
        'content-security-policy': CONTENT_SECURITY_POLICY,
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

const kPatienceMs = 120000;

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A test's pages close when the test ends: a page left open keeps drawing its
// spinners and running cards until the file ends, and the pages of a whole
// file at once made the later tests crawl.
const openContexts = new Set();
async function closeOpenContexts() {
  for (const context of openContexts) await context.close().catch(() => {});
  openContexts.clear();
}
afterEach(closeOpenContexts);

/** One server and one browser for a test file; a fresh context per page. */
export async function startEnv() {
  const server = await startStaticServer();
  const browser = await launchBrowser();
  return {
    /** Opens the page with the fake shell installed; `shell` is the fake's script. */
    async open(shell = {}, options = {}) {
      const context = await browser.newContext({
        viewport: options.viewport ?? { width: 1440, height: 900 },
        colorScheme: options.colorScheme ?? 'light',
        deviceScaleFactor: 1,
        ...(options.permissions ? { permissions: options.permissions } : {}),
      });
      openContexts.add(context);
      // Waits end when their condition holds; the limit only stops a broken
      // test, so a loaded machine never reaches it.
      context.setDefaultTimeout(kPatienceMs);
      const page = await context.newPage();
      waitAfterLocatorActions(page);
      waitAfterInputActions(page);
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      if (options.theme) {
        await page.addInitScript((theme) => localStorage.setItem('quarrendel-theme', theme), options.theme);
      }
      await page.addInitScript({ content: `(${installFakeShell.toString()})(${JSON.stringify(shell)});` });
      // For example, routes that hold a file back.
      if (options.beforeLoad) await options.beforeLoad(page);
      await page.goto(server.url, { waitUntil: 'domcontentloaded' });
      return { page, errors, fake: fakeHandle(page) };
    },
    async close() {
      await closeOpenContexts();
      await browser.close();
      await server.close();
    },
  };
}

function fakeHandle(page) {
  return {
    commands: () => page.evaluate(() => window.__fake.commands()),
    calls: (command) => page.evaluate((c) => window.__fake.calls.filter((x) => x.command === c), command),
    log: () => page.evaluate(() => window.__fake.log.slice()),
    violations: () => page.evaluate(() => window.__fake.violations.slice()),
    emit: (event, payload) => afterFrame(page, () => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload])),
    /** Pushes several events within one script task, so within one animation frame. */
    emitMany: (event, payloads) => afterFrame(page, () => page.evaluate(([e, ps]) => { for (const p of ps) window.__fake.emit(e, p); }, [event, payloads])),
    settle: (command, answer) => afterFrame(page, () => page.evaluate(([c, a]) => window.__fake.settle(c, a), [command, answer])),
    pending: (command) => page.evaluate((c) => window.__fake.pending(c), command),
    setAnswer: (command, answer) => page.evaluate(([c, a]) => window.__fake.setAnswer(c, a), [command, answer]),
    activeListeners: (event) => page.evaluate((e) => window.__fake.activeListeners(e), event),
    confirmListen: (event) => page.evaluate((e) => window.__fake.confirmListen(e), event),
    setOpenAnswers: (list) => page.evaluate((l) => window.__fake.setOpenAnswers(l), list),
    dialogs: () => page.evaluate(() => window.__fake.dialogs.slice()),
    opened: () => page.evaluate(() => window.__fake.opened.slice()),
  };
}

/** Waits until `probe` answers something truthy in the page. */
export async function waitFor(page, probe, arg) {
  await page.waitForFunction(probe, arg, { timeout: kPatienceMs });
}

/** Lets the page run its pending promise callbacks and one animation frame. */
export async function settleFrame(page) {
  // A page that draws no frame renders from its 250 ms timer instead.
  await page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 300);
  }));
}

// The page draws what an action changed in the next frame, so an action is
// over, as a user sees it, once that frame is drawn. Every action a test takes
// waits for it; a read straight after an action then sees the new screen.
const kActions = ['click', 'dblclick', 'fill', 'clear', 'press', 'pressSequentially', 'type',
  'check', 'uncheck', 'setChecked', 'selectOption', 'selectText', 'setInputFiles', 'tap', 'dispatchEvent', 'focus', 'blur'];
const kKeyboardActions = ['type', 'press', 'insertText', 'down', 'up'];
const kMouseActions = ['click', 'dblclick', 'down', 'up', 'wheel'];

async function afterFrame(page, action) {
  const value = await action();
  if (!page.isClosed()) await settleFrame(page).catch(() => {});
  return value;
}

let locatorsWait = false;
function waitAfterLocatorActions(page) {
  if (locatorsWait) return;
  locatorsWait = true;
  const proto = Object.getPrototypeOf(page.locator('body'));
  for (const name of kActions) {
    const original = proto[name];
    if (typeof original !== 'function') continue;
    proto[name] = function (...args) { return afterFrame(this.page(), () => original.apply(this, args)); };
  }
}

function waitAfterInputActions(page) {
  for (const [device, names] of [[page.keyboard, kKeyboardActions], [page.mouse, kMouseActions]]) {
    for (const name of names) {
      const original = device[name].bind(device);
      device[name] = (...args) => afterFrame(page, () => original(...args));
    }
  }
}

export async function screenshotPath(name) {
  await mkdir(resultsDir, { recursive: true });
  return path.join(resultsDir, name);
}
