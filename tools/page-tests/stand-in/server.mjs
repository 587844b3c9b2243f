// A stand-in for the application's bridge while the real one (bridge-run) is not there: it
// serves the pages over HTTP on 127.0.0.1 and answers their WebSocket requests from the
// made-up model of model.mjs, with the envelope, reply names, reply patterns and events the
// bridge uses. It is a test double, not the application: it keeps only what the pages see.
//
// Run alone: node server.mjs [--root DIR] [--http-port N] [--port N]
// It prints "port P token T http H" and then one JSON line per action the pages ask of the
// application's windows ({"ui": "volume", "value": 0.5}, …).

import { randomBytes } from 'node:crypto';
import { createReadStream, realpathSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { listenWebSocket } from './websocket.mjs';
import { makeModel, objectIdOf } from './model.mjs';

export const DEFAULT_ROOT = fileURLToPath(new URL('../../../app/resources/html', import.meta.url));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

// Serves the files under root, GET and HEAD only, never outside it.
function serveFiles(root) {
  const realRoot = realpathSync(root);
  return (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (path.split('/').some((part) => part === '..') || path.includes('\0')) {
      res.writeHead(400).end();
      return;
    }
    let file;
    try {
      file = realpathSync(join(realRoot, path));
      if (file !== realRoot && !file.startsWith(realRoot + sep)) throw new Error('outside');
      if (!statSync(file).isFile()) throw new Error('not a file');
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
      'Referrer-Policy': 'no-referrer',
    });
    if (req.method === 'HEAD') res.end();
    else createReadStream(file).pipe(res);
  };
}

const NOT_SUPPORTED = [2, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18];
const ARIB_ERROR_TYPES = { 0xe200: 1, 0xe201: 2, 0xe202: 3, 0xe203: 4, 0xe204: 5, 0xe209: 6, 0xe210: 7, 0xe301: 8, 0xe400: 9, 0xe401: 10, 0xe402: 11 };

export class StandIn {
  constructor(options = {}) {
    this.root = options.root || DEFAULT_ROOT;
    this.token = options.token || randomBytes(16).toString('hex');
    this.model = makeModel(options.now ?? Date.now() / 1000, options);
    this.previewPoints = options.previewPoints ?? false; // the guide service is not configured
    this.eventDelayMs = options.eventDelayMs ?? 1000;
    this.requests = []; // every request received, parsed
    this.logs = []; // "rptLog" data
    this.actions = []; // window actions asked of the application
    this.onAction = options.onAction || null;
    this.timers = new Set();
    this.ws = null;
    this.http = null;
    this.wsPort = options.port || 0;
    this.httpPort = options.httpPort || 0;
  }

  async start() {
    this.http = createServer(serveFiles(this.root));
    await new Promise((done, fail) => {
      this.http.once('error', fail);
      this.http.listen(this.httpPort, '127.0.0.1', done);
    });
    this.httpPort = this.http.address().port;
    await this.resume();
    return this;
  }

  get origin() {
    return `http://127.0.0.1:${this.httpPort}`;
  }

  // The address of a page with the query the application gives it.
  pageUrl(path, { query = true } = {}) {
    const encoded = path.split('/').map(encodeURIComponent).join('/');
    return `${this.origin}/${encoded}${query ? `?port=${this.wsPort}&token=${this.token}` : ''}`;
  }

  // The application goes away: every page is cut off and no new connection is taken.
  async suspend() {
    if (!this.ws) return;
    const ws = this.ws;
    this.ws = null;
    await ws.close();
  }

  // The application is back on the same port.
  async resume() {
    if (this.ws) return;
    this.ws = await listenWebSocket(this.wsPort, {
      token: this.token,
      origins: [this.origin, 'zeph://pages'],
      onMessage: (text, conn) => this.message(text, conn),
    });
    this.wsPort = this.ws.port;
  }

