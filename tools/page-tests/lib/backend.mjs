// What the page tests run the pages against. Until the application's own bridge program
// (bridge-run) is there, the stand-in of stand-in/server.mjs serves the pages and speaks the
// bridge's protocol from its made-up model. Either kind offers:
//   pageUrl(path, { query })  the page's address over HTTP on 127.0.0.1, with "?port=P&token=T"
//   origin, wsPort, token
//   suspend() / resume()      the application goes away / comes back on the same port
//   actions                   the window actions the pages asked for ({ ui: … } lines)
//   logs                      "rptLog" data the pages sent
//   stop()

import { StandIn } from '../stand-in/server.mjs';

export async function startBackend(options = {}) {
  if (process.env.ZEPH_BRIDGE_RUN) {
    throw new Error('ZEPH_BRIDGE_RUN is set, but the page tests do not drive bridge-run yet');
  }
  return new StandIn(options).start();
}
