// Which link clicks the opener's page script takes over from the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startFixture } from './harness.mjs';

let fixture;
before(async () => { fixture = await startFixture(); });
after(async () => { await fixture.close(); });

// The page's own listeners run after the script's; they record whether the click was
// already cancelled and then cancel it, so that no case navigates anywhere.
const recorder = `<script>
  window.__clicks = [];
  for (const type of ['click', 'auxclick']) {
    window.addEventListener(type, (e) => { window.__clicks.push([type, e.defaultPrevented]); e.preventDefault(); });
  }
</script>`;

// id, link markup, click options, the address handed to the opener (null: none).
const cases = [
  ['blank-http', '<a id="blank-http" href="http://127.0.0.1:9/x" target="_blank">x</a>', {}, 'http://127.0.0.1:9/x'],
  ['blank-https', '<a id="blank-https" href="https://127.0.0.1:9/x?q=1#f" target="_blank">x</a>', {}, 'https://127.0.0.1:9/x?q=1#f'],
  ['blank-mailto', '<a id="blank-mailto" href="mailto:ana@example.invalid" target="_blank">x</a>', {}, 'mailto:ana@example.invalid'],
  ['blank-tel', '<a id="blank-tel" href="tel:+5511999999999" target="_blank">x</a>', {}, 'tel:+5511999999999'],
  ['blank-upper', '<a id="blank-upper" href="http://127.0.0.1:9/u" target="_BLANK">x</a>', {}, 'http://127.0.0.1:9/u'],
  ['blank-relative', '<a id="blank-relative" href="/other" target="_blank">x</a>', {}, '<origin>/other'],
  ['blank-child', '<a href="http://127.0.0.1:9/c" target="_blank"><span id="blank-child">x</span></a>', {}, 'http://127.0.0.1:9/c'],
  ['ctrl', '<a id="ctrl" href="http://127.0.0.1:9/ctrl">x</a>', { modifiers: ['Control'] }, 'http://127.0.0.1:9/ctrl'],
  ['shift', '<a id="shift" href="mailto:bia@example.invalid">x</a>', { modifiers: ['Shift'] }, 'mailto:bia@example.invalid'],
  ['plain', '<a id="plain" href="http://127.0.0.1:9/p">x</a>', {}, null],
  ['self', '<a id="self" href="http://127.0.0.1:9/s" target="_self">x</a>', {}, null],
  ['named-target', '<a id="named-target" href="http://127.0.0.1:9/n" target="other">x</a>', {}, null],
  ['alt', '<a id="alt" href="http://127.0.0.1:9/a" target="_blank">x</a>', { modifiers: ['Alt'] }, null],
  ['alt-ctrl', '<a id="alt-ctrl" href="http://127.0.0.1:9/ac">x</a>', { modifiers: ['Alt', 'Control'] }, null],
  ['meta', '<a id="meta" href="http://127.0.0.1:9/m" target="_blank">x</a>', { modifiers: ['Meta'] }, null],
  ['meta-shift', '<a id="meta-shift" href="http://127.0.0.1:9/ms">x</a>', { modifiers: ['Meta', 'Shift'] }, null],
  ['middle', '<a id="middle" href="http://127.0.0.1:9/mid" target="_blank">x</a>', { button: 'middle' }, null],
  ['right', '<a id="right" href="http://127.0.0.1:9/r" target="_blank">x</a>', { button: 'right' }, null],
  ['ftp', '<a id="ftp" href="ftp://127.0.0.1:9/f" target="_blank">x</a>', {}, null],
  ['file', '<a id="file" href="file:///etc/hostname" target="_blank">x</a>', {}, null],
  ['javascript', '<a id="javascript" href="javascript:void(0)" target="_blank">x</a>', {}, null],
  ['no-href', '<a id="no-href" target="_blank">x</a>', {}, null],
  ['page-cancelled', '<a id="page-cancelled" href="http://127.0.0.1:9/pc" target="_blank" onclick="event.preventDefault()">x</a>', {}, null],
  ['not-a-link', '<span id="not-a-link">x</span>', { modifiers: ['Control'] }, null],
];

test('link clicks: taken over exactly for new-tab clicks on http, https, mailto and tel links', async () => {
  const url = fixture.addPage('/links', `<!doctype html><body>${cases.map((c) => `<p>${c[1]}</p>`).join('')}${recorder}</body>`);
  const page = await fixture.open({
    url,
    answers: { 'plugin:opener|open_url': { ok: false, value: 'Command plugin:opener|open_url not allowed by ACL' } },
  });
  for (const [id, , options, expected] of cases) {
    await page.evaluate(() => { window.__test.calls.length = 0; window.__clicks.length = 0; });
    await page.click(`#${id}`, options);
    const r = await page.evaluate(() => ({
      calls: window.__test.calls.map((c) => [c.cmd, c.args]),
      clicks: window.__clicks,
      at: location.pathname,
    }));
    const address = expected && expected.replace('<origin>', fixture.origin);
    assert.deepEqual(r.calls, address ? [['plugin:opener|open_url', { url: address }]] : [], id);
    // A taken-over click reaches the page already cancelled; any other reaches it untouched
    // (or cancelled by the page itself).
    const clickRecords = r.clicks.filter(([type]) => type === 'click');
    if (address) assert.deepEqual(clickRecords, [['click', true]], id);
    else if (id === 'page-cancelled') assert.deepEqual(clickRecords, [['click', true]], id);
    else assert.ok(clickRecords.every(([, prevented]) => prevented === false), id);
    assert.equal(r.at, '/links', id);
  }
  // The shell's refusal is swallowed: no unhandled rejection, no page error.
  assert.deepEqual(await page.evaluate(() => window.__test.rejections), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a document-wide base target of _blank counts as the link\'s target', async () => {
  const url = fixture.addPage('/base', `<!doctype html><head><base target="_blank"></head><body>
    <a id="l" href="tel:123">x</a><a id="own" href="tel:456" target="_self">y</a>${recorder}</body>`);
  const page = await fixture.open({ url });
  await page.click('#l');
  await page.click('#own');
  assert.deepEqual(await page.evaluate(() => window.__test.calls.map((c) => [c.cmd, c.args])),
                   [['plugin:opener|open_url', { url: 'tel:123' }]]);
  await page.close();
});

test('a click event for another button than the primary one is left alone, as engines that send them expect', async () => {
  const url = fixture.addPage('/synthetic', `<!doctype html><body><a id="l" href="http://127.0.0.1:9/x" target="_blank">x</a>${recorder}</body>`);
  const page = await fixture.open({ url });
  const r = await page.evaluate(() => {
    const link = document.getElementById('l');
    for (const button of [1, 2, 0]) {
      link.dispatchEvent(new MouseEvent('click', { button, bubbles: true, cancelable: true }));
    }
    return [window.__clicks, window.__test.calls.map((c) => c.args.url)];
  });
  assert.deepEqual(r, [[['click', false], ['click', false], ['click', true]], ['http://127.0.0.1:9/x']]);
  await page.close();
});
