// What the page tests run the pages against. The application's own bridge, bridge-run, on
// generated stations (lib/bridge-run.mjs), whenever the test that starts run.sh made them
// (ZEPH_BRIDGE_RUN_CONFIG); the pages whose requests bridge-run does not answer yet (the
// recordings, the guide, search) and the states it cannot reach (a recording
// in progress, a programme banner) still run against the stand-in of stand-in/server.mjs,
// which serves the pages and speaks the bridge's protocol from a made-up model. Both offer:
//   pageUrl(path, { query })  the page's address over HTTP on 127.0.0.1, with "?port=P&token=T"
//   origin, wsPort, token
//   suspend() / resume()      the application goes away / comes back on the same port
//   actions                   the window actions the pages asked for ({ ui: … } lines)
//   logs                      "rptLog" data the pages sent (the stand-in's only)
//   stop()

import { StandIn } from '../stand-in/server.mjs';
import { BridgeRun, bridgeRunConfig } from './bridge-run.mjs';

// The pages bridge-run serves whole.
export const BRIDGE_RUN_PAGES = new Set(['preview', 'preview_10_9', 'reservationList', 'setting', 'initial', 'splash', 'html-preview', 'html-player']);

export async function startBackend(options = {}) {
  return new StandIn(options).start();
}

// bridge-run with the stations scanned, or null without generated stations.
export async function startBridgeRun(options = {}) {
  const config = bridgeRunConfig();
  return config ? new BridgeRun(config, { scanned: true, ...options }).start() : null;
}
