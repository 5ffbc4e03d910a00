// The script bridge: window.__OSTREL_INTERNALS__, through which the page scripts call the
// shell's commands and native code delivers events. Added to the top frame of every page at
// document start; the shell writes the invoke key and the labels in place of the three
// placeholders below as JSON string literals.
//
// A call is a fetch to ipc://localhost/<command>: POST, the arguments as a JSON body or as raw
// bytes, the invoke key in the Ostrel-Invoke-Key header. 200 with a JSON body resolves the
// call with that value, another status with a JSON body rejects it with that value, and an
// answer marked "Ostrel-Call: dropped" leaves the call unsettled for good. Answers are parsed
// as JSON data only; nothing in them is ever run as script.
(function () {
  'use strict';

  if (Object.prototype.hasOwnProperty.call(window, '__OSTREL_INTERNALS__')) return;

  const invokeKey = __OSTREL_INVOKE_KEY__;
  const windowLabel = __OSTREL_WINDOW_LABEL__;
  const webviewLabel = __OSTREL_WEBVIEW_LABEL__;

  // Taken now, before any page script runs, so pages replacing them change nothing here.
  const nativeFetch = window.fetch.bind(window);
  const NativeHeaders = window.Headers;
  const parseJson = JSON.parse;
  const stringifyJson = JSON.stringify;
  const encodeName = encodeURIComponent;
  const randomValues = window.crypto.getRandomValues.bind(window.crypto);

  const BRIDGE = 'ipc://localhost/';
  const KEY_HEADER = 'Ostrel-Invoke-Key';
  const CALL_HEADER = 'Ostrel-Call';

  // Raw bytes for an ArrayBuffer and for typed arrays and DataViews; null for anything else,
  // which goes as JSON (a plain array of numbers included).
  function rawBytes(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    }
    return null;
  }

  function invoke(cmd, args = {}, options = {}) {
    return new Promise((resolve, reject) => {
      if (typeof cmd !== 'string' || cmd.length === 0) {
        reject(new TypeError('the command name must be a non-empty string'));
        return;
      }
      let body;
      let headers;
      try {
        headers = new NativeHeaders((options && options.headers) || {});
        const bytes = rawBytes(args);
        if (bytes !== null) {
          body = bytes;
          headers.set('Content-Type', 'application/octet-stream');
        } else {
          body = stringifyJson(args === undefined ? {} : args);
          headers.set('Content-Type', 'application/json');
        }
        headers.set(KEY_HEADER, invokeKey);
      } catch (error) {
        reject(error);
        return;
      }
      nativeFetch(BRIDGE + encodeName(cmd), {
        method: 'POST',
        body,
        headers,
        cache: 'no-store',
        credentials: 'omit',
      })
        .then((response) => {
          if (response.headers.get(CALL_HEADER) === 'dropped') return undefined;  // never settles
          return response.text().then((text) => {
            let value = null;
            if (text.length > 0) {
              try {
                value = parseJson(text);
              } catch (error) {
                reject('the answer to ' + cmd + ' is not valid JSON');
                return;
              }
            }
            if (response.status === 200) resolve(value);
            else reject(value);
          });
        })
        .catch((error) => reject('the call to ' + cmd + ' failed: ' + (error && error.message)));
    });
  }

  // Functions that native code calls by number, through runCallback.
  const callbacks = new Map();

  function transformCallback(callback, once = false) {
    if (typeof callback !== 'function') throw new TypeError('the callback must be a function');
    const slot = new Uint32Array(1);
    let id;
    do {
      randomValues(slot);
      id = slot[0];
    } while (id === 0 || callbacks.has(id));
    callbacks.set(id, { callback, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(payload);
  }

  // One emission to the event listeners of this page: `listeners` holds [callback id,
  // listener id] pairs, in the order they are called, and `emission` the JSON text of
  // {event, payload}. Each listener gets its own {event, id, payload} object; the payload
  // is parsed once and shared by all of them. A listener that throws keeps none of the
  // later ones from theirs: the first error is thrown again after the last listener.
  function runEventCallbacks(listeners, emission) {
    const { event, payload } = parseJson(emission);
    let failed = false;
    let firstError;
    for (let i = 0; i < listeners.length; i += 1) {
      try {
        runCallback(listeners[i][0], { event, id: listeners[i][1], payload });
      } catch (error) {
        if (!failed) firstError = error;
        failed = true;
      }
    }
    if (failed) throw firstError;
  }

  const metadata = Object.freeze({
    currentWindow: Object.freeze({ label: windowLabel }),
    currentWebview: Object.freeze({ windowLabel, label: webviewLabel }),
  });

  // invoke and metadata stay replaceable (page-test mocks swap them); the key does not.
  const internals = {
    invoke, transformCallback, unregisterCallback, runCallback, runEventCallbacks, metadata,
  };
  Object.defineProperty(internals, 'invokeKey', { value: invokeKey, enumerable: true });
  Object.defineProperty(window, '__OSTREL_INTERNALS__', {
    value: internals,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
