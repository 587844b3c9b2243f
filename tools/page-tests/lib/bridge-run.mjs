// The application's own bridge for the page tests: bridge-run on a simulated stick that plays
// the generated stations of the configuration file (ZEPH_BRIDGE_RUN_CONFIG, written by the
// test that starts run.sh). It serves the pages over HTTP on 127.0.0.1 and answers them with
// the application model; what the pages cause is read outside them: the window actions
// bridge-run prints, the stick's tuned frequency, the stored settings and recordings. The
// model's time is the stations' (their TOT), and the stick streams at their rate.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Bridge } from '../../../app/resources/html/html_melk/common/bridge.js';
import { waitFor } from './checks.mjs';

// The area the stored channel lists are kept for (Tokyo).
const AREA = 23;
const HTML_ROOT = fileURLToPath(new URL('../../../app/resources/html', import.meta.url));

export function bridgeRunConfig() {
  const file = process.env.ZEPH_BRIDGE_RUN_CONFIG;
  return file ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

// The page's three-digit number of a generated service (the remote-control key, the service's
// position among the stream's services and its kind).
export function threeDigit(key, sid) {
  return key * 10 + 1 + (sid & 7) + ((sid >> 7) & 3) * 200;
}

// The services of the generated stations as the pages list them: full-segment ones first in
// the stick's frequency order, then the one-segment ones.
export function generatedServices(config) {
  const full = [];
  const oneSeg = [];
  for (const s of [...config.stations].sort((a, b) => a.frequency - b.frequency)) {
    full.push({ sid: s.serviceId, name: s.serviceName, frequency: s.frequency, number: threeDigit(s.remoteControlKeyId, s.serviceId) });
    if (s.oneSegServiceId) {
      oneSeg.push({ sid: s.oneSegServiceId, name: s.oneSegServiceName, frequency: s.frequency, number: threeDigit(s.remoteControlKeyId, s.oneSegServiceId), oneSeg: true });
    }
  }
  return [...full, ...oneSeg];
}

export class BridgeRun {
  constructor(config, options = {}) {
    this.config = config;
    this.token = randomBytes(16).toString('hex');
    this.settingsDir = mkdtempSync(join(tmpdir(), 'zeph-pages-settings-'));
    this.recordDir = mkdtempSync(join(tmpdir(), 'zeph-pages-records-'));
    this.wsPort = 0;
    this.httpPort = 0;
    this.actions = []; // the stand-in windows' actions ({ ui: … } lines)
    this.lines = []; // every other JSON line
    this.logs = []; // bridge-run keeps the pages' log lines to itself (debug level)
    this.stderr = [];
    this.proc = null;
    this.exit = null;
    this.area = options.area;
    this.clients = [];
    // Whether each start plays the first station, as the application plays its last channel
    // (the recordings' library is read once something plays).
    this.playsAtStart = Boolean(options.playsAtStart);
    // Whether the stick streams at the stations' rate, as a recording or playback needs (as
    // fast as read, the receiver's queue overflows and a recording loses data).
    this.broadcastRate = Boolean(options.broadcastRate || options.from);
    this.storeGuide = Boolean(options.from);
    if (options.from) {
      // A prepared store: its settings (channels, guide) and recordings.
      cpSync(join(options.from.settingsDir, 'settings.json'), join(this.settingsDir, 'settings.json'));
      cpSync(options.from.recordDir, this.recordDir, { recursive: true });
    } else if (options.scanned) {
      this.storeScannedList();
    }
  }

  // The stored channel list a scan of the generated stations leaves, as if one had run.
  storeScannedList() {
    const list = [];
    for (const s of this.config.stations) {
      const services = [[s.serviceId, s.serviceName, 1]];
      if (s.oneSegServiceId) services.push([s.oneSegServiceId, s.oneSegServiceName, 192]);
      for (const [sid, name, type] of services) {
        list.push({
          intensity: 0, channelRefId: s.networkId * 65536 + sid, freqency: s.frequency,
          phyNumber: Math.round((s.frequency - 473142857) / 6000000) + 13,
          threeDigitNumbr: threeDigit(s.remoteControlKeyId, sid), branchNumber: 0,
          originalNetworkId: s.networkId, transportStreamId: s.transportStreamId, serviceId: sid,
          serviceType: type, remoteControlKeyId: s.remoteControlKeyId, serviceName: name,
          tsName: 'TS', checked: true,
        });
      }
    }
    writeFileSync(join(this.settingsDir, 'settings.json'),
      JSON.stringify({ UDKeyForAreaCode: AREA, [`ChannelListWithAreaCode_${AREA}`]: list, EasySettingIsDone: true }));
  }

  async start() {
    await this.resume();
    return this;
  }


  get origin() {
    return `http://127.0.0.1:${this.httpPort}`;
  }

  pageUrl(path, { query = true } = {}) {
    const encoded = path.split('/').map(encodeURIComponent).join('/');
    return `${this.origin}/${encoded}${query ? `?port=${this.wsPort}&token=${this.token}` : ''}`;
  }

  // bridge-run starts, on the ports and with the token of its last run.
  async resume() {
    if (this.proc) return;
    const args = ['--port', String(this.wsPort), '--http-port', String(this.httpPort), '--token', this.token,
      '--html-root', HTML_ROOT, '--settings', this.settingsDir];
    if (this.area !== undefined) args.push('--area', String(this.area));
    args.push('--record-dir', this.recordDir);
    if (this.config.now) args.push('--now', String(this.config.now));
    if (this.broadcastRate && this.config.bitRate) args.push('--bit-rate', String(this.config.bitRate));
    for (const s of this.config.stations) args.push('--station', `${s.frequency}=${s.file}`);
    const proc = spawn(this.config.bridgeRun, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.startedAt = Date.now(); // the model's time starts again at --now
    this.proc = proc;
    this.exit = new Promise((done) => proc.once('exit', (code, signal) => done(signal ? signal : code)));
    createInterface({ input: proc.stderr }).on('line', (line) => this.stderrLine(line));
    const first = new Promise((done, fail) => {
      const out = createInterface({ input: proc.stdout });
      out.on('line', (line) => {
        const m = /^port (\d+) token \w+ http (\d+)$/.exec(line);
        if (m) {
          this.wsPort = Number(m[1]);
          this.httpPort = Number(m[2]);
          done();
          return;
        }
        let value;
        try {
          value = JSON.parse(line);
        } catch {
          return;
        }
        if (value && value.ui) this.actions.push(value);
        else this.lines.push(value);
      });
      this.exit.then((code) => fail(new Error(`bridge-run ended (${code}) before it listened: ${this.stderr.slice(-20).join('\n')}`)));
    });
    await first;
    if (this.storeGuide) {
      // The stored guide is read again at the start, off the main thread: pages are opened once
      // it is there, as a user opens the guide after the application has started.
      const client = this.client();
      for (const s of fullServices(this.config)) await guideHas(client, this.config, s.sid);
    }
    if (this.playsAtStart) {
      const [s] = generatedServices(this.config);
      const station = this.config.stations.find((x) => x.serviceId === s.sid);
      const reply = await this.client().request('reqSelectChannel', { serviceId: s.sid, originalNetworkId: station.networkId }, { timeoutMs: 30000 });
      if (!reply.ok) throw new Error(`bridge-run did not play ${s.sid}: ${JSON.stringify(reply)}`);
    }
  }

  stderrLine(line) {
    this.stderr.push(line);
    if (this.stderr.length > 2000) this.stderr.splice(0, 1000);
  }

  command(text) {
    this.proc.stdin.write(`${text}\n`);
  }

  // The answer line of a command.
  async ask(text) {
    const from = this.lines.length;
    this.command(text);
    let found;
    await waitFor(() => {
      found = this.lines.slice(from).find((l) => l && l.command === text);
      return Boolean(found);
    });
    return found.result;
  }

  // The stick's tuned frequency in Hz (0 when it tunes nothing).
  async tunedFrequency() {
    const state = await this.ask('stick state');
    return typeof state === 'object' && state ? Number(state.frequency ?? 0) : Number(state);
  }

  settings() {
    try {
      return JSON.parse(readFileSync(join(this.settingsDir, 'settings.json'), 'utf8'));
    } catch {
      return {};
    }
  }

  // A client of the bridge in this process (the pages' own module over node's WebSocket);
  // request(api, data) resolves to { ok, data }. Closed when bridge-run stops.
  client() {
    const bridge = new Bridge({ port: this.wsPort, token: this.token }).start();
    this.clients.push(bridge);
    return bridge;
  }

  // bridge-run quits (its pages lose their connection); its exit status.
  async suspend() {
    for (const c of this.clients.splice(0)) c.close();
    if (!this.proc) return this.exitStatus;
    this.command('quit');
    this.proc.stdin.end();
    const timer = setTimeout(() => this.proc && this.proc.kill('SIGKILL'), 30000);
    this.exitStatus = await this.exit;
    clearTimeout(timer);
    this.proc = null;
    return this.exitStatus;
  }

  // Waits for bridge-run to end of itself (after the initialise action).
  async ended() {
    if (!this.proc) return this.exitStatus;
    this.exitStatus = await this.exit;
    this.proc = null;
    return this.exitStatus;
  }

  async stop() {
    await this.suspend();
    rmSync(this.settingsDir, { recursive: true, force: true });
    rmSync(this.recordDir, { recursive: true, force: true });
  }
}

// The generated full-segment services whose guide a prepared store holds.
const fullServices = (config) => generatedServices(config).filter((s) => !s.oneSeg);

// Waits until the model's guide lists programmes of the service on the first day.
// Waits until the guide holds every programme of the service that the pages' tests read: its
// broadcast days 0 (from the schedule's three-hour segment of now; earlier ones are past) and 3.
// Some programmes of a service are there long before all: a store saved then lacks a segment.
const GUIDE_DAY = 86400;
const GUIDE_DAYS = [0, 3];
const guideDayStart = (t) => Math.floor((t + 5 * 3600) / GUIDE_DAY) * GUIDE_DAY - 5 * 3600;
const guideSegment = (t) => Math.floor((t + 9 * 3600) / 10800) * 10800 - 9 * 3600;
function guideWanted(config, sid, day) {
  const station = config.stations.find((x) => x.serviceId === sid);
  const from = guideDayStart(config.now) + day * GUIDE_DAY;
  const first = day > 0 ? from : guideSegment(config.now);
  return (station.programmes || []).filter((e) => e.start >= first && e.start < from + GUIDE_DAY).length;
}
async function guideHas(client, config, sid) {
  for (const day of GUIDE_DAYS) {
    const wanted = guideWanted(config, sid, day);
    let last = null;
    await waitFor(async () => {
      const reply = await client.request('reqGetProgramList', { dateSegment: day, broadcastType: 1 });
      if (!reply.ok || !Array.isArray(reply.data)) {
        last = reply;
        return false;
      }
      last = reply.data.filter((p) => p && p.serviceInfo && p.serviceInfo.serviceId === sid).length;
      return last > 0 && last >= wanted;
    }, 60000, 500).catch(() => {
      throw new Error(`the guide of service ${sid} holds ${JSON.stringify(last)} of its ${wanted} programmes of day ${day}`);
    });
  }
}

// A store as the application leaves it after watching each generated station long enough for
// its guide, then recording the first station's present programme once for each of
// `recordSeconds` (seconds each): its settings and recordings folder, for BridgeRun's `from`.
// Each station is watched by a bridge-run of its own, which stores the guide when it quits:
// the guide of a station tuned after another does not always come (seen at 2 of 6 changes).
// remove() deletes it.
export async function prepareStore(config, { recordSeconds = [] } = {}) {
  const bridge = new BridgeRun(config, { scanned: true, broadcastRate: true });
  const stationOf = (sid) => config.stations.find((x) => x.serviceId === sid);
  const watch = async (s) => {
    await bridge.resume();
    const client = bridge.client();
    const selected = await client.request('reqSelectChannel', { serviceId: s.sid, originalNetworkId: stationOf(s.sid).networkId }, { timeoutMs: 30000 });
    if (!selected.ok) throw new Error(`select ${s.sid}: ${JSON.stringify(selected)}`);
    await guideHas(client, config, s.sid);
    return client;
  };
  try {
    const full = fullServices(config);
    for (const s of full.slice(1)) {
      await watch(s);
      await bridge.suspend();
    }
    const client = await watch(full[0]);
    for (const seconds of recordSeconds) {
      // The present programme is known once the channel's banner has it.
      await waitFor(async () => (await client.request('reqStartDirectRecording', { recordingMode: 1 })).ok, 20000, 500);
      await new Promise((done) => setTimeout(done, seconds * 1000));
      const stopped = await client.request('reqStopRecording', { broadcastType: 1, serviceId: full[0].sid, originalNetworkId: stationOf(full[0].sid).networkId });
      if (!stopped.ok) throw new Error(`stop recording: ${JSON.stringify(stopped)}`);
      await waitFor(async () => {
        const r = await client.request('reqGetContentList');
        return r.ok && r.data.length > 0 && r.data.every((c) => c.recordState !== 2);
      }, 20000, 250);
    }
    await bridge.suspend();
    const stored = bridge.settings().epgItems;
    if (!Array.isArray(stored) || stored.length < full.length) throw new Error('the guide was not stored');
  } catch (e) {
    await bridge.stop();
    e.message += `\n${bridge.stderr.slice(-40).join('\n')}`;
    throw e;
  }
  return {
    settingsDir: bridge.settingsDir,
    recordDir: bridge.recordDir,
    remove: () => bridge.stop(),
  };
}
