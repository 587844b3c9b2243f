// The stand-in bridge's model: made-up stations, eight days of programmes, recordings,
// recording volumes and settings, built around a given "now". Everything is deterministic,
// so the page tests can check what the pages show against this input.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { encodePng } from './png.mjs';

export const INJECTED_TITLE = '<img src=x onerror=window.__injected=1>';

const ONID = 0x7fe1;
const HOUR = 3600;
const JST = 9 * HOUR;

// 04:00 Japan time of the broadcast day holding t.
export function broadcastDayStart(t) {
  const shifted = t + JST - 4 * HOUR;
  return Math.floor(shifted / 86400) * 86400 - JST + 4 * HOUR;
}

export const STATIONS = [
  { sid: 0x0408, name: 'ゼフ総合テレビ', number: 11, type: 1, visible: true, colour: [40, 90, 160] },
  { sid: 0x0410, name: 'みなとテレビ', number: 21, type: 1, visible: true, colour: [150, 70, 60] },
  { sid: 0x0418, name: 'あおば放送', number: 31, type: 1, visible: true, colour: [50, 130, 80] },
  { sid: 0x0420, name: 'しおかぜテレビ（試験放送）', number: 41, type: 1, visible: false, colour: [90, 90, 90] },
  { sid: 0x0588, name: 'ゼフ総合ワンセグ', number: 611, type: 6, visible: true, colour: [40, 90, 160] },
];

export function objectIdOf(sid) {
  return ((ONID << 16) | sid) >>> 0;
}

const TITLES = [
  // [title, genre main, sub, minutes]
  ['おはようニュース', 0, 0, 60],
  ['天気予報', 0, 1, 15],
  ['連続ドラマ　海辺の町', 3, 0, 45],
  ['昼のバラエティ　笑顔の時間', 5, 2, 90],
  ['プロ野球中継　ナイター', 1, 1, 120],
  ['世界の車窓から見る日本の四季 特別編 ～北海道から沖縄まで、列車で巡る長い旅の記録～', 8, 1, 60],
  ['アニメ　星の子どもたち', 7, 0, 30],
  ['映画劇場「遠い夏の日」', 6, 1, 120],
  ['ジャズの夕べ', 4, 3, 30],
  ['きょうの料理', 2, 5, 30],
  ['囲碁・将棋の時間', 10, 3, 60],
  ['手話ニュース', 11, 4, 15],
];

function channelDict(s, current) {
  return {
    objectId: objectIdOf(s.sid),
    visible: s.visible,
    broadcastType: s.type,
    serviceId: s.sid,
    originalNetworkId: ONID,
    digitalNumber: s.number,
    branchNumber: null,
    serviceName: s.name,
    previewing: current === s.sid,
    previewPoint: 0,
  };
}

// The English reading of each area code, as the application's English table gives it.
function englishAreaNames() {
  const plist = readFileSync(fileURLToPath(new URL('../../../app/resources/locale/en/Localizable.plist', import.meta.url)), 'utf8');
  const names = new Map();
  for (const m of plist.matchAll(/<key>Areacode_(\d+)<\/key>\s*<string>([^<]*)<\/string>/g)) names.set(Number(m[1]), m[2]);
  return names;
}

// The preset location table as the bridge gives it: the preset table's names, each area's
// English reading, and a prefecture's where all its areas share one before their parentheses.
function presetTable() {
  const csv = readFileSync(fileURLToPath(new URL('../../../app/resources/channellist.csv', import.meta.url)), 'utf8');
  const english = englishAreaNames();
  const regions = [];
  let id = 0;
  for (const line of csv.split('\n')) {
    const fields = line.split(',');
    const [region, prefecture, area] = fields;
    if (!area) continue;
    let r = regions.find((x) => x.name === region);
    if (!r) regions.push((r = { name: region, prefectures: [] }));
    let p = r.prefectures.find((x) => x.name === prefecture);
    if (!p) r.prefectures.push((p = { name: prefecture, areas: [] }));
    if (!p.areas.some((a) => a.name === area)) {
      const nameEn = english.get(Number(fields[10]));
      p.areas.push({ presetAreaId: id++, name: area, ...(nameEn ? { nameEn } : {}) });
    }
  }
  for (const r of regions) {
    for (const p of r.prefectures) {
      const bases = new Set(p.areas.map((a) => (a.nameEn ? a.nameEn.split(' (')[0] : null)));
      if (bases.size === 1 && !bases.has(null)) p.nameEn = [...bases][0];
    }
  }
  return { regions };
}

