// Where the guide draws each programme of one service in one broadcast day: times become
// offsets in minutes from the day's start, programmes cut at the day's edges, overlapping
// programmes (a damaged or changing schedule) side by side in lanes, and the stretches no
// programme covers as gaps. Pure functions, no page.

import { jstParts } from './jst.js';

const MINUTE = 60;

function isInstant(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

// The programmes' time spans: the start as sent; an end that is missing or before the start
// runs to the next programme's start (at most an hour), else half an hour.
function spans(items) {
  const withStart = [];
  items.forEach((item, index) => {
    if (item && isInstant(item.startDate)) withStart.push({ item, index, start: item.startDate });
  });
  // At equal starts the longer programme comes first (and takes the left lane).
  const endOf = (s) => (isInstant(s.item.endDate) ? s.item.endDate : -Infinity);
  withStart.sort((a, b) => a.start - b.start || endOf(b) - endOf(a) || a.index - b.index);
  const seen = new Set();
  const out = [];
  for (let i = 0; i < withStart.length; i += 1) {
    const s = withStart[i];
    const key = s.item.objectId == null ? null : `${s.item.objectId}@${s.start}`;
    if (key !== null) {
      if (seen.has(key)) continue;
      seen.add(key);
    }
    let end = s.item.endDate;
    let openEnd = false;
    if (!isInstant(end) || end < s.start) {
      openEnd = true;
      const next = withStart.slice(i + 1).find((n) => n.start > s.start);
      end = next ? Math.min(next.start, s.start + 3600) : s.start + 30 * MINUTE;
    }
    out.push({ item: s.item, start: s.start, end, openEnd });
  }
  return out;
}

// Lays out one service's programmes of the day [dayStart, dayStart + length).
// Returns { blocks, gaps }: each block { item, start, end, top, height, lane, lanes,
// clippedStart, clippedEnd, openEnd } and each gap { start, end, top, height }, tops and
// heights in minutes from the day's start.
export function layoutServiceDay(items, dayStart, length = 86400) {
  const dayEnd = dayStart + length;
  const visible = [];
  for (const s of spans(Array.isArray(items) ? items : [])) {
    const from = Math.max(s.start, dayStart);
    const to = Math.min(s.end, dayEnd);
    // Programmes wholly outside the day go; one of no length inside it stays as a line.
    if (to < from || from >= dayEnd || (to === from && s.end > s.start)) continue;
    visible.push({
      ...s,
      from,
      to,
      clippedStart: s.start < dayStart,
      clippedEnd: s.end > dayEnd,
    });
  }

  // Clusters of programmes that overlap one another, each laid out in lanes.
  const blocks = [];
  let cluster = [];
  let clusterEnd = -Infinity;
  const flush = () => {
    const laneEnds = [];
    for (const v of cluster) {
      let lane = laneEnds.findIndex((end) => end <= v.from);
      if (lane < 0) {
        lane = laneEnds.length;
        laneEnds.push(v.to);
      } else {
        laneEnds[lane] = v.to;
      }
      v.lane = lane;
    }
    for (const v of cluster) {
      blocks.push({
        item: v.item,
        start: v.start,
        end: v.end,
        top: (v.from - dayStart) / MINUTE,
        height: (v.to - v.from) / MINUTE,
        lane: v.lane,
        lanes: laneEnds.length,
        clippedStart: v.clippedStart,
        clippedEnd: v.clippedEnd,
        openEnd: v.openEnd,
      });
    }
    cluster = [];
    clusterEnd = -Infinity;
  };
  for (const v of visible) {
    if (cluster.length > 0 && v.from >= clusterEnd) flush();
    cluster.push(v);
    clusterEnd = Math.max(clusterEnd, v.to);
  }
  if (cluster.length > 0) flush();

  // Gaps of a minute or more.
  const gaps = [];
  let covered = dayStart;
  for (const b of [...blocks].sort((a, c) => a.top - c.top)) {
    const from = dayStart + b.top * MINUTE;
    if (from - covered >= MINUTE) gaps.push({ start: covered, end: from });
    covered = Math.max(covered, from + b.height * MINUTE);
  }
  if (dayEnd - covered >= MINUTE) gaps.push({ start: covered, end: dayEnd });
  for (const g of gaps) {
    g.top = (g.start - dayStart) / MINUTE;
    g.height = (g.end - g.start) / MINUTE;
  }
  return { blocks, gaps };
}

// The hour lines of a day: { top (minutes), hour (Japan time, 0-23) }.
export function hourMarks(dayStart, length = 86400) {
  const marks = [];
  for (let t = dayStart; t < dayStart + length; t += 3600) {
    marks.push({ top: (t - dayStart) / MINUTE, hour: jstParts(t).hour });
  }
  return marks;
}

// Pixels per minute for each zoom ratio the settings keep (1 to 4; 2 by default).
const ZOOM = { 1: 1.5, 2: 2.5, 3: 3.5, 4: 5 };
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;

export function clampZoom(ratio) {
  const r = Math.round(Number(ratio));
  if (!Number.isFinite(r)) return 2;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, r));
}

export function pixelsPerMinute(ratio) {
  return ZOOM[clampZoom(ratio)];
}

// The block of a column that a move from another column at `time` lands on: the one
// covering the time, else the nearest by start.
export function blockAt(blocks, time) {
  let best = null;
  let bestDistance = Infinity;
  for (const b of blocks) {
    const from = b.top;
    const to = b.top + b.height;
    if (time >= from && time < to) return b;
    const d = Math.min(Math.abs(time - from), Math.abs(time - to));
    if (d < bestDistance) {
      best = b;
      bestDistance = d;
    }
  }
  return best;
}
