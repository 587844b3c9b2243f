// What every page of the bridge does first: picks the language and fills the texts, opens
// the bridge with the port and token of its own address, sends its uncaught errors to the
// application's log and shows the state of the connection.

import { Bridge, BridgeError, State, connectionParams, reportUncaughtErrors } from './bridge.js';
import { applyTexts, chooseLanguage, language, setLanguage, t } from './i18n.js';
import { h } from './ui.js';

export { State };

export class Page {
  constructor() {
    const lang = setLanguage(chooseLanguage(navigator.languages || [navigator.language]));
    document.documentElement.lang = lang;
    applyTexts(document);
    this.lang = lang;
    this.bridge = new Bridge(connectionParams(location.search));
    reportUncaughtErrors(this.bridge, window);
    this.openHandlers = [];
    this.clockOffset = 0; // receiver time minus this machine's time, in seconds
    this.indicator = this.makeIndicator();
    this.bridge.onState((state) => this.stateChanged(state));
    this.showState(this.bridge.state);
  }

  // Starts the connection; fn runs after every (re)connection, to load the page's data.
  start(onOpen) {
    if (onOpen) this.openHandlers.push(onOpen);
    this.bridge.start();
    return this;
  }

  // A request that never rejects: the reply ({ ok, data, name }), or null when none came
  // (time-out, lost connection).
  async call(api, data, options) {
    try {
      return await this.bridge.request(api, data, options);
    } catch (e) {
      if (!(e instanceof BridgeError)) throw e;
      return null;
    }
  }

  on(event, fn) {
    return this.bridge.on(event, fn);
  }

  // The receiver's "now" in seconds since 1970.
  now() {
    return Date.now() / 1000 + this.clockOffset;
  }

  async syncClock() {
    const reply = await this.call('reqCurrentState');
    if (reply && reply.ok && reply.data && Number.isFinite(reply.data.receiverTime)) {
      this.clockOffset = reply.data.receiverTime - Date.now() / 1000;
    }
    return reply;
  }

  makeIndicator() {
    const el = h('div', {
      id: 'connection',
      class: 'connection',
      attrs: { role: 'status', 'aria-live': 'polite' },
    });
    document.body.prepend(el);
    return el;
  }

  showState(state) {
    document.body.dataset.connection = state;
    const texts = {
      [State.CONNECTING]: t('conn.connecting'),
      [State.OPEN]: '',
      [State.DISCONNECTED]: t('conn.disconnected'),
      [State.UNCONFIGURED]: t('conn.unconfigured'),
    };
    this.indicator.textContent = texts[state] || '';
    this.indicator.hidden = state === State.OPEN;
  }

  stateChanged(state) {
    this.showState(state);
    if (state !== State.OPEN) return;
    for (const fn of this.openHandlers) {
      Promise.resolve()
        .then(() => fn())
        .catch((e) => this.bridge.reportError(e));
    }
  }
}

export { language, t };
