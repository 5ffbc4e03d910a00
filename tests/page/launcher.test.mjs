// Browser tests of the launcher page (src/index.html).
//
// The page is served from a throw-away HTTP server on 127.0.0.1; every other request the
// browser makes (the redirects to the operator servers above all) is caught by a route and
// answered with a stub, so nothing leaves the machine. Timers run on Playwright's fake clock.

import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const artifacts = path.join(root, "tests/artifacts");
const pageSource = fs.readFileSync(path.join(root, "src/index.html"));
const appConfig = JSON.parse(fs.readFileSync(path.join(root, "desktop/config/app.json"), "utf8"));

const DEFAULT_SERVER = "https://" + appConfig.servers.publicHost;
const LOGIN = "/quenda/login?desktop=1";
const EXAMPLE = "http://192.168.0.50:8080";
const INVALID_MESSAGE = "Informe um endereço válido, como " + EXAMPLE;
const SERVER_KEY = "pelmora_server_url";
const MARKER_KEY = "pelmora_desktop";
const PROBE_PATH = "/__probe";
const LAB = "https://srv.pelmora-lab.test";

let server;
let origin;
let browser;

before(async () => {
  server = http.createServer((req, res) => {
    const body = req.url.startsWith(PROBE_PATH)
      ? Buffer.from("<!DOCTYPE html><title>probe</title>")
      : pageSource;
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Belt and braces behind the routes: no name resolves and anything that is not
      // loopback would go to a dead local proxy.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--proxy-server=http://127.0.0.1:9",
    ],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// Runs before every document of the context: records navigations the page starts, and lets a
// test make the launcher page's local storage fail (the probe page is left alone).
function pageHooks(failures) {
  window.__navigations = [];
  if (window.navigation) {
    window.navigation.addEventListener("navigate", (e) => window.__navigations.push(e.destination.url));
  }
  const flags = (window.__storageFailures = { get: false, set: false, access: false, ...failures });
  if (location.pathname.startsWith("/__probe")) return;
  const fail = (what) => {
    throw new DOMException(`armazenamento indisponível (${what})`, "QuotaExceededError");
  };
  const getItem = Storage.prototype.getItem;
  const setItem = Storage.prototype.setItem;
  Storage.prototype.getItem = function (key) {
    if (flags.get) fail("leitura");
    return getItem.call(this, key);
  };
  Storage.prototype.setItem = function (key, value) {
    if (flags.set) fail("escrita");
    return setItem.call(this, key, value);
  };
  const own = Object.getOwnPropertyDescriptor(window, "localStorage");
  const access = own || Object.getOwnPropertyDescriptor(Window.prototype, "localStorage");
  Object.defineProperty(window, "localStorage", {
    configurable: true,
    enumerable: true,
    get() {
      if (flags.access) throw new DOMException("acesso negado", "SecurityError");
      return access.get.call(window);
    },
  });
}

// Opens the launcher page in a fresh browser context.
//   stored:   local-storage entries of the page's origin before it loads
//   query:    query string of the page's address ("" or "?...")
//   shell:    source of an init script that makes the page believe it runs in the shell
//   failures: initial storage failure flags ({ get, set, access })
async function openLauncher({ stored = {}, query = "", shell = null, failures = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
  const external = [];
  await context.route("**/*", async (route) => {
    const request = route.request();
    if (request.url().startsWith(origin + "/")) {
      await route.continue();
      return;
    }
    external.push(request.url());
    await route.fulfill({
      status: 200,
      contentType: "text/html; charset=utf-8",
      body: '<!DOCTYPE html><title>servidor</title><p id="stub">servidor</p>',
    });
  });
  await context.addInitScript(pageHooks, failures);
  if (shell) await context.addInitScript({ content: shell });

  const page = await context.newPage();
  // A paused clock: page timers fire only when a test runs the clock on.
  const start = new Date("2026-03-02T08:00:00Z");
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 60_000));

  if (Object.keys(stored).length > 0) {
    await page.goto(origin + PROBE_PATH);
    await page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, stored);
  }
  await page.goto(origin + "/" + query);

  return {
    context,
    page,
    external,

    // The launcher origin's local storage, read from a separate probe page.
    async storage() {
      const probe = await context.newPage();
      await probe.goto(origin + PROBE_PATH);
      const entries = await probe.evaluate(() => ({ ...localStorage }));
      await probe.close();
      return entries;
    },

    // Resolves with the address of the next navigation that leaves the launcher origin.
    nextNavigation() {
      return page
        .waitForRequest((r) => r.isNavigationRequest() && !r.url().startsWith(origin + "/"))
        .then((r) => r.url());
    },

    // The page started no navigation and is still the launcher page.
    async assertStayed() {
      const state = await page.evaluate(() => ({
        navigations: window.__navigations,
        origin: location.origin,
        app: Boolean(document.getElementById("app")),
      }));
      assert.deepEqual(state, { navigations: [], origin, app: true });
      assert.deepEqual(external, []);
    },

    async screen() {
      return page.evaluate(() => {
        const app = document.getElementById("app");
        const form = document.getElementById("server-form");
        return {
          appClass: app.className,
          loading: Boolean(document.getElementById("change-server")),
          form: Boolean(form),
          field: form ? document.getElementById("server-url").value : null,
          message: form ? document.getElementById("server-error").textContent : null,
          html: app.innerHTML,
        };
      });
    },

    close: () => context.close(),
  };
}

async function screenshot(page, name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, name) });
}

