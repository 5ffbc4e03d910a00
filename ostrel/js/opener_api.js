// The opener plugin's page API: adds window.__OSTREL__.opener. Does nothing when the
// shell's page API is not there.
(function () {
  'use strict';

  const api = typeof window === 'undefined' ? undefined : window.__OSTREL__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') return;
  if (Object.prototype.hasOwnProperty.call(api, 'opener')) return;

  const { invoke } = api.core;

  // openWith: the program to open it with; absent for the desktop's default.
  const withProgram = (args, openWith) => (openWith === undefined ? args : { ...args, with: openWith });

  const opener = Object.freeze({
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', withProgram({ url }, openWith)),
    openPath: (path, openWith) => invoke('plugin:opener|open_path', withProgram({ path }, openWith)),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });

  Object.defineProperty(api, 'opener', { value: opener, enumerable: true, writable: false,
                                         configurable: false });
})();
