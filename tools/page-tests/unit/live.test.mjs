// The bridge client over a real WebSocket to the backend the page tests use: the opening
// request's checks, replies, events, the backend going away and coming back.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Bridge, State } from '../../../app/resources/html/html_melk/common/bridge.js';
import { startBackend } from '../lib/backend.mjs';

const until = async (what, ms = 5000) => {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
};

test('over a real socket', { skip: typeof WebSocket === 'undefined' && 'needs --experimental-websocket' }, async (t) => {
  const backend = await startBackend({ eventDelayMs: 50 });
  t.after(() => backend.stop());

  await t.test('a wrong token is refused and never opens', async () => {
    const bad = new Bridge({ port: backend.wsPort, token: 'nottheone' }, { retryDelaysMs: [100] }).start();
    await new Promise((r) => setTimeout(r, 400));
    assert.notEqual(bad.state, State.OPEN);
    bad.close();
  });

  const bridge = new Bridge({ port: backend.wsPort, token: backend.token }, { retryDelaysMs: [100], requestTimeoutMs: 3000 }).start();
  t.after(() => bridge.close());

  await t.test('requests, their replies and the events that follow', async () => {
    await until(() => bridge.state === State.OPEN);
    assert.deepEqual(bridge.initializeData, { notSupportedItem: [2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18] });
    const events = [];
    bridge.on('repProgramStandby', (d) => events.push(['standby', d.serviceInfo.serviceId]));
    bridge.on('repPreviewProgramUpdate', (d) => events.push(['preview', d.serviceInfo.serviceId]));
    const [list, select, stop] = await Promise.all([
      bridge.request('reqServiceList', { broadcastType: 1 }),
      bridge.request('reqSelectChannel', { serviceId: 0x0410, originalNetworkId: 0x7fe1 }),
      bridge.request('reqStopChannelScan'),
    ]);
    assert.equal(list.ok, true);
    assert.deepEqual(list.data.map((c) => c.serviceId), [0x0408, 0x0410, 0x0418, 0x0420]);
    assert.equal(select.name, 'resSelectChannel');
    assert.equal(stop.name, 'resStartChannelScan');
    await until(() => events.length === 2);
    assert.deepEqual(events, [['standby', 0x0410], ['preview', 0x0410]]);
    // No reply at all for rptLog: it is only logged.
    assert.equal(bridge.send('rptLog', { level: 'info', message: 'hello' }), true);
    await until(() => backend.logs.length === 1);
  });

  await t.test('the backend goes away and comes back', async () => {
    const pending = bridge.request('reqGetProgramList', { dateSegment: 0, broadcastType: 1 }).then(() => 'replied', (e) => e.kind);
    await backend.suspend();
    await until(() => bridge.state === State.DISCONNECTED);
    // Sent just before the backend went: failed (or, at most, answered first), never left open.
    assert.ok(['disconnected', 'replied'].includes(await pending));
    await backend.resume();
    await until(() => bridge.state === State.OPEN);
    const reply = await bridge.request('reqGetCognitiveSetting');
    assert.deepEqual(reply.data, { isSendBehaviorHistory: false });
  });
});
