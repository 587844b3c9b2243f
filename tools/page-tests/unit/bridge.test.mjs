// The pages' bridge client on a socket the test drives.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bridge, BridgeError, State, connectionParams, reportUncaughtErrors } from '../../../app/resources/html/html_melk/common/bridge.js';
import { FakeClock, FakeSocket, settle } from './fakes.mjs';

function make(options = {}) {
  FakeSocket.reset();
  const clock = new FakeClock();
  const bridge = new Bridge({ port: 51000, token: 'abc123' }, {
    WebSocket: FakeSocket,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    requestTimeoutMs: 1000,
    initializeTimeoutMs: 500,
    ...options,
  });
  const states = [];
  bridge.onState((s) => states.push(s));
  return { bridge, clock, states };
}

// The outcome of a promise without letting it go unhandled: { value } or { error }.
function outcome(promise) {
  const box = {};
  promise.then((value) => { box.value = value; }, (error) => { box.error = error; });
  return box;
}

test('connection details come from the page address only when both are well formed', () => {
  const cases = [
    ['?port=51000&token=0f3a9c', { port: 51000, token: '0f3a9c' }],
    ['?token=ab&port=1', { port: 1, token: 'ab' }],
    ['?port=65535&token=A-b_9&x=1', { port: 65535, token: 'A-b_9' }],
    ['', null],
    ['?port=51000', null],
    ['?token=abc', null],
    ['?port=0&token=abc', null],
    ['?port=65536&token=abc', null],
    ['?port=80a&token=abc', null],
    ['?port=-1&token=abc', null],
    ['?port=51000&token=', null],
    ['?port=51000&token=a%20b', null],
    ['?port=51000&token=a/../b', null],
  ];
  for (const [search, expected] of cases) assert.deepEqual(connectionParams(search), expected, search);
});

test('reqInitialize goes first; requests made before it is answered wait for it, in order', async () => {
  const { bridge, states } = make();
  bridge.start();
  const s = FakeSocket.last();
  assert.equal(s.url, 'ws://127.0.0.1:51000/?token=abc123');
  const a = outcome(bridge.request('reqGetContentList'));
  const b = outcome(bridge.request('reqServiceList', { broadcastType: 1 }));
  s.open();
  assert.deepEqual(s.sent.map((m) => m.ApiName), ['reqInitialize']);
  assert.equal(bridge.state, State.CONNECTING);
  s.reply(s.sent[0], 'resInitialize', { notSupportedItem: [2, 3] });
  assert.deepEqual(s.sent.map((m) => m.ApiName), ['reqInitialize', 'reqGetContentList', 'reqServiceList']);
  assert.deepEqual(s.sent[2].Data, { broadcastType: 1 });
  assert.deepEqual(bridge.initializeData, { notSupportedItem: [2, 3] });
  assert.deepEqual(states, [State.OPEN]);
  s.reply(s.sent[1], 'resGetContentList', []);
  s.reply(s.sent[2], 'resServiceList', { broadcastType: 1 }, 'failure');
  await settle();
  assert.deepEqual(a.value, { ok: true, data: [], name: 'resGetContentList' });
  assert.deepEqual(b.value, { ok: false, data: { broadcastType: 1 }, name: 'resServiceList' });
});

test('replies are matched by SessionId alone, whatever their order and name', async () => {
  const { bridge } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.ready();
  const start = outcome(bridge.request('reqStartChannelScan', { broadcastType: 1 }));
  const stop = outcome(bridge.request('reqStopChannelScan'));
  const list = outcome(bridge.request('reqGetContentList'));
  const [mStart, mStop, mList] = s.sent.slice(1);
  assert.equal(new Set([mStart.SessionId, mStop.SessionId, mList.SessionId]).size, 3);
  // Both scan requests answer under one name; the list's reply comes first.
  s.reply(mList, 'resGetContentList', [{ objectId: 1 }]);
  s.reply(mStop, 'resStartChannelScan', 'stop');
  s.reply(mStart, 'resStartChannelScan', 'start', 'failure');
  await settle();
  assert.deepEqual(start.value, { ok: false, data: 'start', name: 'resStartChannelScan' });
  assert.deepEqual(stop.value, { ok: true, data: 'stop', name: 'resStartChannelScan' });
  assert.deepEqual(list.value.data, [{ objectId: 1 }]);
});

