// The page's Notification as the notification plugin's page script replaces it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { allScripts, readScript, startFixture } from './harness.mjs';

let fixture;
before(async () => { fixture = await startFixture(); });
after(async () => { await fixture.close(); });

const calls = (page) => page.evaluate(() => window.__test.calls.map((c) => c.cmd));
const ok = (value) => ({ ok: true, value });

test('the script holds the platform marker exactly once', () => {
  assert.equal(readScript('notification_init').split('__TEMPLATE_windows__').length, 2);
});

describe('with the marker set to true', () => {
  test('permission reads "denied" after every load, without asking the plugin, until the page asks', async () => {
    const page = await fixture.open({ answers: { 'plugin:notification|request_permission': ok('granted') } });
    assert.equal(await page.evaluate(() => Notification.permission), 'denied');
    assert.deepEqual(await calls(page), []);

    const asked = await page.evaluate(async () => [await Notification.requestPermission(), Notification.permission]);
    assert.deepEqual(asked, ['granted', 'granted']);
    assert.deepEqual(await calls(page), ['plugin:notification|request_permission']);

    await page.reload();
    assert.equal(await page.evaluate(() => Notification.permission), 'denied');
    assert.deepEqual(await calls(page), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // The plugin's answer (or its refusal) and what the page then reads.
  const answers = [
    ['granted', ok('granted'), 'granted'],
    ['Granted', ok('Granted'), 'granted'],
    ['denied', ok('denied'), 'denied'],
    ['prompt', ok('prompt'), 'default'],
    ['a refusal by the shell', { ok: false, value: 'Command plugin:notification|request_permission not allowed by ACL' }, 'denied'],
    ['an unknown text', ok('<img src=x onerror=alert(1)>'), 'denied'],
    ['null', ok(null), 'denied'],
  ];
  for (const [name, answer, expected] of answers) {
    test(`requestPermission answered with ${name} gives "${expected}"`, async () => {
      const page = await fixture.open({ answers: { 'plugin:notification|request_permission': answer } });
      const r = await page.evaluate(async () => {
        let viaCallback;
        const resolved = await Notification.requestPermission((p) => { viaCallback = p; });
        return [resolved, viaCallback, Notification.permission, window.__test.rejections];
      });
      assert.deepEqual(r, [expected, expected, expected, []]);
      await page.close();
    });
  }

  test('a new Notification is shown through the plugin and fires show, or error when refused', async () => {
    const page = await fixture.open();
    const shown = await page.evaluate(() => new Promise((resolve) => {
      const n = new Notification('Nova mensagem', { body: 'Ana enviou uma nova mensagem.', tag: 't' });
      n.onshow = () => resolve({ args: window.__test.calls[0].args, cmd: window.__test.calls[0].cmd,
                                 title: n.title, body: n.body, tag: n.tag, target: n instanceof EventTarget });
    }));
    assert.deepEqual(shown, {
      cmd: 'plugin:notification|notify',
      args: { options: { title: 'Nova mensagem', body: 'Ana enviou uma nova mensagem.' } },
      title: 'Nova mensagem', body: 'Ana enviou uma nova mensagem.', tag: 't', target: true,
    });

    await page.evaluate(() => {
      window.__test.answers['plugin:notification|notify'] = { ok: false, value: 'Command plugin:notification|notify not allowed by ACL' };
    });
    const failed = await page.evaluate(() => new Promise((resolve) => {
      const n = new Notification('x');
      n.addEventListener('error', () => resolve('error'));
      n.onshow = () => resolve('show');
    }));
    assert.equal(failed, 'error');
    assert.deepEqual(await page.evaluate(() => window.__test.rejections), []);

    const noTitle = await page.evaluate(() => { try { new Notification(); return 'made'; } catch (e) { return e.name; } });
    assert.equal(noTitle, 'TypeError');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('with the marker set to false', () => {
  const atLoad = [
    ['true', ok(true), 'granted'],
    ['false', ok(false), 'denied'],
    ['null', ok(null), 'default'],
    ['a refusal', { ok: false, value: 'Command plugin:notification|is_permission_granted not allowed by ACL' }, 'default'],
  ];
  for (const [name, answer, expected] of atLoad) {
    test(`the plugin is asked at load; ${name} gives "${expected}"`, async () => {
      const page = await fixture.open({
        scripts: allScripts({ windows: 'false' }),
        answers: { 'plugin:notification|is_permission_granted': answer },
      });
      // The call is made at document start and the fake answers at once, so the answer has
      // been applied before the page's load ends.
      assert.equal(await page.evaluate(() => Notification.permission), expected);
      assert.deepEqual(await calls(page), ['plugin:notification|is_permission_granted']);
      assert.deepEqual(await page.evaluate(() => window.__test.rejections), []);
      await page.close();
    });
  }
});

test('the notification script without the bridge leaves the page\'s Notification', async () => {
  const page = await fixture.open({ bridge: false, scripts: [allScripts()[3]] });
  assert.equal(await page.evaluate(() => Function.prototype.toString.call(Notification).includes('[native code]')), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});
