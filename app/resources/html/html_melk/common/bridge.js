// The pages' side of the application's WebSocket bridge: one JSON envelope per text frame
// ({"ApiName", "SessionId", "Data", "Result"}). Replies are matched to requests by their
// SessionId alone (one reply name serves two requests, and some requests get no reply at
// all, so every request has a time-out). Events ("rep…", SessionId "0") go to listeners.
// "reqInitialize" is always the first request of a connection; requests made before it has
// been answered wait for it. A lost connection is retried for as long as the page lives.

export const State = Object.freeze({
  CONNECTING: 'connecting',
  OPEN: 'open',
  DISCONNECTED: 'disconnected',
  UNCONFIGURED: 'unconfigured', // the page's address names no usable port and token
});

export class BridgeError extends Error {
  // kind: 'timeout' (no reply in time), 'disconnected' (the connection went first),
  // 'closed' (the bridge was shut by the page).
  constructor(kind, api) {
    super(`${api}: ${kind}`);
    this.name = 'BridgeError';
    this.kind = kind;
    this.api = api;
  }
}

// The port and token of the page's own address ("?port=P&token=T"); null when either is
// missing or malformed. The token is only ever sent to the bridge itself.
export function connectionParams(search) {
  const params = new URLSearchParams(search || '');
  const portText = params.get('port');
  const token = params.get('token');
  if (!portText || !/^[0-9]{1,5}$/.test(portText)) return null;
  const port = Number(portText);
  if (port < 1 || port > 65535) return null;
  if (!token || !/^[A-Za-z0-9_-]{1,256}$/.test(token)) return null;
  return { port, token };
}

const DEFAULTS = {
  requestTimeoutMs: 10000,
  initializeTimeoutMs: 5000,
  retryDelaysMs: [500, 1000, 2000, 4000, 5000],
};

export class Bridge {
  // options: { port, token } from connectionParams (or null), and for tests WebSocket,
  // setTimeout, clearTimeout and the delays above.
  constructor(params, options = {}) {
    this.params = params;
    this.WebSocket = options.WebSocket || globalThis.WebSocket;
    this.setTimeout = options.setTimeout || globalThis.setTimeout.bind(globalThis);
    this.clearTimeout = options.clearTimeout || globalThis.clearTimeout.bind(globalThis);
    this.requestTimeoutMs = options.requestTimeoutMs ?? DEFAULTS.requestTimeoutMs;
    this.initializeTimeoutMs = options.initializeTimeoutMs ?? DEFAULTS.initializeTimeoutMs;
    this.retryDelaysMs = options.retryDelaysMs || DEFAULTS.retryDelaysMs;

    this.state = params ? State.CONNECTING : State.UNCONFIGURED;
    this.initializeData = null; // Data of the last "resInitialize"
    this.stats = { ignoredMessages: 0, connections: 0 };
    this.socket = null;
    this.nextSessionId = 1;
    this.pending = new Map(); // SessionId -> { api, resolve, reject, timer, sent, frame }
    this.queue = []; // SessionIds of requests waiting for the connection to open
    this.eventListeners = new Map(); // event name -> Set of functions
    this.stateListeners = new Set();
    this.attempt = 0;
    this.retryTimer = null;
    this.closed = false;
  }

  start() {
    if (this.params && !this.closed && !this.socket && this.retryTimer === null) this.connect();
    return this;
  }

  // Ends the bridge for good: no more retries, every waiting request fails.
  close() {
    this.closed = true;
    if (this.retryTimer !== null) this.clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.failPending((p) => true, 'closed');
    if (this.socket) {
      const s = this.socket;
      this.socket = null;
      this.detach(s);
      try {
        s.close(1000);
      } catch {
        // already closing
      }
    }
    this.setState(State.DISCONNECTED);
  }

  // Sends a request; resolves to { ok, data, name } ("Result" "success", "Data", "ApiName")
  // or rejects with a BridgeError. timeoutMs overrides the default for this request.
  request(api, data, { timeoutMs } = {}) {
    return new Promise((resolve, reject) => {
      if (this.closed || this.state === State.UNCONFIGURED) {
        reject(new BridgeError(this.closed ? 'closed' : 'disconnected', api));
        return;
      }
      const id = this.nextSessionId;
      this.nextSessionId += 1;
      const envelope = { ApiName: api, SessionId: id };
      if (data !== undefined) envelope.Data = data;
      const entry = { api, resolve, reject, timer: null, sent: false, frame: JSON.stringify(envelope) };
      entry.timer = this.setTimeout(() => {
        if (!this.pending.has(id)) return;
        this.pending.delete(id);
        this.queue = this.queue.filter((q) => q !== id);
        reject(new BridgeError('timeout', api));
      }, timeoutMs ?? this.requestTimeoutMs);
      this.pending.set(id, entry);
      if (this.state === State.OPEN) {
        this.transmit(id, entry);
      } else {
        this.queue.push(id);
      }
    });
  }

  // Sends a message that gets no reply ("rptLog"); dropped while not connected.
  send(api, data) {
    if (this.state !== State.OPEN || !this.socket) return false;
    try {
      this.socket.send(JSON.stringify({ ApiName: api, SessionId: 0, Data: data }));
      return true;
    } catch {
      return false;
    }
  }

  // Listens to one event ("repProgramStandby", …); returns the function that stops it.
  on(event, fn) {
    if (!this.eventListeners.has(event)) this.eventListeners.set(event, new Set());
    this.eventListeners.get(event).add(fn);
    return () => this.eventListeners.get(event)?.delete(fn);
  }