test('a request without a reply times out; a reply after that is ignored', async () => {
  const { bridge, clock } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.ready();
  const quiet = outcome(bridge.request('reqGetProgramList', { dateSegment: 3, broadcastType: 1 }));
  const custom = outcome(bridge.request('reqServiceListWithPreviewPoint', { broadcastType: 1 }, { timeoutMs: 3000 }));
  clock.advance(999);
  await settle();
  assert.deepEqual(quiet, {});
  clock.advance(1);
  await settle();
  assert.ok(quiet.error instanceof BridgeError);
  assert.equal(quiet.error.kind, 'timeout');
  assert.equal(quiet.error.api, 'reqGetProgramList');
  assert.deepEqual(custom, {});
  const ignoredBefore = bridge.stats.ignoredMessages;
  s.reply(s.sent[1], 'resGetProgramList', []);
  assert.equal(bridge.stats.ignoredMessages, ignoredBefore + 1);
  clock.advance(2000);
  await settle();
  assert.equal(custom.error.kind, 'timeout');
  assert.equal(bridge.state, State.OPEN);
});

test('events reach their listeners, never a waiting request; a failing listener is logged', async () => {
  const { bridge } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.ready();
  const pending = outcome(bridge.request('reqStartChannelScan', { broadcastType: 1 }));
  const seen = [];
  const off = bridge.on('repChannelScanState', (d) => seen.push(['a', d.state]));
  bridge.on('repChannelScanState', () => {
    throw new Error('listener broke');
  });
  bridge.on('repChannelScanState', (d) => seen.push(['c', d.state]));
  // An event carries SessionId "0"; a request's id could be any number, never that string.
  s.deliver({ ApiName: 'repChannelScanState', SessionId: '0', Data: { state: 2, progress: 12.5 }, Result: 'success' });
  off();
  s.deliver({ ApiName: 'repChannelScanState', SessionId: '0', Data: { state: 4 }, Result: 'success' });
  s.deliver({ ApiName: 'repUnknownThing', SessionId: '0', Data: {}, Result: 'success' });
  await settle();
  assert.deepEqual(seen, [['a', 2], ['c', 2], ['c', 4]]);
  assert.deepEqual(pending, {});
  const logs = s.sent.filter((m) => m.ApiName === 'rptLog');
  assert.equal(logs.length, 2);
  assert.match(logs[0].Data.message, /listener broke/);
});

test('messages that are not envelopes are ignored and the connection keeps working', async () => {
  const { bridge } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.ready();
  const pending = outcome(bridge.request('reqGetCognitiveSetting'));
  const id = s.sent[1].SessionId;
  for (const text of ['not json', '{"ApiName":', '[1,2]', 'null', '"text"', '42',
    JSON.stringify({ ApiName: 'resX', SessionId: 999999, Data: 1, Result: 'success' }),
    JSON.stringify({ ApiName: 'resX', SessionId: String(id), Data: 1, Result: 'success' }),
    JSON.stringify({ ApiName: 'resX', SessionId: null, Data: { errorInfo: 'invalid resX' }, Result: 'failure' })]) {
    s.deliver(text);
  }
  await settle();
  assert.deepEqual(pending, {});
  assert.equal(bridge.stats.ignoredMessages, 9);
  s.deliver({ ApiName: 'resGetCognitiveSetting', SessionId: id, Data: { isSendBehaviorHistory: false }, Result: 'success' });
  await settle();
  assert.deepEqual(pending.value.data, { isSendBehaviorHistory: false });
  assert.equal(bridge.state, State.OPEN);
});

