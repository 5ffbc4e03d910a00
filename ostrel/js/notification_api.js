// The notification plugin's page API: adds window.__OSTREL__.notification. Does nothing
// when the shell's page API is not there.
(function () {
  'use strict';

  const api = typeof window === 'undefined' ? undefined : window.__OSTREL__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') return;
  if (Object.prototype.hasOwnProperty.call(api, 'notification')) return;

  const { invoke, Channel } = api.core;

  const ScheduleEvery = Object.freeze({
    Year: 'year', Month: 'month', TwoWeeks: 'twoWeeks', Week: 'week', Day: 'day',
    Hour: 'hour', Minute: 'minute', Second: 'second',
  });

  const Importance = Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 });

  const Visibility = Object.freeze({ Secret: -1, Private: 0, Public: 1 });

  const ActionType = Object.freeze({ Button: 'button', Input: 'input' });

  // The plugin's permission answer as the page's permission names: "granted", "denied" or
  // "default" (still to be asked). Anything unknown counts as "denied".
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

  async function isPermissionGranted() {
    return (await invoke('plugin:notification|is_permission_granted')) === true;
  }

  async function requestPermission() {
    return permissionName(await invoke('plugin:notification|request_permission'));
  }

  // options: a title text, or { title, body, icon, ... } as the plugin takes it.
  function sendNotification(options) {
    const o = typeof options === 'string' ? { title: options } : { ...(options || {}) };
    return invoke('plugin:notification|notify', { options: o });
  }

  async function registerActionTypes(types) {
    return invoke('plugin:notification|register_action_types', { types });
  }

  async function pending() {
    return invoke('plugin:notification|get_pending');
  }

  // notifications: the ids of pending notifications.
  async function cancel(notifications) {
    return invoke('plugin:notification|cancel', { notifications });
  }

  // No list: every pending notification.
  async function cancelAll() {
    return invoke('plugin:notification|cancel', { notifications: null });
  }

  async function active() {
    return invoke('plugin:notification|get_active');
  }

  // notifications: [{ id, tag? }] of shown notifications.
  async function removeActive(notifications) {
    return invoke('plugin:notification|remove_active', { notifications });
  }

  async function createChannel(channel) {
    return invoke('plugin:notification|create_channel', { channel });
  }

  async function removeChannel(id) {
    return invoke('plugin:notification|delete_channel', { id });
  }

  async function channels() {
    return invoke('plugin:notification|list_channels');
  }

  // The plugin sends each event of the named kind to the channel; unregister() stops
  // delivering them to the page.
  async function addListener(event, handler) {
    const channel = new Channel(handler);
    try {
      await invoke('plugin:notification|register_listener', { event, handler: channel.id });
    } catch (error) {
      channel.close();
      throw error;
    }
    return {
      unregister: async () => {
        channel.close();
      },
    };
  }

  function onNotificationReceived(handler) {
    return addListener('notification', handler);
  }

  function onAction(handler) {
    return addListener('actionPerformed', handler);
  }

  const notification = Object.freeze({
    ScheduleEvery, Importance, Visibility, ActionType,
    isPermissionGranted, requestPermission, sendNotification, registerActionTypes,
    pending, cancel, cancelAll, active, removeActive,
    createChannel, removeChannel, channels,
    onNotificationReceived, onAction,
  });

  Object.defineProperty(api, 'notification', { value: notification, enumerable: true,
                                               writable: false, configurable: false });
})();
