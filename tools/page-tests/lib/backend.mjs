// What the page tests run the pages against. The application's own bridge, bridge-run, on
// generated stations (lib/bridge-run.mjs), whenever the test that starts run.sh made them
// (ZEPH_BRIDGE_RUN_CONFIG): every page, the guide, search and the recordings over a store the
// application made (prepareStore). The stand-in of stand-in/server.mjs, which serves the pages
// and speaks the bridge's protocol from a made-up model, is kept for states bridge-run cannot
// reach: a page without port and token, a programme banner over a recording in progress, viewer
// points, recordings of several channels and an id beyond 32 bits, a second recording volume,
// a disc writer's states, the refusals of a recording in progress. Both offer:
//   pageUrl(path, { query })  the page's address over HTTP on 127.0.0.1, with "?port=P&token=T"
//   origin, wsPort, token
//   suspend() / resume()      the application goes away / comes back on the same port
//   actions                   the window actions the pages asked for ({ ui: … } lines)
//   logs                      "rptLog" data the pages sent (the stand-in's only)
//   stop()

import { StandIn } from '../stand-in/server.mjs';
import { BridgeRun, bridgeRunConfig, prepareStore } from './bridge-run.mjs';

// The pages bridge-run serves whole.
export const BRIDGE_RUN_PAGES = new Set(['preview', 'preview_10_9', 'recordList', 'reservationList', 'programList', 'searchResult', 'setting', 'initial', 'splash', 'html-preview', 'html-player']);

export async function startBackend(options = {}) {
  return new StandIn(options).start();
}

// bridge-run with the stations scanned, or null without generated stations. With `store`
// (from prepareStoreOnce), over that store, playing the first station from each start.
export async function startBridgeRun(options = {}) {
  const config = bridgeRunConfig();
  if (!config) return null;
  const { store, ...rest } = options;
  return new BridgeRun(config, store ? { from: store, playsAtStart: true, ...rest } : { scanned: true, ...rest }).start();
}

// A store with the stations' guide and one recording, or null without generated stations.
export async function prepareBridgeRunStore() {
  const config = bridgeRunConfig();
  return config ? prepareStore(config, { recordSeconds: [4] }) : null;
}

// A search condition stored in bridge-run as the guide's form stores it.
export async function registerSearch(bridgeRun, keyword, genre) {
  const client = bridgeRun.client();
  const reply = await client.request('reqRegistProgramSearchCondition', { key: 'matrix', keywords: [keyword], genre: { main: genre, sub: 255 }, broadcastType: 1 });
  client.close();
  if (!reply.ok) throw new Error(`search condition refused: ${JSON.stringify(reply)}`);
}