  // Listens to state changes: fn(state, previous).
  onState(fn) {
    this.stateListeners.add(fn);
    return () => this.stateListeners.delete(fn);
  }

  // ---- internals

  setState(state) {
    const previous = this.state;
    if (previous === state) return;
    this.state = state;
    for (const fn of [...this.stateListeners]) {
      try {
        fn(state, previous);
      } catch (e) {
        this.reportError(e);
      }
    }
  }

  connect() {
    this.retryTimer = null;
    if (this.closed) return;
    let socket;
    try {
      const url = `ws://127.0.0.1:${this.params.port}/?token=${encodeURIComponent(this.params.token)}`;
      socket = new this.WebSocket(url);
    } catch {
      this.lost();
      return;
    }
    this.socket = socket;
    socket.onopen = () => this.opened(socket);
    socket.onmessage = (event) => this.received(socket, event.data);
    socket.onclose = () => {
      if (this.socket === socket) this.lost();
    };
    socket.onerror = () => {}; // a close follows
  }

  detach(socket) {
    socket.onopen = null;
    socket.onmessage = null;
    socket.onclose = null;
    socket.onerror = null;
  }

  opened(socket) {
    if (this.socket !== socket) return;
    this.stats.connections += 1;
    // "reqInitialize" goes first, ahead of every queued request.
    const id = this.nextSessionId;
    this.nextSessionId += 1;
    const entry = {
      api: 'reqInitialize',
      sent: false,
      frame: JSON.stringify({ ApiName: 'reqInitialize', SessionId: id }),
      resolve: (reply) => {
        this.initializeData = reply.data ?? null;
        this.ready(socket);
      },
      reject: () => {},
      timer: null,
    };
    entry.timer = this.setTimeout(() => {
      if (!this.pending.has(id)) return;
      this.pending.delete(id);
      // A bridge that does not answer is not working: start over.
      if (this.socket === socket) {
        this.socket = null;
        this.detach(socket);
        try {
          socket.close(4000);
        } catch {
          // ignore
        }
        this.lost();
      }
    }, this.initializeTimeoutMs);
    this.pending.set(id, entry);
    this.transmit(id, entry);
  }

  ready(socket) {
    if (this.socket !== socket) return;
    this.attempt = 0;
    this.setState(State.OPEN);
    const queued = this.queue;
    this.queue = [];
    for (const id of queued) {
      const entry = this.pending.get(id);
      if (entry) this.transmit(id, entry);
    }
  }

  transmit(id, entry) {
    try {
      this.socket.send(entry.frame);
      entry.sent = true;
    } catch {
      // The close that follows fails it.
      entry.sent = true;
    }
  }

  received(socket, text) {
    if (this.socket !== socket) return;
    let message;
    try {
      message = typeof text === 'string' ? JSON.parse(text) : null;
    } catch {
      message = null;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) {
      this.stats.ignoredMessages += 1;
      return;
    }
    const { ApiName: name, SessionId: sessionId } = message;
    if (typeof name === 'string' && name.startsWith('rep')) {
      this.dispatchEvent(name, message.Data);
      return;
    }
    const entry = typeof sessionId === 'number' ? this.pending.get(sessionId) : undefined;
    if (!entry || !entry.sent) {
      this.stats.ignoredMessages += 1;
      return;
    }
    this.pending.delete(sessionId);
    this.clearTimeout(entry.timer);
    entry.resolve({ ok: message.Result === 'success', data: message.Data, name });
  }

  dispatchEvent(name, data) {
    const listeners = this.eventListeners.get(name);
    if (!listeners) return;
    for (const fn of [...listeners]) {
      try {
        fn(data);
      } catch (e) {
        this.reportError(e);
      }
    }
  }

  // Requests already sent fail; those still queued wait for the next connection.
  failPending(which, kind) {
    for (const [id, entry] of [...this.pending]) {
      if (!which(entry)) continue;
      this.pending.delete(id);
      this.clearTimeout(entry.timer);
      entry.reject(new BridgeError(kind, entry.api));
    }
    if (kind === 'closed') this.queue = [];
  }

  lost() {
    if (this.socket) {
      this.detach(this.socket);
      this.socket = null;
    }
    this.failPending((entry) => entry.sent, 'disconnected');
    if (this.closed) return;
    this.setState(State.DISCONNECTED);
    const delays = this.retryDelaysMs;
    const delay = delays[Math.min(this.attempt, delays.length - 1)];
    this.attempt += 1;
    this.retryTimer = this.setTimeout(() => this.connect(), delay);
  }

  reportError(error) {
    this.send('rptLog', {
      level: 'error',
      message: String(error && error.stack ? error.stack : error),
    });
  }
}

// Sends the page's uncaught errors and unhandled rejections to the application's log.
export function reportUncaughtErrors(bridge, target = globalThis) {
  target.addEventListener('error', (event) => {
    bridge.send('rptLog', {
      level: 'error',
      page: target.location ? target.location.pathname : '',
      message: String(event.message || event.error || 'error'),
      source: event.filename ? String(event.filename).replace(/\?.*$/, '') : '',
      line: event.lineno || 0,
    });
  });
  target.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    bridge.send('rptLog', {
      level: 'error',
      page: target.location ? target.location.pathname : '',
      message: `unhandled rejection: ${String(reason && reason.stack ? reason.stack : reason)}`,
    });
  });
}
