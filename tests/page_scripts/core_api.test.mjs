// The page-global API and the two plugin APIs: which command each function sends, with
// which arguments, and how answers come back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { allScripts, matches, readScript, startFixture } from './harness.mjs';

let fixture;
before(async () => { fixture = await startFixture(); });
after(async () => { await fixture.close(); });

// Runs `code` as an async function body with O = window.__OSTREL__; gives back the calls it
// made as [command, args], its result and its error text.
function run(page, code, answers = {}) {
  return page.evaluate(async ({ code, answers }) => {
    window.__test.calls.length = 0;
    window.__test.answers = answers;
    const AsyncFunction = (async () => {}).constructor;
    let result;
    let error;
    try {
      result = await new AsyncFunction('O', code)(window.__OSTREL__);
    } catch (e) {
      error = e instanceof Error ? `${e.name}: ${e.message}` : e;
    }
    return { calls: window.__test.calls.map((c) => [c.cmd, c.args]), result, error };
  }, { code, answers });
}

const main = { label: 'main' };
const ok = (value) => ({ ok: true, value });

// name, code, the calls it must make, answers for it, and the result it must give.
const commandTable = [
  // core
  ['core.invoke passes command and args', `await O.core.invoke('x_cmd', { a: 1 })`, [['x_cmd', { a: 1 }]]],
  ['core.invoke defaults args to {}', `await O.core.invoke('x_cmd')`, [['x_cmd', {}]]],
  ['core.invoke passes raw bytes through', `await O.core.invoke('x_cmd', new Uint8Array([1, 2]))`,
   [['x_cmd', { __bytes: [1, 2] }]]],
  ['core.Resource closes by rid', `await new O.core.Resource(5).close()`, [['plugin:resources|close', { rid: 5 }]]],
  // app
  ['app.getName', `return O.app.getName()`, [['plugin:app|name', {}]], { 'plugin:app|name': ok('Pelmora Tessivo') }, 'Pelmora Tessivo'],
  ['app.getVersion', `await O.app.getVersion()`, [['plugin:app|version', {}]]],
  ['app.getIdentifier', `await O.app.getIdentifier()`, [['plugin:app|identifier', {}]]],
  ['app.getOstrelVersion', `await O.app.getOstrelVersion()`, [['plugin:app|ostrel_version', {}]]],
  ['app.getBundleType', `await O.app.getBundleType()`, [['plugin:app|bundle_type', {}]]],
  ['app.supportsMultipleWindows', `await O.app.supportsMultipleWindows()`, [['plugin:app|supports_multiple_windows', {}]]],
  // event
  ['event.listen to any target', `await O.event.listen('evt', () => {})`,
   [['plugin:event|listen', { event: 'evt', target: { kind: 'Any' }, handler: '<number>' }]]],
  ['event.listen to a label', `await O.event.listen('evt', () => {}, { target: 'main' })`,
   [['plugin:event|listen', { event: 'evt', target: { kind: 'AnyLabel', label: 'main' }, handler: '<number>' }]]],
  ['event unlisten', `const stop = await O.event.listen('evt', () => {}); await stop()`,
   [['plugin:event|listen', { event: 'evt', target: { kind: 'Any' }, handler: '<number>' }],
    ['plugin:event|unlisten', { event: 'evt', eventId: 42 }]], { 'plugin:event|listen': ok(42) }],
  ['event.emit', `await O.event.emit('evt', { a: 1 })`, [['plugin:event|emit', { event: 'evt', payload: { a: 1 } }]]],
  ['event.emitTo', `await O.event.emitTo('main', 'evt', 1)`,
   [['plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'evt', payload: 1 }]]],
  ['Window.listen targets the window', `await O.window.getCurrentWindow().listen('evt', () => {})`,
   [['plugin:event|listen', { event: 'evt', target: { kind: 'Window', label: 'main' }, handler: '<number>' }]]],
  // path
  ['path.join', `await O.path.join('a', 'b')`, [['plugin:path|join', { paths: ['a', 'b'] }]]],
  ['path.resolve', `await O.path.resolve('a', '..', 'b')`, [['plugin:path|resolve', { paths: ['a', '..', 'b'] }]]],
  ['path.normalize', `await O.path.normalize('a/../b')`, [['plugin:path|normalize', { path: 'a/../b' }]]],
  ['path.dirname', `await O.path.dirname('/a/b')`, [['plugin:path|dirname', { path: '/a/b' }]]],
  ['path.basename', `await O.path.basename('/a/b')`, [['plugin:path|basename', { path: '/a/b' }]]],
  ['path.basename with ext', `await O.path.basename('/a/b.txt', '.txt')`,
   [['plugin:path|basename', { path: '/a/b.txt', ext: '.txt' }]]],
  ['path.extname', `await O.path.extname('/a/b.txt')`, [['plugin:path|extname', { path: '/a/b.txt' }]]],
  ['path.isAbsolute', `await O.path.isAbsolute('/a')`, [['plugin:path|is_absolute', { path: '/a' }]]],
  ['path.resolveDirectory', `await O.path.resolveDirectory(O.path.BaseDirectory.AppData, 'x.json')`,
   [['plugin:path|resolve_directory', { directory: 14, path: 'x.json' }]]],
  ['path.resolveResource', `await O.path.resolveResource('r')`,
   [['plugin:path|resolve_directory', { directory: 11, path: 'r' }]]],
  ['path.appDataDir', `await O.path.appDataDir()`, [['plugin:path|resolve_directory', { directory: 14 }]]],
  ['path.homeDir', `await O.path.homeDir()`, [['plugin:path|resolve_directory', { directory: 21 }]]],
  // image
  ['Image.new', `await O.image.Image.new(new Uint8Array([1, 2, 3, 4]), 1, 1)`,
   [['plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }]]],
  ['Image.fromBytes', `await O.image.Image.fromBytes(new Uint8Array([9, 8]).buffer)`,
   [['plugin:image|from_bytes', { bytes: [9, 8] }]]],
  ['Image.fromPath gives the rid', `return (await O.image.Image.fromPath('/i.png')).rid`,
   [['plugin:image|from_path', { path: '/i.png' }]], { 'plugin:image|from_path': ok(3) }, 3],
  ['Image.rgba gives bytes',
   `const b = await new O.image.Image(5).rgba(); return [b instanceof Uint8Array, Array.from(b)]`,
   [['plugin:image|rgba', { rid: 5 }]], { 'plugin:image|rgba': ok([7, 8]) }, [true, [7, 8]]],
  ['Image.size', `return new O.image.Image(5).size()`, [['plugin:image|size', { rid: 5 }]],
   { 'plugin:image|size': ok({ width: 2, height: 3 }) }, { width: 2, height: 3 }],
  ['Image.close', `await new O.image.Image(5).close()`, [['plugin:resources|close', { rid: 5 }]]],
  // menu: creating
  ['MenuItem.new', `await O.menu.MenuItem.new({ id: 'a', text: 'A', enabled: true, accelerator: 'Ctrl+A' })`,
   [['plugin:menu|new', { kind: 'MenuItem', options: { id: 'a', text: 'A', enabled: true, accelerator: 'Ctrl+A' }, handler: null }]]],
  ['MenuItem.new with an action', `await O.menu.MenuItem.new({ text: 'A', action() {} })`,
   [['plugin:menu|new', { kind: 'MenuItem', options: { text: 'A' }, handler: '<number>' }]]],
  ['CheckMenuItem.new', `await O.menu.CheckMenuItem.new({ text: 'C', checked: true })`,
   [['plugin:menu|new', { kind: 'Check', options: { text: 'C', checked: true }, handler: null }]]],
  ['IconMenuItem.new', `await O.menu.IconMenuItem.new({ text: 'I', icon: '/i.png' })`,
   [['plugin:menu|new', { kind: 'Icon', options: { text: 'I', icon: '/i.png' }, handler: null }]]],
  ['PredefinedMenuItem.new', `await O.menu.PredefinedMenuItem.new({ item: 'Separator' })`,
   [['plugin:menu|new', { kind: 'Predefined', options: { item: 'Separator' }, handler: null }]]],
  ['Submenu.new', `await O.menu.Submenu.new({ text: 'S', items: [] })`,
   [['plugin:menu|new', { kind: 'Submenu', options: { text: 'S', items: [] }, handler: null }]]],
  ['Menu.new creates inline items first', `return (await O.menu.Menu.new({ id: 'm', items: [{ text: 'A' }] })).rid`,
   [['plugin:menu|new', { kind: 'MenuItem', options: { text: 'A' }, handler: null }],
    ['plugin:menu|new', { kind: 'Menu', options: { id: 'm', items: [{ rid: 7, kind: 'MenuItem' }] }, handler: null }]],
   { 'plugin:menu|new': ok([7, 'x']) }, 7],
  ['Menu.default', `await O.menu.Menu.default()`, [['plugin:menu|create_default', {}]], { 'plugin:menu|create_default': ok([1, 'd']) }],
  // menu: containers
  ['Menu.append', `await new O.menu.Menu(4, 'm', 'Menu').append(new O.menu.MenuItem(5, 'i', 'MenuItem'))`,
   [['plugin:menu|append', { rid: 4, kind: 'Menu', items: [{ rid: 5, kind: 'MenuItem' }] }]]],
  ['Menu.prepend', `await new O.menu.Menu(4, 'm', 'Menu').prepend([new O.menu.MenuItem(5, 'i', 'MenuItem')])`,
   [['plugin:menu|prepend', { rid: 4, kind: 'Menu', items: [{ rid: 5, kind: 'MenuItem' }] }]]],
  ['Menu.insert', `await new O.menu.Menu(4, 'm', 'Menu').insert([new O.menu.CheckMenuItem(6, 'c', 'Check')], 1)`,
   [['plugin:menu|insert', { rid: 4, kind: 'Menu', items: [{ rid: 6, kind: 'Check' }], position: 1 }]]],
  ['Menu.remove', `await new O.menu.Menu(4, 'm', 'Menu').remove(new O.menu.MenuItem(5, 'i', 'MenuItem'))`,
   [['plugin:menu|remove', { rid: 4, kind: 'Menu', item: { rid: 5, kind: 'MenuItem' } }]]],
  ['Menu.removeAt', `await new O.menu.Menu(4, 'm', 'Menu').removeAt(0)`,
   [['plugin:menu|remove_at', { rid: 4, kind: 'Menu', position: 0 }]]],
  ['Menu.items wraps the items by kind',
   `const items = await new O.menu.Menu(4, 'm', 'Menu').items();
    return items.map((i) => [i instanceof O.menu.CheckMenuItem, i instanceof O.menu.Submenu, i.rid, i.id])`,
   [['plugin:menu|items', { rid: 4, kind: 'Menu' }]],
   { 'plugin:menu|items': ok([{ rid: 5, id: 'c', kind: 'Check' }, { rid: 6, id: 's', kind: 'Submenu' }]) },
   [[true, false, 5, 'c'], [false, true, 6, 's']]],
  ['Menu.get', `return await new O.menu.Menu(4, 'm', 'Menu').get('i')`,
   [['plugin:menu|get', { rid: 4, kind: 'Menu', id: 'i' }]], {}, null],
  ['Menu.popup at a position', `await new O.menu.Menu(4, 'm', 'Menu').popup(new O.dpi.LogicalPosition(10, 20), 'main')`,
   [['plugin:menu|popup', { rid: 4, kind: 'Menu', window: 'main', at: { type: 'Logical', x: 10, y: 20 } }]]],
  ['Menu.popup at the cursor', `await new O.menu.Menu(4, 'm', 'Menu').popup()`,
   [['plugin:menu|popup', { rid: 4, kind: 'Menu', window: null, at: null }]]],
  ['Menu.setAsAppMenu', `await new O.menu.Menu(4, 'm', 'Menu').setAsAppMenu()`, [['plugin:menu|set_as_app_menu', { rid: 4 }]]],
  ['Menu.setAsWindowMenu', `await new O.menu.Menu(4, 'm', 'Menu').setAsWindowMenu(O.window.getCurrentWindow())`,
   [['plugin:menu|set_as_window_menu', { rid: 4, window: 'main' }]]],
  // menu: items
  ['MenuItem.text', `await new O.menu.MenuItem(5, 'i', 'MenuItem').text()`, [['plugin:menu|text', { rid: 5, kind: 'MenuItem' }]]],
  ['MenuItem.setText', `await new O.menu.MenuItem(5, 'i', 'MenuItem').setText('T')`,
   [['plugin:menu|set_text', { rid: 5, kind: 'MenuItem', text: 'T' }]]],
  ['MenuItem.isEnabled', `await new O.menu.MenuItem(5, 'i', 'MenuItem').isEnabled()`,
   [['plugin:menu|is_enabled', { rid: 5, kind: 'MenuItem' }]]],
  ['MenuItem.setEnabled', `await new O.menu.MenuItem(5, 'i', 'MenuItem').setEnabled(false)`,
   [['plugin:menu|set_enabled', { rid: 5, kind: 'MenuItem', enabled: false }]]],
  ['MenuItem.setAccelerator', `await new O.menu.MenuItem(5, 'i', 'MenuItem').setAccelerator('Ctrl+Q')`,
   [['plugin:menu|set_accelerator', { rid: 5, kind: 'MenuItem', accelerator: 'Ctrl+Q' }]]],
  ['CheckMenuItem.isChecked', `await new O.menu.CheckMenuItem(6, 'c', 'Check').isChecked()`,
   [['plugin:menu|is_checked', { rid: 6, kind: 'Check' }]]],
  ['CheckMenuItem.setChecked', `await new O.menu.CheckMenuItem(6, 'c', 'Check').setChecked(true)`,
   [['plugin:menu|set_checked', { rid: 6, kind: 'Check', checked: true }]]],
  ['IconMenuItem.setIcon with an image', `await new O.menu.IconMenuItem(7, 'n', 'Icon').setIcon(new O.image.Image(9))`,
   [['plugin:menu|set_icon', { rid: 7, kind: 'Icon', icon: 9 }]]],
  ['Submenu.setIcon with bytes', `await new O.menu.Submenu(8, 's', 'Submenu').setIcon([1, 2])`,
   [['plugin:menu|set_icon', { rid: 8, kind: 'Submenu', icon: [1, 2] }]]],
  ['Submenu.setAsWindowsMenuForNSApp', `await new O.menu.Submenu(8, 's', 'Submenu').setAsWindowsMenuForNSApp()`,
   [['plugin:menu|set_as_windows_menu_for_nsapp', { rid: 8 }]]],
  ['Submenu.setAsHelpMenuForNSApp', `await new O.menu.Submenu(8, 's', 'Submenu').setAsHelpMenuForNSApp()`,
   [['plugin:menu|set_as_help_menu_for_nsapp', { rid: 8 }]]],
  // tray
  ['TrayIcon.new', `await O.tray.TrayIcon.new({ id: 't', tooltip: 'x', menu: new O.menu.Menu(4, 'm', 'Menu') })`,
   [['plugin:tray|new', { options: { id: 't', tooltip: 'x', menu: { rid: 4, kind: 'Menu' } }, handler: null }]]],
  ['TrayIcon.getById', `await O.tray.TrayIcon.getById('t')`, [['plugin:tray|get_by_id', { id: 't' }]]],
  ['TrayIcon.removeById', `await O.tray.TrayIcon.removeById('t')`, [['plugin:tray|remove_by_id', { id: 't' }]]],
  ['TrayIcon.setIcon', `await new O.tray.TrayIcon(3, 't').setIcon('/a.png')`, [['plugin:tray|set_icon', { rid: 3, icon: '/a.png' }]]],
  ['TrayIcon.setMenu', `await new O.tray.TrayIcon(3, 't').setMenu(null)`, [['plugin:tray|set_menu', { rid: 3, menu: null }]]],
  ['TrayIcon.setTooltip', `await new O.tray.TrayIcon(3, 't').setTooltip('x')`, [['plugin:tray|set_tooltip', { rid: 3, tooltip: 'x' }]]],
  ['TrayIcon.setTitle', `await new O.tray.TrayIcon(3, 't').setTitle('x')`, [['plugin:tray|set_title', { rid: 3, title: 'x' }]]],
  ['TrayIcon.setVisible', `await new O.tray.TrayIcon(3, 't').setVisible(false)`, [['plugin:tray|set_visible', { rid: 3, visible: false }]]],
  ['TrayIcon.setTempDirPath', `await new O.tray.TrayIcon(3, 't').setTempDirPath('/tmp')`,
   [['plugin:tray|set_temp_dir_path', { rid: 3, path: '/tmp' }]]],
  ['TrayIcon.setIconAsTemplate', `await new O.tray.TrayIcon(3, 't').setIconAsTemplate(true)`,
   [['plugin:tray|set_icon_as_template', { rid: 3, asTemplate: true }]]],
  ['TrayIcon.setIconWithAsTemplate', `await new O.tray.TrayIcon(3, 't').setIconWithAsTemplate('/a.png', true)`,
   [['plugin:tray|set_icon_with_as_template', { rid: 3, icon: '/a.png', asTemplate: true }]]],
  ['TrayIcon.setShowMenuOnLeftClick', `await new O.tray.TrayIcon(3, 't').setShowMenuOnLeftClick(false)`,
   [['plugin:tray|set_show_menu_on_left_click', { rid: 3, onLeft: false }]]],
  // window: actions
  ['Window.setTitle', `await O.window.getCurrentWindow().setTitle('T')`, [['plugin:window|set_title', { label: 'main', value: 'T' }]]],
  ['Window.show', `await O.window.getCurrentWindow().show()`, [['plugin:window|show', main]]],
  ['Window.unminimize', `await O.window.getCurrentWindow().unminimize()`, [['plugin:window|unminimize', main]]],
  ['Window.setFocus', `await O.window.getCurrentWindow().setFocus()`, [['plugin:window|set_focus', main]]],
  ['Window.internalToggleMaximize', `await O.window.getCurrentWindow().internalToggleMaximize()`,
   [['plugin:window|internal_toggle_maximize', main]]],
  ['Window.requestUserAttention critical', `await O.window.getCurrentWindow().requestUserAttention(O.window.UserAttentionType.Critical)`,
   [['plugin:window|request_user_attention', { label: 'main', value: 1 }]]],
  ['Window.requestUserAttention informational', `await O.window.getCurrentWindow().requestUserAttention(2)`,
   [['plugin:window|request_user_attention', { label: 'main', value: 2 }]]],
  ['Window.requestUserAttention withdrawn', `await O.window.getCurrentWindow().requestUserAttention(null)`,
   [['plugin:window|request_user_attention', { label: 'main', value: null }]]],
  // window: module functions
  ['window.getAllWindows', `return (await O.window.getAllWindows()).map((w) => w.label)`,
   [['plugin:window|get_all_windows', {}]], { 'plugin:window|get_all_windows': ok(['main', 'other']) }, ['main', 'other']],
  ['window.currentMonitor', `await O.window.currentMonitor()`, [['plugin:window|current_monitor', main]]],
  ['window.primaryMonitor', `await O.window.primaryMonitor()`, [['plugin:window|primary_monitor', {}]]],
  ['window.availableMonitors', `await O.window.availableMonitors()`, [['plugin:window|available_monitors', {}]]],
  ['window.monitorFromPoint', `await O.window.monitorFromPoint(1, 2)`, [['plugin:window|monitor_from_point', { x: 1, y: 2 }]]],
  ['window.cursorPosition', `return await O.window.cursorPosition()`, [['plugin:window|cursor_position', {}]],
   { 'plugin:window|cursor_position': ok({ x: 3, y: 4 }) }, { type: 'Physical', x: 3, y: 4 }],
  // web views
  ['Webview.position', `return await O.webview.getCurrentWebview().position()`, [['plugin:webview|webview_position', main]],
   { 'plugin:webview|webview_position': ok({ x: 0, y: 0 }) }, { type: 'Physical', x: 0, y: 0 }],
  ['Webview.size', `await O.webview.getCurrentWebview().size()`, [['plugin:webview|webview_size', main]]],
  ['webview.getAllWebviews', `return (await O.webview.getAllWebviews()).map((w) => [w.label, w.window.label])`,
   [['plugin:webview|get_all_webviews', {}]], { 'plugin:webview|get_all_webviews': ok([{ windowLabel: 'main', label: 'main' }]) },
   [['main', 'main']]],
  ['WebviewWindow.size', `await O.webviewWindow.getCurrentWebviewWindow().size()`, [['plugin:webview|webview_size', main]]],
  ['WebviewWindow.title', `await O.webviewWindow.getCurrentWebviewWindow().title()`, [['plugin:window|title', main]]],
  // notification
  ['notification.isPermissionGranted', `return O.notification.isPermissionGranted()`,
   [['plugin:notification|is_permission_granted', {}]], { 'plugin:notification|is_permission_granted': ok(true) }, true],
  ['notification.requestPermission', `return O.notification.requestPermission()`,
   [['plugin:notification|request_permission', {}]], { 'plugin:notification|request_permission': ok('granted') }, 'granted'],
  ['notification.sendNotification with a title', `await O.notification.sendNotification('Hi')`,
   [['plugin:notification|notify', { options: { title: 'Hi' } }]]],
  ['notification.sendNotification with options', `await O.notification.sendNotification({ title: 'T', body: 'B' })`,
   [['plugin:notification|notify', { options: { title: 'T', body: 'B' } }]]],
  ['notification.registerActionTypes', `await O.notification.registerActionTypes([{ id: 'r', actions: [] }])`,
   [['plugin:notification|register_action_types', { types: [{ id: 'r', actions: [] }] }]]],
  ['notification.pending', `await O.notification.pending()`, [['plugin:notification|get_pending', {}]]],
  ['notification.cancel', `await O.notification.cancel([1, 2])`, [['plugin:notification|cancel', { notifications: [1, 2] }]]],
  ['notification.cancelAll', `await O.notification.cancelAll()`, [['plugin:notification|cancel', { notifications: null }]]],
  ['notification.active', `await O.notification.active()`, [['plugin:notification|get_active', {}]]],
  ['notification.removeActive', `await O.notification.removeActive([{ id: 1 }])`,
   [['plugin:notification|remove_active', { notifications: [{ id: 1 }] }]]],
  ['notification.createChannel', `await O.notification.createChannel({ id: 'c', name: 'C', importance: O.notification.Importance.High })`,
   [['plugin:notification|create_channel', { channel: { id: 'c', name: 'C', importance: 4 } }]]],
  ['notification.removeChannel', `await O.notification.removeChannel('c')`, [['plugin:notification|delete_channel', { id: 'c' }]]],
  ['notification.channels', `await O.notification.channels()`, [['plugin:notification|list_channels', {}]]],
  ['notification.onNotificationReceived', `await O.notification.onNotificationReceived(() => {})`,
   [['plugin:notification|register_listener', { event: 'notification', handler: '<number>' }]]],
  ['notification.onAction', `await O.notification.onAction(() => {})`,
   [['plugin:notification|register_listener', { event: 'actionPerformed', handler: '<number>' }]]],
  // opener
  ['opener.openUrl', `await O.opener.openUrl('http://127.0.0.1/x')`, [['plugin:opener|open_url', { url: 'http://127.0.0.1/x' }]]],
  ['opener.openUrl with a program', `await O.opener.openUrl('http://127.0.0.1/x', 'firefox')`,
   [['plugin:opener|open_url', { url: 'http://127.0.0.1/x', with: 'firefox' }]]],
  ['opener.openPath', `await O.opener.openPath('/tmp/a.txt')`, [['plugin:opener|open_path', { path: '/tmp/a.txt' }]]],
  ['opener.revealItemInDir', `await O.opener.revealItemInDir('/tmp/a.txt')`,
   [['plugin:opener|reveal_item_in_dir', { path: '/tmp/a.txt' }]]],
];

const windowQueries = [
  ['scaleFactor', 'scale_factor'], ['innerPosition', 'inner_position'], ['outerPosition', 'outer_position'],
  ['innerSize', 'inner_size'], ['outerSize', 'outer_size'], ['isFullscreen', 'is_fullscreen'],
  ['isMinimized', 'is_minimized'], ['isMaximized', 'is_maximized'], ['isFocused', 'is_focused'],
  ['isDecorated', 'is_decorated'], ['isResizable', 'is_resizable'], ['isMaximizable', 'is_maximizable'],
  ['isMinimizable', 'is_minimizable'], ['isClosable', 'is_closable'], ['isVisible', 'is_visible'],
  ['isEnabled', 'is_enabled'], ['isAlwaysOnTop', 'is_always_on_top'], ['title', 'title'], ['theme', 'theme'],
  ['activityName', 'activity_name'], ['sceneIdentifier', 'scene_identifier'],
];

describe('with every page script', () => {
  let page;
  before(async () => { page = await fixture.open(); });
  after(async () => {
    assert.deepEqual(page.errors, []);
    assert.deepEqual(await page.evaluate(() => window.__test.rejections), []);
    await page.close();
  });

  test('the page-global object has exactly the core and plugin members, and none can be replaced', async () => {
    const r = await page.evaluate(() => {
      const before = window.__OSTREL__;
      const core = before.core;
      window.__OSTREL__ = {};
      before.core = {};
      const deleted = delete window.__OSTREL__;
      return {
        members: Object.keys(window.__OSTREL__).sort(),
        same: window.__OSTREL__ === before && window.__OSTREL__.core === core,
        deleted,
        invoke: typeof window.__OSTREL__.core.invoke,
      };
    });
    assert.deepEqual(r.members, ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'notification',
                                 'opener', 'path', 'tray', 'webview', 'webviewWindow', 'window']);
    assert.equal(r.same, true);
    assert.equal(r.deleted, false);
    assert.equal(r.invoke, 'function');
  });

  for (const [name, code, calls, answers, result] of commandTable) {
    test(`sends: ${name}`, async () => {
      const r = await run(page, code, answers);
      assert.equal(r.error, undefined);
      assert.ok(matches(r.calls, calls), `calls ${JSON.stringify(r.calls)}`);
      if (result !== undefined) assert.deepEqual(r.result, result);
    });
  }

  test('every window query sends its command with the window label', async () => {
    for (const [method, command] of windowQueries) {
      const r = await run(page, `await O.window.getCurrentWindow().${method}()`);
      assert.deepEqual(r.calls, [[`plugin:window|${command}`, main]], method);
    }
  });

  test('sizes come back as physical sizes that convert to logical ones', async () => {
    const r = await run(page, `const s = await O.window.getCurrentWindow().innerSize();
      return [s instanceof O.dpi.PhysicalSize, s.toLogical(2), new O.dpi.LogicalSize(600, 380).toPhysical(1.5),
              new O.dpi.PhysicalPosition(3, 5).toLogical(2), new O.dpi.LogicalPosition(1.4, 2.6).toPhysical(1)]`,
    { 'plugin:window|inner_size': ok({ width: 1200, height: 760 }) });
    assert.deepEqual(r.result, [true, { type: 'Logical', width: 600, height: 380 },
                                { type: 'Physical', width: 900, height: 570 },
                                { type: 'Logical', x: 1.5, y: 2.5 }, { type: 'Physical', x: 1, y: 3 }]);
  });

  test('each base-directory getter asks for its own directory number', async () => {
    const r = await run(page, `const names = Object.keys(O.path.BaseDirectory);
      for (const n of names) await O.path[n[0].toLowerCase() + n.slice(1) + 'Dir']();
      return names.map((n) => O.path.BaseDirectory[n])`);
    assert.equal(r.result.length, 23);
    assert.equal(new Set(r.result).size, 23);
    assert.deepEqual(r.calls, r.result.map((directory) => ['plugin:path|resolve_directory', { directory }]));
  });

  test('requestUserAttention refuses an unknown type without sending anything', async () => {
    const r = await run(page, `await O.window.getCurrentWindow().requestUserAttention(3)`);
    assert.match(r.error, /^TypeError/);
    assert.deepEqual(r.calls, []);
  });

  test('invoke resolves with the answer and rejects with the error value itself', async () => {
    const answer = { name: 'x', list: [1, 'two', null], nested: { ok: true } };
    const resolved = await run(page, `return O.core.invoke('x_cmd')`, { x_cmd: ok(answer) });
    assert.deepEqual(resolved.result, answer);

    const refused = 'Command plugin:window|close not allowed by ACL';
    const rejected = await run(page, `try { await O.core.invoke('plugin:window|close', { label: 'main' }); return 'resolved' }
      catch (e) { return [typeof e, e] }`, { 'plugin:window|close': { ok: false, value: refused } });
    assert.deepEqual(rejected.result, ['string', refused]);

    const viaApi = await run(page, `try { await O.tray.TrayIcon.new({}) } catch (e) { return e }`,
                             { 'plugin:tray|new': { ok: false, value: 'plugin tray not found' } });
    assert.equal(viaApi.result, 'plugin tray not found');
  });

  test('invoke turns a throwing bridge and a bad command name into rejections', async () => {
    const thrown = await run(page, `try { await O.app.getName() } catch (e) { return e.message }`,
                             { 'plugin:app|name': { throws: 'bridge down' } });
    assert.equal(thrown.result, 'bridge down');
    const bad = await run(page, `try { await O.core.invoke(42) } catch (e) { return e.name }`);
    assert.equal(bad.result, 'TypeError');
    assert.deepEqual(bad.calls, []);
  });

  test('events reach the listener; once stops after the first and unlistens', async () => {
    const r = await run(page, `
      const seen = [];
      await O.event.listen('evt', (e) => seen.push(['listen', e.payload]));
      const listenId = window.__test.calls[0].args.handler;
      await O.event.once('evt', (e) => seen.push(['once', e.payload]));
      const onceId = window.__test.calls[1].args.handler;
      for (const n of [1, 2]) {
        window.__OSTREL_INTERNALS__.runCallback(listenId, { event: 'evt', id: 9, payload: n });
        window.__OSTREL_INTERNALS__.runCallback(onceId, { event: 'evt', id: 9, payload: n });
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
      return seen`, { 'plugin:event|listen': ok(9) });
    assert.deepEqual(r.result, [['listen', 1], ['once', 1], ['listen', 2]]);
    assert.deepEqual(r.calls.map((c) => c[0]), ['plugin:event|listen', 'plugin:event|listen', 'plugin:event|unlisten']);
    assert.deepEqual(r.calls[2][1], { event: 'evt', eventId: 9 });
  });

  test('notification listeners get what the plugin sends to their channel', async () => {
    const r = await run(page, `
      const seen = [];
      const listener = await O.notification.onAction((a) => seen.push(a));
      const id = window.__test.calls[0].args.handler;
      window.__OSTREL_INTERNALS__.runCallback(id, { actionId: 'reply' });
      await listener.unregister();
      const after = window.__OSTREL_INTERNALS__.runCallback(id, { actionId: 'late' });
      return [seen, after]`);
    assert.deepEqual(r.result, [[{ actionId: 'reply' }], false]);
  });

  test('mocks answer in place of the shell until cleared', async () => {
    const r = await run(page, `
      O.mocks.mockIPC((cmd, args) => (cmd === 'plugin:app|name' ? 'Mocked' : args));
      O.mocks.mockWindows('second', 'main');
      const mocked = [await O.app.getName(), await O.path.join('a'), O.window.getCurrentWindow().label];
      const callsWhileMocked = window.__test.calls.length;
      O.mocks.clearMocks();
      return [mocked, callsWhileMocked, await O.app.getName(), O.window.getCurrentWindow().label]`,
    { 'plugin:app|name': ok('Real') });
    assert.deepEqual(r.result, [['Mocked', { paths: ['a'] }, 'second'], 0, 'Real', 'main']);
  });
});

describe('answers are data, never script', () => {
  const payloads = [
    '<img src=x onerror="window.__pwned = (window.__pwned || 0) + 1">',
    '</script><script>window.__pwned = (window.__pwned || 0) + 1</script>',
    "'); window.__pwned = 1; ('",
    '${window.__pwned = 1}',
  ];

  for (const payload of payloads) {
    test(`an answer of ${JSON.stringify(payload.slice(0, 24))}… comes back verbatim and runs nothing`, async () => {
      const page = await fixture.open();
      const answers = {};
      for (const cmd of ['plugin:app|name', 'plugin:window|title', 'plugin:path|join', 'plugin:menu|text',
                         'plugin:notification|request_permission', 'plugin:window|theme']) {
        answers[cmd] = ok(payload);
      }
      answers['plugin:image|from_path'] = { ok: false, value: payload };
      const r = await run(page, `
        const out = [await O.app.getName(), await O.window.getCurrentWindow().title(), await O.path.join('a'),
                     await new O.menu.MenuItem(1, 'i', 'MenuItem').text(), await O.window.getCurrentWindow().theme()];
        try { await O.image.Image.fromPath('/x') } catch (e) { out.push(e) }
        out.push(await O.notification.requestPermission());
        out.push(await Notification.requestPermission(), Notification.permission);
        const seen = [];
        await O.event.listen('evt', (e) => seen.push(e.payload));
        window.__OSTREL_INTERNALS__.runCallback(window.__test.calls.at(-1).args.handler, { event: 'evt', id: 1, payload: ${JSON.stringify(payload)} });
        new Notification(${JSON.stringify(payload)}, { body: ${JSON.stringify(payload)} });
        out.push(seen[0]);
        await new Promise((resolve) => setTimeout(resolve, 0));
        return [out, window.__pwned, document.querySelectorAll('img, script').length]`, answers);
      assert.equal(r.error, undefined);
      const [out, pwned, elements] = r.result;
      assert.deepEqual(out, [payload, payload, payload, payload, payload, payload, 'denied', 'denied', 'denied', payload]);
      assert.equal(pwned, undefined);
      assert.equal(elements, 0);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe('the script bridge', () => {
  // The bridge as the shell writes it into a page, over a fetch that records what would go
  // to ipc://localhost and answers null.
  const recorder = `window.__wire = [];
    window.fetch = async (url, init) => {
      const body = init.body;
      window.__wire.push({
        url: String(url),
        type: init.headers.get('Content-Type'),
        key: init.headers.get('Ostrel-Invoke-Key'),
        body: typeof body === 'string' ? body : { bytes: Array.from(body) },
      });
      return new Response('null', { status: 200 });
    };`;
  const bridge = readScript('bridge')
    .replaceAll('__OSTREL_INVOKE_KEY__', JSON.stringify('k'.repeat(20)))
    .replaceAll('__OSTREL_WINDOW_LABEL__', JSON.stringify('main'))
    .replaceAll('__OSTREL_WEBVIEW_LABEL__', JSON.stringify('main'));
  const json = (text) => ({ type: 'application/json', body: text });
  const bytes = (list) => ({ type: 'application/octet-stream', body: { bytes: list } });

  // args (a script expression) and what goes on the wire: raw bytes only for an ArrayBuffer
  // and its views; everything else as JSON.
  const wireTable = [
    ['[1, 2]', json('[1,2]')],
    ['[]', json('[]')],
    ['[256, -1, 1.5]', json('[256,-1,1.5]')],
    ["[1, 'a']", json('[1,"a"]')],
    ["{ sender: 'Ana' }", json('{"sender":"Ana"}')],
    ['undefined', json('{}')],
    ['null', json('null')],
    ['new Uint8Array([1, 2])', bytes([1, 2])],
    ['new Uint8Array([1, 2, 3, 4]).subarray(1, 3)', bytes([2, 3])],
    ['new Uint8Array([5, 6]).buffer', bytes([5, 6])],
    ['new DataView(new Uint8Array([7, 8, 9]).buffer, 1)', bytes([8, 9])],
    ['new Uint16Array([0x0201])', bytes([1, 2])],
  ];

  test('sends raw bytes only for an ArrayBuffer and its views, everything else as JSON', async () => {
    const page = await fixture.open({ bridge: false, scripts: [recorder, bridge] });
    for (const [args, expected] of wireTable) {
      const r = await page.evaluate(async (args) => {
        window.__wire.length = 0;
        const answer = await window.__OSTREL_INTERNALS__.invoke('trigger_message_alert', eval(`(${args})`));
        return { answer, wire: window.__wire };
      }, args);
      assert.deepEqual(r, {
        answer: null,
        wire: [{ url: 'ipc://localhost/trigger_message_alert', key: 'k'.repeat(20), ...expected }],
      }, args);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('one emission reaches each listener with its own object and one shared payload', async () => {
    const page = await fixture.open({ bridge: false, scripts: [recorder, bridge] });
    const r = await page.evaluate(() => {
      const I = window.__OSTREL_INTERNALS__;
      const seen = [];
      const a = I.transformCallback((e) => seen.push(['a', e]));
      const b = I.transformCallback((e) => { seen.push(['b', e]); throw new Error('b failed'); });
      const once = I.transformCallback((e) => seen.push(['once', e]), true);
      const emission = JSON.stringify({ event: 'evt', payload: { text: '</script>"\u2028', n: [1, 2] } });
      // The page's own JSON.parse is not the one the bridge reads the emission with.
      JSON.parse = () => ({ event: 'forged', payload: 'forged' });
      const thrown = [];
      for (const listeners of [[[a, 1], [b, 2], [once, 3], [4242, 4]], [[once, 3], [a, 1]]]) {
        try {
          I.runEventCallbacks(listeners, emission);
        } catch (error) {
          thrown.push(error.message);
        }
      }
      return {
        thrown,
        calls: seen.map(([who, e]) => [who, e.event, e.id]),
        ownObjects: new Set(seen.map(([, e]) => e)).size,
        sharedPayloads: new Set(seen.map(([, e]) => e.payload)).size,
        payload: seen[0][1].payload,
      };
    });
    assert.deepEqual(r, {
      thrown: ['b failed'],
      calls: [['a', 'evt', 1], ['b', 'evt', 2], ['once', 'evt', 3], ['a', 'evt', 1]],
      ownObjects: 4,
      sharedPayloads: 2,
      payload: { text: '</script>"\u2028', n: [1, 2] },
    });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('without the bridge or the page-global object', () => {
  test('no bridge: the scripts define nothing and leave Notification and links alone', async () => {
    const url = fixture.addPage('/no-bridge', `<!doctype html><a id="l" href="/" target="_blank">x</a>
      <script>window.addEventListener('click', (e) => { window.__prevented = e.defaultPrevented; e.preventDefault(); });</script>`);
    const page = await fixture.open({ url, bridge: false });
    await page.click('#l');
    const r = await page.evaluate(() => ({
      api: typeof window.__OSTREL__,
      native: Function.prototype.toString.call(window.Notification).includes('[native code]'),
      prevented: window.__prevented,
    }));
    assert.deepEqual(r, { api: 'undefined', native: true, prevented: false });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('no page-global object: the plugin APIs add nothing and fail nothing', async () => {
    const page = await fixture.open({ scripts: [readScript('notification_api'), readScript('opener_api')] });
    assert.equal(await page.evaluate(() => typeof window.__OSTREL__), 'undefined');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('the scripts injected twice keep the first definitions', async () => {
    const scripts = allScripts();
    const page = await fixture.open({ scripts: [...scripts, ...scripts] });
    const r = await run(page, `await O.notification.sendNotification('once'); return Object.keys(O).length`);
    assert.equal(r.result, 14);
    assert.deepEqual(r.calls, [['plugin:notification|notify', { options: { title: 'once' } }]]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('drag regions', () => {
  test('a press moves the window, a double click toggles maximize, other elements do nothing', async () => {
    const url = fixture.addPage('/drag', `<!doctype html><body style="margin:0">
      <div id="bar" data-ostrel-drag-region style="height:40px;background:#ccc"><button id="b">x</button></div>
      <div id="plain" style="height:40px">plain</div></body>`);
    const page = await fixture.open({ url });
    const commands = () => page.evaluate(() => window.__test.calls.map((c) => [c.cmd, c.args]));
    await page.mouse.click(300, 20);
    assert.deepEqual(await commands(), [['plugin:window|start_dragging', main]]);
    await page.evaluate(() => { window.__test.calls.length = 0; });
    await page.mouse.dblclick(300, 20);
    assert.deepEqual(await commands(), [['plugin:window|start_dragging', main], ['plugin:window|internal_toggle_maximize', main]]);
    await page.evaluate(() => { window.__test.calls.length = 0; });
    await page.click('#b');
    await page.click('#plain');
    await page.mouse.click(300, 20, { button: 'right' });
    assert.deepEqual(await commands(), []);
    await page.close();
  });
});
