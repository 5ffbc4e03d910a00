// The opener plugin's page script: a link that would open a new browser tab or window
// (target _blank, or a Ctrl or Shift click) is handed to the opener plugin instead, for
// http, https, mailto and tel addresses. Every other click is left to the page.
(function () {
  'use strict';

  const bridge = typeof window === 'undefined' ? undefined : window.__OSTREL_INTERNALS__;
  if (!bridge || typeof bridge.invoke !== 'function') return;

  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);

  function linkOf(e) {
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
    for (const node of path) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        return node.hasAttribute('href') ? node : null;
      }
    }
    return null;
  }

  function targetOf(link) {
    if (link.hasAttribute('target')) return link.getAttribute('target');
    const base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  }

  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = linkOf(e);
    if (!link) return;
    const newTab = targetOf(link).trim().toLowerCase() === '_blank';
    if (!newTab && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (error) {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    try {
      Promise.resolve(bridge.invoke('plugin:opener|open_url', { url: url.href }))
          .catch(() => {});
    } catch (error) {
      // The shell may refuse the call; the click stays cancelled either way.
    }
  });
})();