// The programmes of one station from three hours before day 0 to two hours after day 7.
function schedule(station, index, day0) {
  const events = [];
  let t = day0 - 3 * HOUR;
  const end = day0 + 8 * 86400 + 2 * HOUR;
  let eventId = 0x1000;
  let n = index * 5;
  while (t < end) {
    const [title, main, sub, minutes] = TITLES[n % TITLES.length];
    let duration = minutes * 60;
    const start = t;
    t += duration;
    n += 1;
    const e = {
      eventId: eventId++,
      name: title,
      start,
      duration,
      genre: [{ main, sub }],
      description: `${title}。${station.name}がお送りします。`,
      items: n % 3 === 0 ? [
        { name: '出演者', text: '山田 太郎\n佐藤 花子' },
        { name: '番組内容', text: `${title}の見どころを紹介します。` },
      ] : [],
      freeCA: 0,
      rating: 0,
    };
    events.push(e);
  }
  return events;
}

export function makeModel(now = Date.now() / 1000, options = {}) {
  const day0 = broadcastDayStart(now);
  const guide = new Map();
  STATIONS.forEach((s, i) => {
    const base = s.type === 6 ? 0 : i;
    let events = schedule(s, base, day0);
    if (s.sid === 0x0410) {
      // A damaged schedule: one programme of day 0 runs 15 minutes into the next.
      const k = events.findIndex((e) => e.start >= day0 + 16 * HOUR);
      events[k] = { ...events[k], duration: events[k].duration + 15 * 60 };
    }
    if (s.sid === 0x0418) {
      // Off the air from 01:00 to 04:00 of day 0's night, or of the next night when now is in
      // that window (the programme on air below must exist whatever the time of day).
      const night = now >= day0 + 21 * HOUR ? day0 + 45 * HOUR : day0 + 21 * HOUR;
      events = events.filter((e) => !(e.start >= night && e.start < night + 3 * HOUR));
      // The programme on air now has a title that is markup.
      const k = events.findIndex((e) => e.start <= now && now < e.start + e.duration);
      if (k >= 0) events[k] = { ...events[k], name: INJECTED_TITLE, description: INJECTED_TITLE };
    }
    guide.set(s.sid, events);
  });

  const recordings = [
    { id: 1001, title: '連続ドラマ　海辺の町　第3話', sid: 0x0408, start: day0 - 2 * 86400 + 17 * HOUR, duration: 54 * 60 + 12, watched: true, locked: false, resume: 0 },
    { id: 4294967301, title: INJECTED_TITLE, sid: 0x0418, start: day0 - 86400 + 15 * HOUR, duration: 30 * 60, watched: false, locked: true, resume: 0 },
    { id: 1003, title: TITLES[5][0], sid: 0x0410, start: day0 - 5 * 86400 + 20 * HOUR, duration: 2 * HOUR + 3, watched: false, locked: false, resume: 1800.5 },
    { id: 1004, title: '昼のニュース', sid: 0x0588, start: now - 3 * HOUR, duration: 15 * 60, watched: true, locked: false, resume: 0 },
  ];

  return {
    day0,
    clockOffset: now - Date.now() / 1000,
    stations: STATIONS.map((s) => ({ ...s })),
    guide,
    recordings,
    thumbnails: new Map(recordings.map((r, i) => [r.id, thumbnail(STATIONS[i % 3].colour)])),
    current: options.current ?? 0x0408,
    last: options.current ?? 0x0408,
    playing: null, // recording id
    playPosition: 0,
    paused: false,
    recording: null, // { id, sid, start, stop }
    partitions: [
      { partitionId: 1, path: '内蔵ディスク', recordableTime: 36000 },
      { partitionId: 2, path: 'USB ディスク (録画用)', recordableTime: 7260 },
    ],
    partition: options.partition ?? 1,
    presetTable: presetTable(),
    presetLocationId: 3,
    segment: 1,
    cognitive: false,
    easySettingDone: options.easySettingDone ?? true,
    volume: 0.8,
    mute: false,
    fullscreen: false,
    epgRatio: 2,
    subtitle: 1,
    textSuper: 0,
    audioEs: 1,
    dualMono: 0,
    searchCondition: options.searchCondition ?? null,
    writerRunning: false,
    scanning: false,
    scanProgress: 0,
    platformInfo: {
      'Application Version': '0.1',
      'Vendor Name': '',
      'Model Name': 'ZEPH-QM200',
      'Serial Number': 'QM2-00012345',
      'Firmware Version': '1.2.3',
      'Tuner Version': 'T-2.10',
    },
    channelDict,
  };
}

function thumbnail([r, g, b]) {
  const png = encodePng(160, 90, (x, y) => {
    const shade = 0.6 + 0.4 * (y / 90);
    const stripe = (x >> 4) % 2 === 0 ? 1 : 0.85;
    return [r * shade * stripe, g * shade * stripe, b * shade * stripe].map((v) => Math.min(255, Math.round(v)));
  });
  return png.toString('base64');
}
