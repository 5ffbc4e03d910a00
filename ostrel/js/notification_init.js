// The notification plugin's page script: replaces the page's Notification with one that
// shows desktop notifications through the plugin. The program puts "true" or "false" in
// place of the marker below before it hands the script to the plugin.
(function () {
  'use strict';

  const bridge = typeof window === 'undefined' ? undefined : window.__OSTREL_INTERNALS__;
  if (!bridge || typeof bridge.invoke !== 'function') return;

  // On this platform the page's permission is settled from the value the script holds,
  // without asking the plugin, when the page loads.
  const windows = __TEMPLATE_windows__;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      try {
        Promise.resolve(bridge.invoke(cmd, args)).then(resolve, reject);
      } catch (error) {
        reject(error);
      }
    });
  }

  let permission = 'default';

  // The plugin's answer as a permission name; anything unknown counts as "denied".
  function permissionName(answer) {
    if (answer === true) return 'granted';
    if (typeof answer !== 'string') return 'denied';
    switch (answer.toLowerCase()) {
      case 'granted': return 'granted';
      case 'default':
      case 'prompt':
      case 'prompt-with-rationale':
      case 'promptwithrationale': return 'default';
      default: return 'denied';
    }
  }

  // granted: true, false, or null when the plugin cannot tell yet.
  function settle(granted) {
    permission = granted === null || granted === undefined ? 'default'
        : granted === true ? 'granted' : 'denied';
  }

  const handlerNames = ['onclick', 'onshow', 'onerror', 'onclose'];

  class Notification extends EventTarget {
    #options;
    #handlers = { onclick: null, onshow: null, onerror: null, onclose: null };

    constructor(title, options = {}) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
      }
      const o = options === null || options === undefined ? {} : options;
      this.#options = {
        title: String(title),
        body: o.body === undefined ? '' : String(o.body),
        icon: o.icon === undefined ? '' : String(o.icon),
        tag: o.tag === undefined ? '' : String(o.tag),
        lang: o.lang === undefined ? '' : String(o.lang),
        dir: o.dir === undefined ? 'auto' : String(o.dir),
        silent: o.silent === undefined ? null : Boolean(o.silent),
        requireInteraction: Boolean(o.requireInteraction),
        data: o.data === undefined ? null : o.data,
      };
      for (const name of handlerNames) {
        this.addEventListener(name.slice(2), (e) => {
          const handler = this.#handlers[name];
          if (typeof handler === 'function') handler.call(this, e);
        });
      }

      const shown = { title: this.#options.title, body: this.#options.body };
      if (this.#options.icon !== '') shown.icon = this.#options.icon;
      if (this.#options.silent !== null) shown.silent = this.#options.silent;
      invoke('plugin:notification|notify', { options: shown }).then(
          () => this.dispatchEvent(new Event('show')),
          () => this.dispatchEvent(new Event('error')));
    }

    static get permission() {
      return permission;
    }

    static get maxActions() {
      return 0;
    }

    // Asks the plugin; its answer becomes the page's permission. A refused request
    // counts as "denied".
    static requestPermission(deprecatedCallback) {
      return invoke('plugin:notification|request_permission').then(
          (answer) => permissionName(answer),
          () => 'denied').then((name) => {
        permission = name;
        if (typeof deprecatedCallback === 'function') deprecatedCallback(name);
        return name;
      });
    }

    get title() { return this.#options.title; }
    get body() { return this.#options.body; }
    get icon() { return this.#options.icon; }
    get tag() { return this.#options.tag; }
    get lang() { return this.#options.lang; }
    get dir() { return this.#options.dir; }
    get silent() { return this.#options.silent; }
    get requireInteraction() { return this.#options.requireInteraction; }
    get data() { return this.#options.data; }

    get onclick() { return this.#handlers.onclick; }
    set onclick(h) { this.#handlers.onclick = typeof h === 'function' ? h : null; }
    get onshow() { return this.#handlers.onshow; }
    set onshow(h) { this.#handlers.onshow = typeof h === 'function' ? h : null; }
    get onerror() { return this.#handlers.onerror; }
    set onerror(h) { this.#handlers.onerror = typeof h === 'function' ? h : null; }
    get onclose() { return this.#handlers.onclose; }
    set onclose(h) { this.#handlers.onclose = typeof h === 'function' ? h : null; }

    // Desktop notifications stay until the notification server removes them.
    close() {}
  }

  Object.defineProperty(window, 'Notification', { value: Notification, writable: true,
                                                  enumerable: false, configurable: true });

  if (windows) {
    settle(permission === 'granted');
  } else {
    invoke('plugin:notification|is_permission_granted').then(
        (granted) => {
          // A page that asked in the meantime keeps the answer it got.
          if (permission === 'default') settle(granted === null ? null : granted === true);
        },
        () => {});
  }
})();
