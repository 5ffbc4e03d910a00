// Drives the page scripts in Chromium: a loopback server for the pages, a fake script
// bridge that records every command and answers from a table, and the scripts in the order
// the shell injects them.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const scriptsDir = path.resolve(here, '../../ostrel/js');

export function readScript(name) {
  return fs.readFileSync(path.join(scriptsDir, `${name}.js`), 'utf8');
}

// The notification page script as the program prepares it.
export function notificationInit(windows = 'true') {
  return readScript('notification_init').replaceAll('__TEMPLATE_windows__', windows);
}

export const injectionOrder = ['core_api', 'notification_api', 'opener_api'];

export function allScripts({ windows = 'true' } = {}) {
  return [...injectionOrder.map(readScript), notificationInit(windows), readScript('opener_init')];
}

// The fake bridge. `answers` maps a command to { ok, value }; unknown commands resolve
// with null. Every call lands in window.__test.calls as { cmd, args } with the args as
// JSON would carry them (raw bytes as { __bytes: [...] }).
function fakeBridge(initialAnswers) {
  const test = { calls: [], answers: initialAnswers, rejections: [], callbacks: new Map() };
  window.__test = test;
  window.addEventListener('unhandledrejection', (e) => {
    test.rejections.push(String(e.reason));
  });
  let nextId = 1;
  const wire = (args) => {
    if (args instanceof ArrayBuffer) return { __bytes: Array.from(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) return { __bytes: Array.from(args) };
    return args === undefined ? undefined : JSON.parse(JSON.stringify(args));
  };
  Object.defineProperty(window, '__OSTREL_INTERNALS__', {
    value: {
      invoke(cmd, args = {}, options = {}) {
        test.calls.push({ cmd, args: wire(args), options });
        const answer = test.answers[cmd];
        if (answer === undefined) return Promise.resolve(null);
        if (answer.throws) throw new Error(answer.throws);
        return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
      },
      transformCallback(fn, once = false) {
        const id = nextId++;
        test.callbacks.set(id, { fn, once });
        return id;
      },
      unregisterCallback(id) {
        test.callbacks.delete(id);
      },
      runCallback(id, payload) {
        const entry = test.callbacks.get(id);
        if (!entry) return false;
        if (entry.once) test.callbacks.delete(id);
        entry.fn(payload);
        return true;
      },
      invokeKey: 'test-invoke-key',
      metadata: {
        currentWindow: { label: 'main' },
        currentWebview: { windowLabel: 'main', label: 'main' },
      },
    },
    writable: false,
    configurable: false,
  });
}

const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// One browser and one loopback server for a test file.
export async function startFixture() {
  const pages = new Map([['/', '<!doctype html><html><head></head><body></body></html>']]);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const body = pages.get(url.pathname);
    res.writeHead(body === undefined ? 404 : 200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body === undefined ? 'not found' : body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'page-scripts-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
  // Nothing may leave the machine: every request that is not for the loopback server fails.
  await context.route(/.*/, (route) => {
    if (route.request().url().startsWith(`${origin}/`)) return route.continue();
    return route.abort();
  });

  return {
    origin,
    addPage(pathname, html) {
      pages.set(pathname, html);
      return `${origin}${pathname}`;
    },
    // Opens a page with the fake bridge (unless bridge is false) and the given scripts.
    async open({ url = `${origin}/`, bridge = true, answers = {}, scripts = allScripts() } = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      if (bridge) await page.addInitScript(fakeBridge, answers);
      for (const content of scripts) await page.addInitScript({ content });
      await page.goto(url);
      await page.bringToFront();
      page.errors = errors;
      return page;
    },
    async close() {
      await context.close();
      await new Promise((resolve) => server.close(resolve));
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// Deep comparison where the expected value '<number>' stands for any number.
export function matches(actual, expected) {
  if (expected === '<number>') return typeof actual === 'number';
  if (Array.isArray(expected)) {
    return Array.isArray(actual) && actual.length === expected.length &&
        expected.every((e, i) => matches(actual[i], e));
  }
  if (expected && typeof expected === 'object') {
    if (!actual || typeof actual !== 'object' || Array.isArray(actual)) return false;
    const keys = Object.keys(expected);
    return keys.length === Object.keys(actual).length &&
        keys.every((k) => Object.prototype.hasOwnProperty.call(actual, k) &&
                          matches(actual[k], expected[k]));
  }
  return Object.is(actual, expected);
}