  async stop() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    await this.suspend();
    await new Promise((done) => this.http.close(() => done()));
  }

  now() {
    return Date.now() / 1000 + this.model.clockOffset;
  }

  later(ms, fn) {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      fn();
    }, ms);
    this.timers.add(timer);
  }

  action(line) {
    this.actions.push(line);
    if (this.onAction) this.onAction(line);
  }

  // ---- envelope

  broadcast(name, data) {
    if (!this.ws || data === undefined) return;
    const text = JSON.stringify({ ApiName: name, SessionId: '0', Data: data, Result: 'success' }, null, 2);
    for (const c of this.ws.connections) c.send(text);
  }

  message(text, conn) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg) || typeof msg.ApiName !== 'string') return;
    this.requests.push(msg);
    const reply = this.handle(msg.ApiName, msg.Data);
    if (!reply) return;
    const [name, data, ok] = reply;
    if (data === undefined) return;
    conn.send(JSON.stringify({ ApiName: name, SessionId: msg.SessionId ?? null, Data: data, Result: ok ? 'success' : 'failure' }, null, 2));
  }

  // ---- model forms

  station(sid) {
    return this.model.stations.find((s) => s.sid === sid);
  }

  channel(s) {
    return this.model.channelDict(s, this.model.playing ? null : this.model.current);
  }

  programme(s, e, details) {
    const m = this.model;
    return {
      serviceInfo: this.channel(s),
      previewing: m.current === s.sid && !m.playing,
      recording: Boolean(m.recording && m.recording.sid === s.sid),
      objectId: e ? e.eventId : null,
      eventName: e ? e.name : '',
      eventDescription: e && details ? e.description : null,
      startDate: e ? e.start : null,
      endDate: e ? e.start + e.duration : null,
      genre: e ? e.genre : null,
      freeCA: e ? e.freeCA : null,
      parentalRate: e ? e.rating : null,
      extendedItemInfo: e && details && e.items.length
        ? e.items.map((i) => ({ itemName: i.name, extendedText: i.text })) : null,
    };
  }

  onAir(sid, t = this.now()) {
    return (this.model.guide.get(sid) || []).find((e) => e.start <= t && t < e.start + e.duration) || null;
  }

  dayItems(sid, day) {
    const start = this.model.day0 + day * 86400;
    return (this.model.guide.get(sid) || []).filter((e) =>
      (e.start >= start && e.start < start + 86400) ||
      (day === 0 && e.start < start && e.start + e.duration > start));
  }

  content(r) {
    const m = this.model;
    const s = this.station(r.sid);
    const recording = m.recording && m.recording.id === r.id;
    const now = this.now();
    return {
      objectId: r.id,
      recStartDate: r.start,
      recDuration: recording ? Math.floor(now - r.start) : Math.floor(r.duration),
      playbackState: r.watched ? 3 : 1,
      resumeOffset: r.resume,
      reservationId: 0,
      autoRecordConditionId: 0,
      deleteProtected: r.locked,
      recordState: recording ? 2 : 1,
      recErrorState: 1,
      programInfo: {
        objectId: r.id,
        serviceInfo: s ? this.channel(s) : null,
        endDate: recording ? m.recording.stop : r.start + r.duration,
        startDate: r.start,
        eventName: r.title,
        eventDescription: null,
        genre: null,
        freeCA: false,
        parentalRate: 0,
        extendedItemInfo: null,
      },
      recordQuality: 1,
      chapterInfo: [],
      extractState: 1,
      editState: 1,
      partitionId: 0,
      partitionConnected: true,
    };
  }

  listed(type) {
    const st = this.model.stations;
    if (type === 1) return st.filter((s) => s.type === 1);
    if (type === 6) return st.filter((s) => s.type === 6);
    if (type === 255) return st;
    return null;
  }

  playInfo(r, state) {
    return {
      objectId: r.id,
      systemTime: Date.now() % 2 ** 32,
      currentPos: Math.floor(this.model.playPosition * 1000),
      duration: Math.floor(r.duration * 1000),
      state,
      rate: 1,
    };
  }

  // ---- what the application does

  selectChannel(sid) {
    const m = this.model;
    const s = this.station(sid);
    m.playing = null;
    m.current = sid;
    m.last = sid;
    m.easySettingDone = true;
    this.action({ ui: 'selectChannel', serviceId: sid });
    this.broadcast('repProgramStandby', { ...this.programme(s, this.onAir(sid), true), programType: 1 });
    this.later(this.eventDelayMs, () => {
      if (m.current !== sid || m.playing) return;
      this.broadcast('repPreviewProgramUpdate', this.programme(s, this.onAir(sid), true));
      this.broadcast('repUpdateCurrentProgramType', { programType: 1 });
      this.broadcast('repSubtitleInfoUpdate', this.captionList(m.subtitle));
      this.broadcast('repTextSuperInfoUpdate', this.captionList(m.textSuper));
      this.broadcast('repAudioInfoUpdate', this.audioList());
    });
  }

  play(r) {
    const m = this.model;
    m.playing = r.id;
    m.playPosition = r.resume;
    m.paused = false;
    this.action({ ui: 'play', objectId: r.id });
    this.broadcast('repProgramStandby', { ...this.content(r).programInfo, programType: 2 });
    this.later(this.eventDelayMs, () => {
      if (m.playing !== r.id) return;
      this.broadcast('repPlayContentUpdate', this.content(r));
      this.broadcast('repFilePlayInfoUpdate', this.playInfo(r, 2));
      this.broadcast('repUpdateCurrentProgramType', { programType: 2 });
    });
  }

  captionList(setting) {
    return [1, 2].map((tag) => ({ languageTag: tag, languageCode: tag, select: setting === tag }));
  }

  audioList() {
    const m = this.model;
    return [1, 2].map((tag) => ({
      componentTag: tag,
      languageCode: [100, 101],
      select: m.audioEs === tag,
      dualMono: m.audioEs === tag ? m.dualMono + 1 : 0,
      audioCodingMode: 1,
      simulcastGroupTag: 0,
      enable: true,
    }));
  }

  // Raises a reception error (main code) or clears it (null), as the model's screen errors do.
  screenError(mainCode) {
    if (mainCode === null) {
      this.broadcast('repAribErrorCleared', '0');
      return;
    }
    const type = ARIB_ERROR_TYPES[mainCode];
    if (type) this.later(this.eventDelayMs, () => this.broadcast('repAribError', { aribErrorType: type }));
  }

  removeRecording(id) {
    const m = this.model;
    const i = m.recordings.findIndex((r) => r.id === id);
    if (i < 0) return false;
    m.recordings.splice(i, 1);
    this.broadcast('repUpdateContent', { objectId: id, updateType: 3 });
    return true;
  }

  startScan(type) {
    const m = this.model;
    if (m.scanning) {
      this.later(0, () => this.broadcast('repChannelScanState', { state: 1, currentBroadcastType: type, progress: 0 }));
      return false;
    }
    m.scanning = true;
    m.scanProgress = 0;
    m.scanType = type;
    const step = () => {
      if (!m.scanning) return;
      m.scanProgress = Math.min(1, m.scanProgress + 0.125);
      this.broadcast('repChannelScanState', { state: 2, currentBroadcastType: type, progress: m.scanProgress * 100 });
      if (m.scanProgress >= 1) {
        m.scanning = false;
        this.broadcast('repChannelScanState', { state: 4, currentBroadcastType: type, progress: 100 });
      } else {
        this.later(250, step);
      }
    };
    this.later(250, step);
    return true;
  }

  // ---- the request table: [reply name, data, success] or nothing

  handle(api, data) {
    const m = this.model;
    const d = data && typeof data === 'object' ? data : {};
    const res = api.replace(/^re[qg]/, 'res');
    const echo = (ok = true) => [res, data, ok];
    switch (api) {
      case 'rptLog':
        this.logs.push(data);
        return null;
      case 'reqInitialize':
        return [res, { notSupportedItem: NOT_SUPPORTED }, true];
      case 'reqCurrentState':
        return [res, { audioVolume: m.volume, mute: m.mute, receiverTime: this.now(), fullscreen: m.fullscreen, topmost: false, offline: false }, true];
      case 'reqServiceList': {
        const list = this.listed(d.broadcastType);
        return list && list.length ? [res, list.map((s) => this.channel(s)), true] : echo(false);
      }
      case 'reqServiceListWithPreviewPoint': {
        const list = this.listed(d.broadcastType);
        if (!list || !this.previewPoints) return echo(false);
        return [res, list.map((s, i) => ({ ...this.channel(s), previewPoint: 100 * (list.length - i) })), true];
      }
      case 'reqCurrentProgramList': {
        const list = [1, 6].includes(d.broadcastType) ? m.stations.filter((s) => s.type === d.broadcastType && s.visible) : [];
        return [res, list.map((s) => this.programme(s, this.onAir(s.sid), true)), true];
      }
      case 'reqSelectChannel': {
        if (d.serviceId === 0) {
          m.easySettingDone = true;
          return echo();
        }
        const s = this.station(d.serviceId);
        if (!s || d.originalNetworkId !== 0x7fe1) return echo(false);
        this.selectChannel(s.sid);
        return echo();
      }
      case 'reqSelectLastChannel':
        this.selectChannel(m.last);
        return [res, '0', true];
      case 'reqUpDownSelectChannel': {
        const cur = this.station(m.current);
        const list = m.stations.filter((s) => s.visible && s.type === (cur ? cur.type : 1));
        const i = Math.max(0, list.findIndex((s) => s.sid === m.current));
        const next = list[(i + (d.direction === 1 ? 1 : list.length - 1)) % list.length];
        this.selectChannel(next.sid);
        return echo();
      }
      case 'reqGetAntennaLevel':
        if (m.scanning) return [res, 'dummy', false];
        return [res, [
          { infoType: 0, valueType: 2, integerValue: null, exponentialValue: null, booleanValue: true },
          { infoType: 3, valueType: 0, integerValue: 28, exponentialValue: null, booleanValue: null },
          { infoType: 16, valueType: 0, integerValue: 74, exponentialValue: null, booleanValue: null },
        ], true];
      case 'reqGetContentList':
        return [res, m.recordings.map((r) => this.content(r)), true];
      case 'reqContentInfo': {
        const r = m.recordings.find((x) => x.id === Number(d.objectId));
        return r ? [res, this.content(r), true] : echo(false);
      }
      case 'reqThumbnail': {
        const thumb = m.thumbnails.get(Number(d.objectId));
        return thumb && m.recordings.some((x) => x.id === Number(d.objectId))
          ? [res, { objectId: d.objectId, thumbnail: thumb }, true] : echo(false);
      }
      case 'reqRemoveContents': {
        const ids = Array.isArray(d.objectIds) ? d.objectIds.map(Number) : [];
        if (ids.length === 0 || ids.includes(m.playing)) return echo(false);
        // A protected recording is refused, the others go.
        let removed = 0, refused = 0;
        for (const id of ids) {
          if (m.recordings.some((r) => r.id === id && r.locked)) refused += 1;
          else if (this.removeRecording(id)) removed += 1;
        }
        return echo(removed > 0 && refused === 0);
      }
      case 'reqContentsProtect': {
        const ids = Array.isArray(d.objectIds) ? d.objectIds.map(Number) : [];
        const found = m.recordings.filter((r) => ids.includes(r.id));
        if (found.length === 0) return echo(false);
        for (const r of found) {
          r.locked = d.protection === true;
          this.later(3000, () => this.broadcast('repUpdateContent', { objectId: r.id, updateType: 2 }));
        }
        return echo();
      }
      case 'reqStartDirectRecording': {
        if (!m.partition) return [res, { noRecPartition: 'errorInfo' }, false];
        if (m.recording || m.playing || ![1, 2].includes(d.recordingMode)) return echo(false);
        const s = this.station(m.current);
        const e = this.onAir(m.current);
        const now = this.now();
        const id = 2000 + m.recordings.length;
        let stop = e ? e.start + e.duration : now + 1800;
        if (d.recordingMode === 2) {
          const next = (m.guide.get(m.current) || []).find((x) => x.start >= stop);
          if (next) stop = next.start + next.duration;
        }
        m.recording = { id, sid: s.sid, start: now, stop };
        m.recordings.push({ id, title: e ? e.name : s.name, sid: s.sid, start: now, duration: 0, watched: false, locked: false, resume: 0 });
        m.thumbnails.set(id, m.thumbnails.get(1001));
        this.action({ ui: 'record', mode: d.recordingMode });
        this.broadcast('repUpdateContent', { objectId: id, updateType: 2 });
        this.later(5000, () => this.broadcast('repUpdateCurrentRecordingProgramList', '0'));
        return echo();
      }
      case 'reqStopRecording': {
        if (!m.recording) return echo(false);
        const r = m.recordings.find((x) => x.id === m.recording.id);
        if (r) r.duration = this.now() - r.start;
        m.recording = null;
        this.action({ ui: 'stopRecording' });
        if (r) this.broadcast('repUpdateContent', { objectId: r.id, updateType: 2 });
        this.later(5000, () => this.broadcast('repUpdateCurrentRecordingProgramList', '0'));
        return echo();
      }
      case 'reqCurrentRecordingProgramList':
        return [res, [], true];
      case 'reqPlayMediaContent': {
        const r = m.recordings.find((x) => x.id === Number(d.objectId));
        if (!r) return echo(false);
        if (m.playing !== r.id) this.play(r);
        return echo();
      }
      case 'reqTrickPlay': {
        const r = m.recordings.find((x) => x.id === m.playing);
        const code = d.trickPlay ?? 0;
        if (!r) {
          if (code === 10) this.selectChannel(m.last);
          return echo();
        }
        const len = r.duration;
        if (code === 1) {
          m.paused = true;
          this.broadcast('repFilePlayInfoUpdate', this.playInfo(r, 3));
        } else if (code === 2) {
          m.paused = false;
          this.broadcast('repFilePlayInfoUpdate', this.playInfo(r, 2));
        } else if (code === 3 || code === 4) {
          m.playPosition = code === 3 ? Math.min(len - 15, m.playPosition + 15) : Math.max(0, m.playPosition - 10);
          this.broadcast('repFilePlayInfoUpdate', this.playInfo(r, 2));
        } else if (code === 5 && d.seekType === 3) {
          m.playPosition = Math.min(len - 15, Math.max(0, (d.seekPosition || 0) * len));
          this.broadcast('repFilePlayInfoUpdate', this.playInfo(r, 2));
        } else if (code === 7) {
          m.playPosition = 0;
          this.broadcast('repFilePlayInfoUpdate', this.playInfo(r, 2));
        } else if (code === 10) {
          this.action({ ui: 'stopPlayback' });
          this.selectChannel(m.last);
        }
        return echo();
      }
      case 'reqAudioVolume':
        if (typeof d.value !== 'number' || d.value < 0 || d.value > 1) return [res, { errorInfo: 'invalid reqAudioVolume' }, false];
        m.volume = d.value;
        this.action({ ui: 'volume', value: d.value });
        return echo();
      case 'reqMute':
        m.mute = d.mode === true;
        this.action({ ui: m.mute ? 'mute' : 'unmute' });
        return echo();
      case 'reqRemoconSkipType':
        return [res, { skipType: 2 }, true];
      case 'reqGetReservationList':
        return [res, [], true];
      case 'reqReservationInfo':
      case 'reqSetProgramReservation':
      case 'reqChangeProgramReservation':
      case 'reqSetTimerReservation':
      case 'reqChangeTimerReservation':
      case 'reqRemoveReservations':
        return echo(false);
      case 'reqAutoRecordConditions':
        return [res, [], true];
      case 'reqSetEpgMagnificationRatio':
        m.epgRatio = d.ratio;
        return echo();
      case 'reqGetEpgMagnificationRatio':
        return [res, { ratio: m.epgRatio }, true];
      case 'reqGetProgramList': {
        const type = d.broadcastType;
        const list = m.stations.filter((s) => s.visible && (type === 6 ? s.type === 6 : type === 1 ? s.type === 1 : true));
        const out = [];
        for (const s of list) for (const e of this.dayItems(s.sid, d.dateSegment)) out.push(this.programme(s, e, false));
        return [res, out, true];
      }
      case 'reqProgramInfo': {
        const ref = Number(d.objectId) >>> 0;
        const sid = ref >>> 16;
        const eid = ref & 0xffff;
        const s = this.station(sid);
        const e = s && (m.guide.get(sid) || []).find((x) => x.eventId === eid);
        return e ? [res, this.programme(s, e, true), true] : echo(false);
      }
      case 'reqGetSubtitleInfo':
        return [res, this.captionList(m.subtitle), true];
      case 'reqGetTextSuperInfo':
        return [res, this.captionList(m.textSuper), true];
      case 'reqGetAudioInfo':
        return [res, this.audioList(), true];
      case 'reqSelectSubtitle':
      case 'reqSelectTextSuper': {
        const key = api === 'reqSelectSubtitle' ? 'subtitle' : 'textSuper';
        m[key] = d.languageTag;
        this.broadcast(api === 'reqSelectSubtitle' ? 'repSubtitleInfoUpdate' : 'repTextSuperInfoUpdate', this.captionList(m[key]));
        return echo();
      }
      case 'reqSelectAudio':
        m.audioEs = d.componentTag;
        m.dualMono = ((d.dualMono ?? 1) - 1 + 256) % 256;
        this.broadcast('repAudioInfoUpdate', this.audioList());
        return echo();
      case 'reqGetCurrentProgramType':
        return [res, { programType: m.playing ? 2 : 1 }, true];
      case 'reqEpgPopup':
        return [res, { popup: true }, true];
      case 'reqRecordSetting':
        return [res, { recordQuality: 1, detachable: false }, true];
      case 'reqGetPartitionList':
        return m.partitions.length ? [res, m.partitions, true] : [res, '0', false];
      case 'reqSetRecordPartitionId': {
        const ok = m.partitions.some((p) => p.partitionId === d.partitionId);
        if (ok) m.partition = d.partitionId;
        return [res, '0', ok];
      }
      case 'reqGetRecordPartitionId':
        return [res, { partitionId: m.partition }, true];
      case 'reqFullScreen':
        m.fullscreen = !m.fullscreen;
        this.action({ ui: 'fullScreen' });
        this.later(0, () => this.broadcast('repPreviewWindowSizeChanging', '0'));
        return [res, '0', true];
      case 'reqWebSearch':
        this.action({ ui: 'webSearch' });
        return [res, '0', true];
      case 'reqShowWindow':
        this.action({ ui: 'showWindow', windowType: d.windowType });
        return echo();
      case 'reqToggleWindow':
        this.action({ ui: 'toggleWindow', windowType: d.windowType });
        return echo();
      case 'reqChapterEditorState':
        return [res, { state: 1, objectId: 0 }, true];
      case 'reqStandbyMode':
        return [res, '0', true];
      case 'reqStartWriter':
        if (!Array.isArray(d.objectIds)) return echo(false);
        if (!m.writerRunning) {
          m.writerRunning = true;
          this.later(500, () => this.broadcast('repWriterStateChanged', { state: 2 }));
        }
        this.action({ ui: 'writer', objectIds: d.objectIds });
        return echo();
      case 'reqWriterState':
        return [res, { state: m.writerRunning ? 2 : 1 }, true];
      case 'reqContentSearchConditions':
        return [res, [], true];
      case 'reqProgramSearchConditions':
        return [res, m.searchCondition ? [m.searchCondition] : [], true];
      case 'reqRegistProgramSearchCondition':
        m.searchCondition = data;
        return [res, { updateType: 1 }, true];
      case 'reqSearchProgramList':
        return [res, m.searchCondition && m.searchCondition.key === d.searchKey ? this.search(m.searchCondition) : [], true];
      case 'reqSetSegmentSelectType':
        if (m.recording) return [res, { errorInfo: 'recordingNow' }, false];
        if ([1, 2, 3].includes(d.segment)) m.segment = d.segment;
        return echo();
      case 'reqGetSegmentSelectType':
        return [res, { segment: m.segment }, true];
      case 'reqGetPresetLocationTable':
        return [res, m.presetTable, true];
      case 'reqSetPresetLocationId': {
        const ok = m.presetTable.regions.some((r) => r.prefectures.some((p) => p.areas.some((a) => a.presetAreaId === d.presetLocationId)));
        if (ok) m.presetLocationId = d.presetLocationId;
        return echo(ok);
      }
      case 'reqGetPresetLocationId':
        return [res, { presetLocationId: m.presetLocationId }, true];
      case 'reqSetServiceListVisibility':
        for (const entry of Array.isArray(data) ? data : []) {
          const s = m.stations.find((x) => objectIdOf(x.sid) === entry.objectId && x.type !== 0);
          if (s && typeof entry.visible === 'boolean') s.visible = entry.visible;
        }
        return [res, '0', true];
      case 'reqStartChannelScan':
        return [res, '0', this.startScan(d.broadcastType)];
      case 'reqStopChannelScan':
        if (m.scanning) {
          m.scanning = false;
          this.later(0, () => this.broadcast('repChannelScanState', { state: 3, currentBroadcastType: m.scanType, progress: m.scanProgress * 100 }));
        }
        return ['resStartChannelScan', '0', true];
      case 'reqSetCognitiveSetting':
        m.cognitive = d.isSendBehaviorHistory === true;
        return [res, '0', true];
      case 'reqGetCognitiveSetting':
        return [res, { isSendBehaviorHistory: m.cognitive }, true];
      case 'reqInitializeSetting':
        if (m.recording) return [res, { errorInfo: 'recordingNow' }, false];
        this.action({ ui: 'initialize' });
        return [res, '0', true];
      case 'reqGetInitializeSettingState':
        return [res, { isInitialize: m.easySettingDone ? 0 : 1 }, true];
      case 'regGetPlatformInfo':
        return [res, [m.platformInfo], true];
      case 'reqSetControlBarAction':
        this.broadcast('repUpdateControlBarAction', { mouseAction: 0 });
        return [res, 'dummy', true];
      case 'reqGetControlBarAction':
        return [res, { mouseAction: 0 }, true];
      default:
        return null; // unknown names get no reply
    }
  }

  // The search of the stored condition: genre (255 any), wave, first keyword in the name,
  // description or extended items; eight days in order.
  search(cond) {
    const m = this.model;
    const genre = (cond.genre && Number(cond.genre.main)) & 0xff;
    const keyword = Array.isArray(cond.keywords) && typeof cond.keywords[0] === 'string' ? cond.keywords[0] : '';
    const now = this.now();
    const out = [];
    for (let day = 0; day < 8; day += 1) {
      for (const s of m.stations.filter((x) => x.visible)) {
        for (const e of this.dayItems(s.sid, day)) {
          if (genre !== 255 && (e.genre[0].main !== genre || e.start + e.duration <= now)) continue;
          if (keyword && !(e.name.includes(keyword) || e.description.includes(keyword) ||
              e.items.some((i) => i.name.includes(keyword) || i.text.includes(keyword)))) continue;
          out.push(this.programme(s, e, true));
        }
      }
    }
    return out;
  }
}

// Alone: serve until killed.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const arg = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const server = new StandIn({
    root: arg('--root') ? resolve(arg('--root')) : undefined,
    port: Number(arg('--port') || 0),
    httpPort: Number(arg('--http-port') || 0),
    onAction: (line) => process.stdout.write(`${JSON.stringify(line)}\n`),
  });
  await server.start();
  process.stdout.write(`port ${server.wsPort} token ${server.token} http ${server.httpPort}\n`);
  const quit = async () => {
    await server.stop();
    process.exit(0);
  };
  process.on('SIGINT', quit);
  process.on('SIGTERM', quit);
}
