// The application's own bridge for the page tests: bridge-run on a simulated stick that plays
// the generated stations of the configuration file (ZEPH_BRIDGE_RUN_CONFIG, written by the
// test that starts run.sh). It serves the pages over HTTP on 127.0.0.1 and answers them with
// the application model; what the pages cause is read outside them: the window actions
// bridge-run prints, the stick's tuned frequency and the stored settings.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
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
    this.wsPort = 0;
    this.httpPort = 0;
    this.actions = []; // the stand-in windows' actions ({ ui: … } lines)
    this.lines = []; // every other JSON line
    this.logs = []; // bridge-run keeps the pages' log lines to itself (debug level)
    this.stderr = [];
    this.proc = null;
    this.exit = null;
    this.area = options.area;
    if (options.scanned) this.storeScannedList();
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
    for (const s of this.config.stations) args.push('--station', `${s.frequency}=${s.file}`);
    const proc = spawn(this.config.bridgeRun, args, { stdio: ['pipe', 'pipe', 'pipe'] });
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

  // bridge-run quits (its pages lose their connection); its exit status.
  async suspend() {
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
  }
}
