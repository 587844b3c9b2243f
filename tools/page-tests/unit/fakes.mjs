// A clock whose timers run only when the test moves it, and a WebSocket the test drives.

export class FakeClock {
  constructor() {
    this.now = 0;
    this.timers = new Map();
    this.nextId = 1;
    this.setTimeout = (fn, ms) => {
      const id = this.nextId++;
      this.timers.set(id, { at: this.now + Math.max(0, ms), fn });
      return id;
    };
    this.clearTimeout = (id) => this.timers.delete(id);
  }

  // Runs every timer due up to now + ms, in time order.
  advance(ms) {
    const end = this.now + ms;
    for (;;) {
      let next = null;
      for (const [id, t] of this.timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
      if (!next) break;
      this.timers.delete(next[0]);
      this.now = next[1].at;
      next[1].fn();
    }
    this.now = end;
  }
}

export class FakeSocket {
  static instances = [];

  constructor(url) {
    this.url = url;
    this.sent = [];
    this.closed = false;
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    FakeSocket.instances.push(this);
  }

  static reset() {
    FakeSocket.instances = [];
  }

  static last() {
    return FakeSocket.instances[FakeSocket.instances.length - 1];
  }

  send(text) {
    if (this.closed) throw new Error('closed');
    this.sent.push(JSON.parse(text));
  }

  close() {
    this.closed = true;
  }

  // The test's side.
  open() {
    this.onopen && this.onopen();
  }

  deliver(value) {
    this.onmessage && this.onmessage({ data: typeof value === 'string' ? value : JSON.stringify(value) });
  }

  drop() {
    this.closed = true;
    this.onerror && this.onerror({});
    this.onclose && this.onclose({ code: 1006 });
  }

  reply(request, name, data, result = 'success') {
    this.deliver({ ApiName: name, SessionId: request.SessionId, Data: data, Result: result });
  }

  // Opens and answers "reqInitialize".
  ready() {
    this.open();
    const init = this.sent.find((m) => m.ApiName === 'reqInitialize');
    this.reply(init, 'resInitialize', { notSupportedItem: [2] });
  }
}

// Lets queued promise callbacks run.
export const settle = () => new Promise((r) => setImmediate(r));