test('a lost connection fails what was sent, keeps what was not, and retries with growing delays', async () => {
  const { bridge, clock, states } = make({ retryDelaysMs: [500, 1000, 2000] });
  bridge.start();
  let s = FakeSocket.last();
  s.ready();
  const sent = outcome(bridge.request('reqGetContentList'));
  s.drop();
  await settle();
  assert.equal(sent.error.kind, 'disconnected');
  assert.equal(bridge.state, State.DISCONNECTED);
  const queued = outcome(bridge.request('reqGetPartitionList', undefined, { timeoutMs: 60000 }));

  // The server stays away: 500, 1000, 2000, then 2000 ms between tries.
  const times = [];
  for (const delay of [500, 1000, 2000, 2000]) {
    const before = FakeSocket.instances.length;
    clock.advance(delay - 1);
    assert.equal(FakeSocket.instances.length, before, `no try before ${delay} ms`);
    clock.advance(1);
    assert.equal(FakeSocket.instances.length, before + 1);
    times.push(clock.now);
    FakeSocket.last().drop();
  }
  assert.deepEqual(times, [500, 1500, 3500, 5500]);

  // Back: reqInitialize first, then the request that waited.
  clock.advance(2000);
  s = FakeSocket.last();
  s.open();
  assert.deepEqual(s.sent.map((m) => m.ApiName), ['reqInitialize']);
  s.reply(s.sent[0], 'resInitialize', {});
  assert.deepEqual(s.sent.map((m) => m.ApiName), ['reqInitialize', 'reqGetPartitionList']);
  s.reply(s.sent[1], 'resGetPartitionList', []);
  await settle();
  assert.deepEqual(queued.value.data, []);
  assert.deepEqual(states, [State.OPEN, State.DISCONNECTED, State.OPEN]);

  // A new loss starts again from the shortest delay.
  s.drop();
  const before = FakeSocket.instances.length;
  clock.advance(500);
  assert.equal(FakeSocket.instances.length, before + 1);
});

test('a bridge that never answers reqInitialize is dropped and tried again', async () => {
  const { bridge, clock } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.open();
  clock.advance(500);
  assert.equal(s.closed, true);
  assert.equal(bridge.state, State.DISCONNECTED);
  clock.advance(500);
  assert.equal(FakeSocket.instances.length, 2);
});

test('closing ends every request and every retry; no details means no connection at all', async () => {
  const { bridge, clock } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.ready();
  const a = outcome(bridge.request('reqGetContentList'));
  bridge.close();
  const b = outcome(bridge.request('reqGetContentList'));
  await settle();
  assert.equal(a.error.kind, 'closed');
  assert.equal(b.error.kind, 'closed');
  clock.advance(60000);
  assert.equal(FakeSocket.instances.length, 1);

  FakeSocket.reset();
  const none = new Bridge(null, { WebSocket: FakeSocket });
  none.start();
  assert.equal(none.state, State.UNCONFIGURED);
  assert.equal(FakeSocket.instances.length, 0);
  const c = outcome(none.request('reqGetContentList'));
  await settle();
  assert.equal(c.error.kind, 'disconnected');
});

test('uncaught errors and unhandled rejections go to the log without the page address query', async () => {
  const { bridge } = make();
  bridge.start();
  const s = FakeSocket.last();
  s.ready();
  const target = new EventTarget();
  target.location = { pathname: '/html_melk/recordList/index.html', search: '?port=1&token=secret' };
  reportUncaughtErrors(bridge, target);
  const error = new Event('error');
  Object.assign(error, { message: 'x is not defined', filename: 'http://127.0.0.1:1/a.js?port=1&token=secret', lineno: 7 });
  target.dispatchEvent(error);
  const rejection = new Event('unhandledrejection');
  rejection.reason = new Error('nobody caught me');
  target.dispatchEvent(rejection);
  const logs = s.sent.filter((m) => m.ApiName === 'rptLog').map((m) => m.Data);
  assert.equal(logs.length, 2);
  assert.equal(logs[0].message, 'x is not defined');
  assert.equal(logs[0].line, 7);
  assert.equal(logs[0].source, 'http://127.0.0.1:1/a.js');
  assert.match(logs[1].message, /nobody caught me/);
  for (const entry of logs) assert.doesNotMatch(JSON.stringify(entry), /secret/);
});