const expectedTarget = (server) => new URL(server + LOGIN).href;

// The groups run side by side, each in its own browser contexts; cases within a group in turn.
describe("launcher page", { concurrency: 3 }, () => {
  test("first start shows the loading screen and opens the default server after 700 ms", async () => {
    const l = await openLauncher();
    try {
      const { page } = l;
      const screen = await l.screen();
      assert.equal(screen.appClass, "loading");
      assert.equal(screen.form, false);
      const button = await page.evaluate(() => {
        const b = document.getElementById("change-server");
        return { text: b.textContent, type: b.type, cls: b.className, before: b.previousElementSibling.outerHTML };
      });
      assert.deepEqual(button, {
        text: "Configurar servidor",
        type: "button",
        cls: "config-link",
        before: "<div>Abrindo a Pelmora...</div>",
      });
      await screenshot(page, "launcher-loading.png");

      await page.clock.runFor(699);
      await l.assertStayed();
      const historyLength = await page.evaluate(() => history.length);

      const navigation = l.nextNavigation();
      await page.clock.runFor(1);
      assert.equal(await navigation, expectedTarget(DEFAULT_SERVER));
      await page.waitForSelector("#stub");
      // Replaced, not pushed: the launcher leaves no history entry behind.
      assert.equal(await page.evaluate(() => history.length), historyLength);
      assert.deepEqual(l.external, [DEFAULT_SERVER + LOGIN]);
      assert.deepEqual(await l.storage(), {});
    } finally {
      await l.close();
    }
  });

  test("the page's default server is the configured public host and names no retired server", async () => {
    const l = await openLauncher({ query: "?config" });
    try {
      const values = await l.page.evaluate(() => ({
        defaultServer: DEFAULT_SERVER,
        retired: RETIRED_SERVERS,
      }));
      assert.equal(values.defaultServer, DEFAULT_SERVER);
      assert.equal(values.retired.length, 5);
      for (const fragment of values.retired) {
        assert.ok(!DEFAULT_SERVER.toLowerCase().includes(fragment.toLowerCase()), fragment);
      }
      // A fresh form offers the default server.
      assert.equal((await l.screen()).field, DEFAULT_SERVER);
    } finally {
      await l.close();
    }
  });

  test("the setup form has its fields, texts and buttons", async () => {
    const l = await openLauncher({ query: "?config" });
    try {
      const form = await l.page.evaluate(() => {
        const app = document.getElementById("app");
        const input = document.getElementById("server-url");
        const label = document.querySelector("label");
        const submit = document.querySelector("#server-form button");
        const cancel = document.getElementById("cancel-config");
        return {
          appChildren: [...app.children].map((e) => e.id || e.tagName),
          formChildren: [...document.getElementById("server-form").children].map((e) => e.tagName),
          formClass: document.getElementById("server-form").className,
          h1: document.querySelector("h1").textContent,
          p: document.querySelector("p").textContent,
          label: [label.textContent, label.htmlFor],
          input: {
            value: input.getAttribute("value"),
            placeholder: input.placeholder,
            autocomplete: input.getAttribute("autocomplete"),
            name: input.getAttribute("name"),
            type: input.getAttribute("type"),
            required: input.required,
          },
          errorClass: document.getElementById("server-error").className,
          submit: [submit.type, submit.textContent],
          cancel: [cancel.type, cancel.className, cancel.textContent],
          cancelOutsideForm: !cancel.closest("form"),
          title: document.title,
          lang: document.documentElement.lang,
        };
      });
      assert.deepEqual(form, {
        appChildren: ["server-form", "cancel-config"],
        formChildren: ["H1", "P", "LABEL", "INPUT", "DIV", "BUTTON"],
        formClass: "panel",
        h1: "Configurar servidor",
        p: "Informe o IP ou nome do servidor da Pelmora. Esta configuração fica salva somente neste computador.",
        label: ["Endereço do servidor", "server-url"],
        input: { value: DEFAULT_SERVER, placeholder: EXAMPLE, autocomplete: "url", name: null, type: null, required: false },
        errorClass: "error",
        submit: ["submit", "Salvar e abrir Pelmora"],
        cancel: ["button", "config-link", "Cancelar"],
        cancelOutsideForm: true,
        title: "Pelmora",
        lang: "pt-BR",
      });
      await screenshot(l.page, "launcher-setup.png");
    } finally {
      await l.close();
    }
  });

  test("the page loads nothing but itself", async () => {
    const l = await openLauncher({ query: "?config" });
    try {
      const resources = await l.page.evaluate(() => performance.getEntriesByType("resource").length);
      assert.equal(resources, 0);
      assert.deepEqual(l.external, []);
      assert.ok(pageSource.length < 6500, `page is ${pageSource.length} bytes`);
    } finally {
      await l.close();
    }
  });

  describe("a stored address naming a retired server is reset to the default", () => {
    const cases = [
      "https://chat.MORVANE-legado.invalid",
      "http://Suporte.Pelmora.Test:3001/",
      "https://ATENDIMENTO.pelmora-antiga.example/pelmora",
      "http://quenda01.morvane.test",
      "http://PELMORA-SRV01:8080",
      "https://novo.servidor.test/ir/atendimento.Pelmora-Antiga.example",
      "  https://novo.servidor.test/?de=pelmora-srv01  ",
    ];
    for (const stored of cases) {
      test(JSON.stringify(stored), async () => {
        const l = await openLauncher({ stored: { [SERVER_KEY]: stored } });
        try {
          assert.equal(await l.page.evaluate((k) => localStorage.getItem(k), SERVER_KEY), DEFAULT_SERVER);
          const navigation = l.nextNavigation();
          await l.page.clock.runFor(700);
          assert.equal(await navigation, expectedTarget(DEFAULT_SERVER));
        } finally {
          await l.close();
        }
      });
    }

    test("also when the form is asked for", async () => {
      const l = await openLauncher({ stored: { [SERVER_KEY]: "https://x.morvane-legado.INVALID/" }, query: "?config" });
      try {
        assert.equal((await l.screen()).field, DEFAULT_SERVER);
        assert.deepEqual(await l.storage(), { [SERVER_KEY]: DEFAULT_SERVER });
      } finally {
        await l.close();
      }
    });
  });

  describe("a stored address is normalised for the redirect and kept as stored", () => {
    const cases = [
      [LAB + "/", LAB],
      [LAB + "///", LAB],
      [LAB + "/Pelmora", LAB],
      [LAB + "/PELMORA/", LAB],
      [LAB + "/pelmora/painel/inicio", LAB],
      [LAB + "/central/pElMoRa/x/", LAB + "/central"],
      [LAB + "/central/", LAB + "/central"],
      [LAB + "/pelmoraweb", LAB + "/pelmoraweb"],
      ["  " + LAB + "/central/ \n", LAB + "/central"],
      // A dot in a retired fragment is only a dot.
      ["https://suporteXpelmora.test", "https://suporteXpelmora.test"],
      ["http://localhost:3001", "http://localhost:3001"],
    ];
    for (const [stored, server] of cases) {
      test(JSON.stringify(stored), async () => {
        const l = await openLauncher({ stored: { [SERVER_KEY]: stored } });
        try {
          const navigation = l.nextNavigation();
          await l.page.clock.runFor(700);
          assert.equal(await navigation, expectedTarget(server));
          assert.deepEqual(await l.storage(), { [SERVER_KEY]: stored });
        } finally {
          await l.close();
        }
      });
    }
  });

  describe("a valid address typed in the form is stored normalised and opened", () => {
    const cases = [
      { typed: "  https://Novo.Servidor.test/base/  ", stored: "https://Novo.Servidor.test/base", via: "click" },
      { typed: "HTTP://srv.test:8080/prefixo/Pelmora/home", stored: "HTTP://srv.test:8080/prefixo", via: "Enter" },
      { typed: "\thttp://localhost:3001//\n", stored: "http://localhost:3001", via: "click" },
      { typed: "https://srv.test/a/b/c", stored: "https://srv.test/a/b/c", via: "Enter" },
    ];
    for (const { typed, stored, via } of cases) {
      test(`${JSON.stringify(typed)} by ${via}`, async () => {
        const l = await openLauncher({ query: "?config" });
        try {
          await l.page.evaluate((v) => (document.getElementById("server-url").value = v), typed);
          const navigation = l.nextNavigation();
          if (via === "click") await l.page.click("#server-form button[type=submit]");
          else await l.page.press("#server-url", "Enter");
          assert.equal(await navigation, expectedTarget(stored));
          assert.deepEqual(await l.storage(), { [SERVER_KEY]: stored });
        } finally {
          await l.close();
        }
      });
    }
  });

  describe("an invalid address gets the message and nothing is stored", () => {
    const cases = [
      "192.168.0.50:8080",
      "srv.test:8080",
      "ftp://srv.test",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "",
      "   ",
      "https://",
      "/pelmora",
    ];
    for (const typed of cases) {
      test(JSON.stringify(typed), async () => {
        const before = { [SERVER_KEY]: LAB + "/antes" };
        const l = await openLauncher({ stored: before, query: "?config" });
        try {
          await l.page.fill("#server-url", typed);
          await l.page.click("#server-form button[type=submit]");
          let screen = await l.screen();
          assert.equal(screen.message, INVALID_MESSAGE);
          assert.equal(screen.field, typed);
          // A second try keeps the one message.
          await l.page.press("#server-url", "Enter");
          screen = await l.screen();
          assert.equal(screen.message, INVALID_MESSAGE);
          assert.equal(screen.form, true);
          await l.page.clock.runFor(5000);
          await l.assertStayed();
          assert.deepEqual(await l.storage(), before);
          if (typed === "srv.test:8080") await screenshot(l.page, "launcher-invalid.png");
        } finally {
          await l.close();
        }
      });
    }
  });

  describe("the field's value attribute holds a stored text exactly and it cannot break the markup", () => {
    const cases = [
      'https://srv.test/?a="1"&b=2&amp;c&quot;',
      '"><script>window.__pwned=1</script><img src=x onerror="window.__pwned=2"><input value="',
      "https://srv.test/<b>negrito</b>&lt;'x'",
      "https://srv.test/&#34; autofocus onfocus=&quot;window.__pwned=3&#x22; x=&#38;&",
      "https://srv.test/' onfocus='window.__pwned=4",
    ];
    for (const stored of cases) {
      test(JSON.stringify(stored), async () => {
        for (const how of ["config", "button"]) {
          const l = await openLauncher({ stored: { [SERVER_KEY]: stored }, query: how === "config" ? "?config" : "" });
          try {
            if (how === "button") await l.page.click("#change-server");
            const result = await l.page.evaluate(() => ({
              field: document.getElementById("server-url").value,
              attribute: document.getElementById("server-url").getAttribute("value"),
              defaultValue: document.getElementById("server-url").defaultValue,
              attributes: document.getElementById("server-url").getAttributeNames(),
              appChildren: [...document.getElementById("app").children].map((e) => e.id),
              formChildren: [...document.getElementById("server-form").children].map((e) => e.tagName),
              inputs: document.querySelectorAll("input").length,
              scripts: document.querySelectorAll("#app script, #app img").length,
              pwned: window.__pwned ?? null,
            }));
            assert.deepEqual(result, {
              field: stored,
              attribute: stored,
              defaultValue: stored,
              attributes: ["id", "value", "placeholder", "autocomplete"],
              appChildren: ["server-form", "cancel-config"],
              formChildren: ["H1", "P", "LABEL", "INPUT", "DIV", "BUTTON"],
              inputs: 1,
              scripts: 0,
              pwned: null,
            });
          } finally {
            await l.close();
          }
        }
      });
    }
  });

  describe("config in the query opens the form at once and nothing redirects", () => {
    const cases = ["?config", "?config=1", "?a=1&config&b=2", "?modo=x&config=", "?CONFIG=1&config"];
    for (const query of cases) {
      test(query, async () => {
        const l = await openLauncher({ stored: { [SERVER_KEY]: LAB + "/" }, query });
        try {
          const screen = await l.screen();
          assert.equal(screen.form, true);
          assert.equal(screen.loading, false);
          assert.equal(screen.message, "");
          assert.equal(screen.field, LAB + "/");
          await l.page.clock.runFor(10_000);
          await l.assertStayed();
        } finally {
          await l.close();
        }
      });
    }

    for (const query of ["?configurar=1", "?CONFIG", "?x=config"]) {
      test(`${query} is not config`, async () => {
        const l = await openLauncher({ query });
        try {
          assert.equal((await l.screen()).loading, true);
          const navigation = l.nextNavigation();
          await l.page.clock.runFor(700);
          assert.equal(await navigation, expectedTarget(DEFAULT_SERVER));
        } finally {
          await l.close();
        }
      });
    }
  });

  describe("Cancelar", () => {
    for (const stored of [undefined, ""]) {
      test(`with ${stored === undefined ? "nothing" : "an empty text"} stored does nothing`, async () => {
        const entries = stored === undefined ? {} : { [SERVER_KEY]: stored };
        const l = await openLauncher({ stored: entries, query: "?config" });
        try {
          await l.page.click("#cancel-config");
          await l.page.clock.runFor(5000);
          await l.assertStayed();
          const screen = await l.screen();
          assert.equal(screen.form, true);
          assert.equal(screen.message, "");
          assert.deepEqual(await l.storage(), entries);
        } finally {
          await l.close();
        }
      });
    }

    test("with an address stored opens it, not what is typed", async () => {
      const stored = LAB + "/central/Pelmora/";
      const l = await openLauncher({ stored: { [SERVER_KEY]: stored }, query: "?config" });
      try {
        await l.page.fill("#server-url", "https://outro.test");
        const navigation = l.nextNavigation();
        await l.page.click("#cancel-config");
        assert.equal(await navigation, expectedTarget(LAB + "/central"));
        assert.deepEqual(await l.storage(), { [SERVER_KEY]: stored });
      } finally {
        await l.close();
      }
    });
  });

  describe("Configurar servidor within 700 ms stops the redirect for good", () => {
    for (const at of [0, 350, 699]) {
      test(`clicked at ${at} ms`, async () => {
        const l = await openLauncher({ stored: { [SERVER_KEY]: LAB } });
        try {
          await l.page.clock.runFor(at);
          await l.page.click("#change-server");
          const screen = await l.screen();
          assert.equal(screen.form, true);
          assert.equal(screen.message, "");
          assert.equal(screen.field, LAB);
          assert.equal(screen.appClass, "loading");
          await l.page.clock.runFor(60_000);
          await l.assertStayed();
        } finally {
          await l.close();
        }
      });
    }
  });

  describe("the in-shell marker", () => {
    const cases = [
      { name: "outside the shell", shell: null, marker: undefined },
      { name: "with the shell's internal bridge object", shell: "window.__OSTREL_INTERNALS__ = {};", marker: "1" },
      { name: "with the shell's page API object", shell: "window.__OSTREL__ = {};", marker: "1" },
    ];
    for (const { name, shell, marker } of cases) {
      test(name, async () => {
        for (const query of ["", "?config"]) {
          const l = await openLauncher({ shell, query });
          try {
            const entries = await l.page.evaluate(() => ({ ...localStorage }));
            assert.deepEqual(entries, marker ? { [MARKER_KEY]: marker } : {});
            if (!query) {
              const navigation = l.nextNavigation();
              await l.page.clock.runFor(700);
              assert.equal(await navigation, expectedTarget(DEFAULT_SERVER));
            }
          } finally {
            await l.close();
          }
        }
      });
    }
  });

  describe("storage failures", () => {
    const shell = "window.__OSTREL_INTERNALS__ = {};";
    const STATIC_TEXT = "Abrindo a Pelmora...";

    test("a failing marker write is ignored and the page carries on", async () => {
      const l = await openLauncher({ shell, failures: { set: true }, stored: { [SERVER_KEY]: LAB + "/pelmora" } });
      try {
        assert.equal((await l.screen()).loading, true);
        const navigation = l.nextNavigation();
        await l.page.clock.runFor(700);
        assert.equal(await navigation, expectedTarget(LAB));
        assert.deepEqual(await l.storage(), { [SERVER_KEY]: LAB + "/pelmora" });
      } finally {
        await l.close();
      }
    });

    const staticCases = [
      { name: "a failing read at load", failures: { get: true }, stored: {} },
      { name: "storage refused altogether", failures: { access: true }, stored: {} },
      { name: "a failing reset of a retired address", failures: { set: true }, stored: { [SERVER_KEY]: "http://pelmora-srv01" } },
    ];
    for (const { name, failures, stored } of staticCases) {
      test(`${name} leaves the static loading text`, async () => {
        const l = await openLauncher({ shell, failures, stored });
        try {
          const screen = await l.screen();
          assert.equal(screen.html, STATIC_TEXT);
          if (name.startsWith("a failing read")) await screenshot(l.page, "launcher-static.png");
          await l.page.clock.runFor(10_000);
          await l.assertStayed();
        } finally {
          await l.close();
        }
      });
    }

    test("a failing read when the form opens leaves the loading screen without redirect", async () => {
      const l = await openLauncher({ stored: { [SERVER_KEY]: LAB } });
      try {
        await l.page.evaluate(() => (window.__storageFailures.get = true));
        await l.page.click("#change-server");
        const screen = await l.screen();
        assert.equal(screen.loading, true);
        assert.equal(screen.form, false);
        await l.page.clock.runFor(10_000);
        await l.assertStayed();
      } finally {
        await l.close();
      }
    });

    test("a failing write on submit keeps the form and does not navigate", async () => {
      const l = await openLauncher({ stored: { [SERVER_KEY]: LAB }, query: "?config" });
      try {
        await l.page.evaluate(() => (window.__storageFailures.set = true));
        await l.page.fill("#server-url", "https://novo.servidor.test");
        await l.page.click("#server-form button[type=submit]");
        const screen = await l.screen();
        assert.equal(screen.form, true);
        assert.equal(screen.message, "");
        await l.page.clock.runFor(5000);
        await l.assertStayed();
        assert.deepEqual(await l.storage(), { [SERVER_KEY]: LAB });
      } finally {
        await l.close();
      }
    });

    test("a failing read on Cancelar does nothing", async () => {
      const l = await openLauncher({ stored: { [SERVER_KEY]: LAB }, query: "?config" });
      try {
        await l.page.evaluate(() => (window.__storageFailures.get = true));
        await l.page.click("#cancel-config");
        await l.page.clock.runFor(5000);
        await l.assertStayed();
        assert.equal((await l.screen()).form, true);
      } finally {
        await l.close();
      }
    });
  });
});
