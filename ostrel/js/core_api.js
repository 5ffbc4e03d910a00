// The shell's core page API: defines window.__OSTREL__ on top of the script bridge
// (window.__OSTREL_INTERNALS__). Every function here only sends a command through the
// bridge and hands the answer back as data; nothing an answer holds is ever run as script.
(function () {
  'use strict';

  if (typeof window === 'undefined' || window.__OSTREL__ !== undefined) return;
  const bridge = window.__OSTREL_INTERNALS__;
  if (!bridge || typeof bridge.invoke !== 'function') return;

  // ---------------------------------------------------------------- core

  // The bridge is looked up on every call, so mocks.mockIPC can swap its invoke.
  function invoke(cmd, args = {}, options = undefined) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string' || cmd.length === 0) {
        reject(new TypeError('the command name must be a non-empty string'));
        return;
      }
      try {
        Promise.resolve(bridge.invoke(cmd, args, options)).then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    });
  }

  function transformCallback(callback, once = false) {
    return bridge.transformCallback(callback, once);
  }

  function unregisterCallback(id) {
    if (typeof bridge.unregisterCallback === 'function') bridge.unregisterCallback(id);
  }

  // A stream of messages from native code: the shell delivers each message with
  // runCallback(channel.id, message). Commands take the channel by its id.
  class Channel {
    #id;
    #onmessage = () => {};

    constructor(onmessage) {
      this.#id = transformCallback((message) => this.#onmessage(message));
      if (typeof onmessage === 'function') this.#onmessage = onmessage;
    }

    get id() {
      return this.#id;
    }

    get onmessage() {
      return this.#onmessage;
    }

    set onmessage(handler) {
      this.#onmessage = typeof handler === 'function' ? handler : () => {};
    }

    close() {
      unregisterCallback(this.#id);
    }

    toJSON() {
      return `__CHANNEL__:${this.#id}`;
    }
  }

  // An object that native code keeps for the page under a resource id.
  class Resource {
    #rid;

    constructor(rid) {
      this.#rid = rid;
    }

    get rid() {
      return this.#rid;
    }

    async close() {
      return invoke('plugin:resources|close', { rid: this.#rid });
    }
  }

  const core = Object.freeze({ invoke, transformCallback, Channel, Resource });

  // Bytes travel inside JSON arguments as arrays of numbers 0..255.
  function toByteArray(bytes) {
    if (bytes instanceof ArrayBuffer) return Array.from(new Uint8Array(bytes));
    if (ArrayBuffer.isView(bytes)) {
      return Array.from(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    }
    if (Array.isArray(bytes)) return bytes.map((b) => Number(b) & 0xff);
    throw new TypeError('expected bytes: a Uint8Array, an ArrayBuffer or an array of numbers');
  }

  function fromByteAnswer(answer) {
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
    if (ArrayBuffer.isView(answer)) {
      return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
    }
    if (Array.isArray(answer)) return Uint8Array.from(answer);
    return new Uint8Array(0);
  }

  // [rid, id] or { rid, id } from native code.
  function ridAndId(answer) {
    if (Array.isArray(answer)) return { rid: answer[0], id: answer[1] };
    if (answer && typeof answer === 'object') return { rid: answer.rid, id: answer.id };
    return { rid: answer, id: undefined };
  }

  // ---------------------------------------------------------------- dpi

  class LogicalSize {
    constructor(width, height) {
      this.type = 'Logical';
      this.width = width;
      this.height = height;
    }

    toPhysical(scaleFactor) {
      return new PhysicalSize(Math.round(this.width * scaleFactor),
                              Math.round(this.height * scaleFactor));
    }

    toLogical() {
      return this;
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = 'Physical';
      this.width = width;
      this.height = height;
    }

    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }

    toPhysical() {
      return this;
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = 'Logical';
      this.x = x;
      this.y = y;
    }

    toPhysical(scaleFactor) {
      return new PhysicalPosition(Math.round(this.x * scaleFactor),
                                  Math.round(this.y * scaleFactor));
    }

    toLogical() {
      return this;
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = 'Physical';
      this.x = x;
      this.y = y;
    }

    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }

    toPhysical() {
      return this;
    }
  }

  const dpi = Object.freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  function physicalSize(answer) {
    const a = answer || {};
    return new PhysicalSize(a.width, a.height);
  }

  function physicalPosition(answer) {
    const a = answer || {};
    return new PhysicalPosition(a.x, a.y);
  }

  // A position as commands take it: { type: "Logical" | "Physical", x, y }.
  function positionArg(position) {
    if (position === undefined || position === null) return null;
    return { type: position.type === 'Physical' ? 'Physical' : 'Logical',
             x: position.x, y: position.y };
  }

  // ---------------------------------------------------------------- event

  // Event targets: { kind: "Any" } (the default), { kind: "AnyLabel", label } for a bare
  // label, or { kind: "App" | "Window" | "Webview" | "WebviewWindow", label }.
  function eventTarget(target) {
    if (target === undefined || target === null) return { kind: 'Any' };
    if (typeof target === 'string') return { kind: 'AnyLabel', label: target };
    return target;
  }

  async function unlisten(event, eventId) {
    await invoke('plugin:event|unlisten', { event, eventId });
  }

  async function listen(event, handler, options = {}) {
    const target = eventTarget(options.target);
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
    } catch (error) {
      unregisterCallback(handlerId);
      throw error;
    }
    return async () => {
      unregisterCallback(handlerId);
      await unlisten(event, eventId);
    };
  }

  async function once(event, handler, options = {}) {
    let stop = null;
    let fired = false;
    stop = await listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (stop) stop().catch(() => {});
      handler(e);
    }, options);
    // Delivered before the listen call was answered: stop listening now.
    if (fired) stop().catch(() => {});
    return stop;
  }

  async function emit(event, payload) {
    await invoke('plugin:event|emit', { event, payload });
  }

  async function emitTo(target, event, payload) {
    await invoke('plugin:event|emit_to', { target: eventTarget(target), event, payload });
  }

  const event = Object.freeze({ listen, once, emit, emitTo });

  // ---------------------------------------------------------------- app

  const app = Object.freeze({
    getName: () => invoke('plugin:app|name'),
    getVersion: () => invoke('plugin:app|version'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getOstrelVersion: () => invoke('plugin:app|ostrel_version'),
    getBundleType: () => invoke('plugin:app|bundle_type'),
    supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows'),
  });

  // ---------------------------------------------------------------- path

  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7,
    Picture: 8, Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14,
    AppLocalData: 15, AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20,
    Home: 21, Runtime: 22, Template: 23,
  });

  function resolveDirectory(directory, path) {
    const args = { directory };
    if (path !== undefined) args.path = path;
    return invoke('plugin:path|resolve_directory', args);
  }

  const directoryGetter = (directory) => () => resolveDirectory(directory);

  const path = Object.freeze({
    BaseDirectory,
    sep: () => '/',
    delimiter: () => ':',
    join: (...paths) => invoke('plugin:path|join', { paths }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (path) => invoke('plugin:path|normalize', { path }),
    dirname: (path) => invoke('plugin:path|dirname', { path }),
    basename: (path, ext) => invoke('plugin:path|basename',
                                    ext === undefined ? { path } : { path, ext }),
    extname: (path) => invoke('plugin:path|extname', { path }),
    isAbsolute: (path) => invoke('plugin:path|is_absolute', { path }),
    resolveDirectory,
    resolveResource: (path) => resolveDirectory(BaseDirectory.Resource, path),
    audioDir: directoryGetter(BaseDirectory.Audio),
    cacheDir: directoryGetter(BaseDirectory.Cache),
    configDir: directoryGetter(BaseDirectory.Config),
    dataDir: directoryGetter(BaseDirectory.Data),
    localDataDir: directoryGetter(BaseDirectory.LocalData),
    documentDir: directoryGetter(BaseDirectory.Document),
    downloadDir: directoryGetter(BaseDirectory.Download),
    pictureDir: directoryGetter(BaseDirectory.Picture),
    publicDir: directoryGetter(BaseDirectory.Public),
    videoDir: directoryGetter(BaseDirectory.Video),
    resourceDir: directoryGetter(BaseDirectory.Resource),
    tempDir: directoryGetter(BaseDirectory.Temp),
    appConfigDir: directoryGetter(BaseDirectory.AppConfig),
    appDataDir: directoryGetter(BaseDirectory.AppData),
    appLocalDataDir: directoryGetter(BaseDirectory.AppLocalData),
    appCacheDir: directoryGetter(BaseDirectory.AppCache),
    appLogDir: directoryGetter(BaseDirectory.AppLog),
    desktopDir: directoryGetter(BaseDirectory.Desktop),
    executableDir: directoryGetter(BaseDirectory.Executable),
    fontDir: directoryGetter(BaseDirectory.Font),
    homeDir: directoryGetter(BaseDirectory.Home),
    runtimeDir: directoryGetter(BaseDirectory.Runtime),
    templateDir: directoryGetter(BaseDirectory.Template),
  });

  // ---------------------------------------------------------------- image

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke('plugin:image|new',
                                    { rgba: toByteArray(rgba), width, height }));
    }

    static async fromBytes(bytes) {
      return new Image(await invoke('plugin:image|from_bytes', { bytes: toByteArray(bytes) }));
    }

    static async fromPath(path) {
      return new Image(await invoke('plugin:image|from_path', { path }));
    }

    async rgba() {
      return fromByteAnswer(await invoke('plugin:image|rgba', { rid: this.rid }));
    }

    async size() {
      const answer = (await invoke('plugin:image|size', { rid: this.rid })) || {};
      return { width: answer.width, height: answer.height };
    }
  }

  // An icon as commands take it: an image's rid, a path, or bytes; null for none.
  function imageArg(image) {
    if (image === undefined || image === null) return null;
    if (image instanceof Image) return image.rid;
    if (typeof image === 'string') return image;
    return toByteArray(image);
  }

  const image = Object.freeze({ Image });

  // ---------------------------------------------------------------- menu

  const ItemKind = Object.freeze({
    Menu: 'Menu', MenuItem: 'MenuItem', Check: 'Check', Icon: 'Icon',
    Predefined: 'Predefined', Submenu: 'Submenu',
  });

  class MenuItemBase extends Resource {
    #id;
    #kind;

    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }

    get id() {
      return this.#id;
    }

    get kind() {
      return this.#kind;
    }

    ref() {
      return { rid: this.rid, kind: this.#kind };
    }

    // Creates the native item. `action` is called with the item's id when it is chosen.
    static async create(kind, options, action) {
      const handler = typeof action === 'function' ? transformCallback(action) : null;
      try {
        return ridAndId(await invoke('plugin:menu|new', { kind, options, handler }));
      } catch (error) {
        if (handler !== null) unregisterCallback(handler);
        throw error;
      }
    }
  }

  function textMethods(Base) {
    return class extends Base {
      async text() {
        return invoke('plugin:menu|text', this.ref());
      }

      async setText(text) {
        return invoke('plugin:menu|set_text', { ...this.ref(), text });
      }
    };
  }

  function enabledMethods(Base) {
    return class extends Base {
      async isEnabled() {
        return invoke('plugin:menu|is_enabled', this.ref());
      }

      async setEnabled(enabled) {
        return invoke('plugin:menu|set_enabled', { ...this.ref(), enabled });
      }
    };
  }

  function itemOptions(options, extra) {
    const o = options || {};
    const result = { id: o.id, text: o.text, enabled: o.enabled };
    if (o.accelerator !== undefined) result.accelerator = o.accelerator;
    return Object.assign(result, extra);
  }

  class MenuItem extends enabledMethods(textMethods(MenuItemBase)) {
    static async new(options = {}) {
      const { rid, id } = await MenuItemBase.create(ItemKind.MenuItem, itemOptions(options),
                                                    options.action);
      return new MenuItem(rid, id, ItemKind.MenuItem);
    }

    async setAccelerator(accelerator) {
      return invoke('plugin:menu|set_accelerator', { ...this.ref(), accelerator });
    }
  }

  class CheckMenuItem extends enabledMethods(textMethods(MenuItemBase)) {
    static async new(options = {}) {
      const { rid, id } = await MenuItemBase.create(
          ItemKind.Check, itemOptions(options, { checked: options.checked }), options.action);
      return new CheckMenuItem(rid, id, ItemKind.Check);
    }

    async setAccelerator(accelerator) {
      return invoke('plugin:menu|set_accelerator', { ...this.ref(), accelerator });
    }

    async isChecked() {
      return invoke('plugin:menu|is_checked', this.ref());
    }

    async setChecked(checked) {
      return invoke('plugin:menu|set_checked', { ...this.ref(), checked });
    }
  }

  class IconMenuItem extends enabledMethods(textMethods(MenuItemBase)) {
    static async new(options = {}) {
      const { rid, id } = await MenuItemBase.create(
          ItemKind.Icon, itemOptions(options, { icon: imageArg(options.icon) }), options.action);
      return new IconMenuItem(rid, id, ItemKind.Icon);
    }

    async setAccelerator(accelerator) {
      return invoke('plugin:menu|set_accelerator', { ...this.ref(), accelerator });
    }

    async setIcon(icon) {
      return invoke('plugin:menu|set_icon', { ...this.ref(), icon: imageArg(icon) });
    }
  }

  // item: "Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize",
  // "Maximize", "Fullscreen", "Hide", "HideOthers", "ShowAll", "CloseWindow", "Quit",
  // "Services", or { About: {...} }.
  class PredefinedMenuItem extends textMethods(MenuItemBase) {
    static async new(options = {}) {
      const { rid, id } = await MenuItemBase.create(
          ItemKind.Predefined, { item: options.item, text: options.text });
      return new PredefinedMenuItem(rid, id, ItemKind.Predefined);
    }
  }

  // An item as native code describes it: { rid, id, kind } (or [rid, id, kind]).
  function itemFromAnswer(answer) {
    if (answer === undefined || answer === null) return null;
    const a = Array.isArray(answer) ? { rid: answer[0], id: answer[1], kind: answer[2] } : answer;
    switch (a.kind) {
      case ItemKind.Submenu: return new Submenu(a.rid, a.id, ItemKind.Submenu);
      case ItemKind.Predefined: return new PredefinedMenuItem(a.rid, a.id, ItemKind.Predefined);
      case ItemKind.Check: return new CheckMenuItem(a.rid, a.id, ItemKind.Check);
      case ItemKind.Icon: return new IconMenuItem(a.rid, a.id, ItemKind.Icon);
      case ItemKind.Menu: return new Menu(a.rid, a.id, ItemKind.Menu);
      default: return new MenuItem(a.rid, a.id, ItemKind.MenuItem);
    }
  }

  // Items may be given as created items or as their options; options are created first.
  async function itemRefs(items) {
    const list = items === undefined || items === null ? [] : Array.isArray(items) ? items : [items];
    const refs = [];
    for (const item of list) {
      if (item instanceof MenuItemBase) {
        refs.push(item.ref());
        continue;
      }
      const o = item || {};
      let created;
      if ('item' in o) created = await PredefinedMenuItem.new(o);
      else if ('items' in o) created = await Submenu.new(o);
      else if ('checked' in o) created = await CheckMenuItem.new(o);
      else if ('icon' in o) created = await IconMenuItem.new(o);
      else created = await MenuItem.new(o);
      refs.push(created.ref());
    }
    return refs;
  }

  function containerMethods(Base) {
    return class extends Base {
      async append(items) {
        return invoke('plugin:menu|append', { ...this.ref(), items: await itemRefs(items) });
      }

      async prepend(items) {
        return invoke('plugin:menu|prepend', { ...this.ref(), items: await itemRefs(items) });
      }

      async insert(items, position) {
        return invoke('plugin:menu|insert',
                      { ...this.ref(), items: await itemRefs(items), position });
      }

      async remove(item) {
        return invoke('plugin:menu|remove', { ...this.ref(), item: item.ref() });
      }

      async removeAt(position) {
        return itemFromAnswer(await invoke('plugin:menu|remove_at', { ...this.ref(), position }));
      }

      async items() {
        const answer = await invoke('plugin:menu|items', this.ref());
        return Array.isArray(answer) ? answer.map(itemFromAnswer) : [];
      }

      async get(id) {
        return itemFromAnswer(await invoke('plugin:menu|get', { ...this.ref(), id }));
      }

      // at: a LogicalPosition or PhysicalPosition; window: a Window or a label.
      async popup(at, window) {
        const label = window === undefined || window === null ? null
            : typeof window === 'string' ? window : window.label;
        return invoke('plugin:menu|popup',
                      { ...this.ref(), window: label, at: positionArg(at) });
      }
    };
  }

  class Menu extends containerMethods(MenuItemBase) {
    static async new(options = {}) {
      const items = await itemRefs(options.items);
      const { rid, id } = await MenuItemBase.create(ItemKind.Menu, { id: options.id, items },
                                                    options.action);
      return new Menu(rid, id, ItemKind.Menu);
    }

    static async default() {
      const { rid, id } = ridAndId(await invoke('plugin:menu|create_default'));
      return new Menu(rid, id, ItemKind.Menu);
    }

    async setAsAppMenu() {
      return itemFromAnswer(await invoke('plugin:menu|set_as_app_menu', { rid: this.rid }));
    }

    async setAsWindowMenu(window) {
      const label = window === undefined || window === null ? null
          : typeof window === 'string' ? window : window.label;
      return itemFromAnswer(await invoke('plugin:menu|set_as_window_menu',
                                         { rid: this.rid, window: label }));
    }
  }

  class Submenu extends containerMethods(enabledMethods(textMethods(MenuItemBase))) {
    static async new(options = {}) {
      const items = await itemRefs(options.items);
      const created = itemOptions(options, { items });
      if (options.icon !== undefined) created.icon = imageArg(options.icon);
      const { rid, id } = await MenuItemBase.create(ItemKind.Submenu, created, options.action);
      return new Submenu(rid, id, ItemKind.Submenu);
    }

    async setIcon(icon) {
      return invoke('plugin:menu|set_icon', { ...this.ref(), icon: imageArg(icon) });
    }

    async setAsWindowsMenuForNSApp() {
      return invoke('plugin:menu|set_as_windows_menu_for_nsapp', { rid: this.rid });
    }

    async setAsHelpMenuForNSApp() {
      return invoke('plugin:menu|set_as_help_menu_for_nsapp', { rid: this.rid });
    }
  }

  const menu = Object.freeze({
    Menu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem, Submenu, ItemKind,
  });

  // ---------------------------------------------------------------- tray

  class TrayIcon extends Resource {
    #id;

    constructor(rid, id) {
      super(rid);
      this.#id = id;
    }

    get id() {
      return this.#id;
    }

    static async new(options = {}) {
      const o = { ...options };
      const action = o.action;
      delete o.action;
      if ('icon' in o) o.icon = imageArg(o.icon);
      if ('menu' in o) o.menu = o.menu ? o.menu.ref() : null;
      const handler = typeof action === 'function' ? transformCallback(action) : null;
      try {
        const { rid, id } = ridAndId(await invoke('plugin:tray|new', { options: o, handler }));
        return new TrayIcon(rid, id);
      } catch (error) {
        if (handler !== null) unregisterCallback(handler);
        throw error;
      }
    }

    static async getById(id) {
      const rid = await invoke('plugin:tray|get_by_id', { id });
      return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
    }

    static async removeById(id) {
      return invoke('plugin:tray|remove_by_id', { id });
    }

    async setIcon(icon) {
      return invoke('plugin:tray|set_icon', { rid: this.rid, icon: imageArg(icon) });
    }

    async setMenu(menu) {
      return invoke('plugin:tray|set_menu', { rid: this.rid, menu: menu ? menu.ref() : null });
    }

    async setTooltip(tooltip) {
      return invoke('plugin:tray|set_tooltip', { rid: this.rid, tooltip });
    }

    async setTitle(title) {
      return invoke('plugin:tray|set_title', { rid: this.rid, title });
    }

    async setVisible(visible) {
      return invoke('plugin:tray|set_visible', { rid: this.rid, visible });
    }

    async setTempDirPath(path) {
      return invoke('plugin:tray|set_temp_dir_path', { rid: this.rid, path });
    }

    async setIconAsTemplate(asTemplate) {
      return invoke('plugin:tray|set_icon_as_template', { rid: this.rid, asTemplate });
    }

    async setIconWithAsTemplate(icon, asTemplate) {
      return invoke('plugin:tray|set_icon_with_as_template',
                    { rid: this.rid, icon: imageArg(icon), asTemplate });
    }

    async setShowMenuOnLeftClick(onLeft) {
      return invoke('plugin:tray|set_show_menu_on_left_click', { rid: this.rid, onLeft });
    }
  }

  const tray = Object.freeze({ TrayIcon });

  // ---------------------------------------------------------------- window

  const UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 });

  function metadata() {
    return bridge.metadata || {};
  }

  // listen/once/emit/emitTo scoped to one window or page view.
  function eventMethods(Base, kind) {
    return class extends Base {
      async listen(eventName, handler) {
        return listen(eventName, handler, { target: { kind, label: this.label } });
      }

      async once(eventName, handler) {
        return once(eventName, handler, { target: { kind, label: this.label } });
      }

      async emit(eventName, payload) {
        return emit(eventName, payload);
      }

      async emitTo(target, eventName, payload) {
        return emitTo(target, eventName, payload);
      }
    };
  }

  class WindowBase {
    constructor(label) {
      this.label = label;
    }

    #query(command) {
      return invoke(`plugin:window|${command}`, { label: this.label });
    }

    async scaleFactor() { return this.#query('scale_factor'); }
    async innerPosition() { return physicalPosition(await this.#query('inner_position')); }
    async outerPosition() { return physicalPosition(await this.#query('outer_position')); }
    async innerSize() { return physicalSize(await this.#query('inner_size')); }
    async outerSize() { return physicalSize(await this.#query('outer_size')); }
    async isFullscreen() { return this.#query('is_fullscreen'); }
    async isMinimized() { return this.#query('is_minimized'); }
    async isMaximized() { return this.#query('is_maximized'); }
    async isFocused() { return this.#query('is_focused'); }
    async isDecorated() { return this.#query('is_decorated'); }
    async isResizable() { return this.#query('is_resizable'); }
    async isMaximizable() { return this.#query('is_maximizable'); }
    async isMinimizable() { return this.#query('is_minimizable'); }
    async isClosable() { return this.#query('is_closable'); }
    async isVisible() { return this.#query('is_visible'); }
    async isEnabled() { return this.#query('is_enabled'); }
    async isAlwaysOnTop() { return this.#query('is_always_on_top'); }
    async title() { return this.#query('title'); }
    async theme() { return this.#query('theme'); }
    async activityName() { return this.#query('activity_name'); }
    async sceneIdentifier() { return this.#query('scene_identifier'); }

    async setTitle(title) {
      return invoke('plugin:window|set_title', { label: this.label, value: title });
    }

    async show() { return this.#query('show'); }
    async unminimize() { return this.#query('unminimize'); }
    async setFocus() { return this.#query('set_focus'); }
    // The shell's own maximize toggle (what a double click on a drag region does).
    async internalToggleMaximize() { return this.#query('internal_toggle_maximize'); }

    // type: UserAttentionType.Critical, UserAttentionType.Informational, or null to
    // withdraw the request.
    async requestUserAttention(type = null) {
      let value = null;
      if (type === UserAttentionType.Critical || type === UserAttentionType.Informational) {
        value = type;
      } else if (type !== null && type !== undefined) {
        throw new TypeError('requestUserAttention takes UserAttentionType.Critical, ' +
                            'UserAttentionType.Informational or null');
      }
      return invoke('plugin:window|request_user_attention', { label: this.label, value });
    }
  }

  class Window extends eventMethods(WindowBase, 'Window') {}

  function getCurrentWindow() {
    const current = metadata().currentWindow || {};
    return new Window(current.label);
  }

  async function getAllWindows() {
    const labels = await invoke('plugin:window|get_all_windows');
    return Array.isArray(labels) ? labels.map((label) => new Window(label)) : [];
  }

  function monitorFromAnswer(answer) {
    if (answer === undefined || answer === null) return null;
    const workArea = answer.workArea || {};
    return {
      name: answer.name === undefined ? null : answer.name,
      size: physicalSize(answer.size),
      position: physicalPosition(answer.position),
      workArea: { position: physicalPosition(workArea.position), size: physicalSize(workArea.size) },
      scaleFactor: answer.scaleFactor,
    };
  }

  const windowApi = Object.freeze({
    Window,
    UserAttentionType,
    getCurrentWindow,
    getAllWindows,
    currentMonitor: async () => monitorFromAnswer(
        await invoke('plugin:window|current_monitor', { label: getCurrentWindow().label })),
    primaryMonitor: async () => monitorFromAnswer(await invoke('plugin:window|primary_monitor')),
    availableMonitors: async () => {
      const answer = await invoke('plugin:window|available_monitors');
      return Array.isArray(answer) ? answer.map(monitorFromAnswer) : [];
    },
    monitorFromPoint: async (x, y) => monitorFromAnswer(
        await invoke('plugin:window|monitor_from_point', { x, y })),
    cursorPosition: async () => physicalPosition(await invoke('plugin:window|cursor_position')),
  });

  // ---------------------------------------------------------------- webview

  function webviewMethods(Base) {
    return class extends Base {
      async position() {
        return physicalPosition(await invoke('plugin:webview|webview_position',
                                             { label: this.label }));
      }

      async size() {
        return physicalSize(await invoke('plugin:webview|webview_size', { label: this.label }));
      }
    };
  }

  class Webview extends eventMethods(webviewMethods(class {
    constructor(window, label) {
      this.window = window;
      this.label = label;
    }
  }), 'Webview') {}

  function getCurrentWebview() {
    const current = metadata().currentWebview || {};
    return new Webview(new Window(current.windowLabel), current.label);
  }

  // Native code lists page views as { windowLabel, label }.
  async function webviewList() {
    const answer = await invoke('plugin:webview|get_all_webviews');
    return Array.isArray(answer) ? answer.filter((w) => w && typeof w === 'object') : [];
  }

  async function getAllWebviews() {
    return (await webviewList()).map((w) => new Webview(new Window(w.windowLabel), w.label));
  }

  const webview = Object.freeze({ Webview, getCurrentWebview, getAllWebviews });

  // A window with its one page view of the same label.
  class WebviewWindow extends eventMethods(webviewMethods(WindowBase), 'WebviewWindow') {
    get window() {
      return this;
    }
  }

  function getCurrentWebviewWindow() {
    const current = metadata().currentWebview || {};
    return new WebviewWindow(current.label);
  }

  async function getAllWebviewWindows() {
    return (await webviewList()).filter((w) => w.windowLabel === w.label)
        .map((w) => new WebviewWindow(w.label));
  }

  const webviewWindow = Object.freeze({
    WebviewWindow, getCurrentWebviewWindow, getAllWebviewWindows,
  });

  // ---------------------------------------------------------------- mocks

  // For tests of pages: mockIPC(handler) answers every command with handler(cmd, args,
  // options) (a value or a promise) instead of the shell; clearMocks() undoes it.
  let realInvoke = null;
  let realMetadata = null;

  function mockIPC(handler) {
    if (typeof handler !== 'function') throw new TypeError('mockIPC takes a function');
    if (realInvoke === null) realInvoke = bridge.invoke;
    bridge.invoke = async (cmd, args, options) => handler(cmd, args, options);
  }

  function mockWindows(current, ...others) {
    if (realMetadata === null) realMetadata = bridge.metadata;
    bridge.metadata = {
      windows: [current, ...others].map((label) => ({ label })),
      currentWindow: { label: current },
      currentWebview: { windowLabel: current, label: current },
    };
  }

  function clearMocks() {
    if (realInvoke !== null) {
      bridge.invoke = realInvoke;
      realInvoke = null;
    }
    if (realMetadata !== null) {
      bridge.metadata = realMetadata;
      realMetadata = null;
    }
  }

  const mocks = Object.freeze({ mockIPC, mockWindows, clearMocks });

  // ---------------------------------------------------------------- drag regions

  // A primary press on an element marked data-ostrel-drag-region moves the window; the
  // second press of a double click toggles its maximized state.
  document.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (e.button !== 0 || !(target instanceof Element)) return;
    if (!target.hasAttribute('data-ostrel-drag-region')) return;
    if (target.getAttribute('data-ostrel-drag-region') === 'false') return;
    e.preventDefault();
    const label = getCurrentWindow().label;
    const command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                   : 'plugin:window|start_dragging';
    invoke(command, { label }).catch(() => {});
  });

  // ---------------------------------------------------------------- the global

  const api = {};
  const members = {
    app, core, dpi, event, image, menu, mocks, path, tray, webview, webviewWindow,
    window: windowApi,
  };
  for (const [name, value] of Object.entries(members)) {
    Object.defineProperty(api, name, { value, enumerable: true, writable: false,
                                       configurable: false });
  }
  Object.defineProperty(window, '__OSTREL__', { value: api, enumerable: true, writable: false,
                                               configurable: false });
})();
