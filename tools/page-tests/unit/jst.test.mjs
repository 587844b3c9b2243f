// Japan time, whatever the machine's zone: compared with python3's zoneinfo. Run with
// TZ=America/New_York (as CTest does) so that a use of the machine's zone shows.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  jstParts, broadcastDayStart, formatDate, formatShortDate, formatTime, formatClock, formatLength,
} from '../../../app/resources/html/html_melk/common/jst.js';

// Instants around New York's and Japan's changes of date, daylight saving and year, leap
// days, fractions, before 1970, and a spread of others.
function instants() {
  const list = [
    0, -1, -1.5, 0.999, 59.999, 86399.5,
    Date.UTC(2024, 2, 10, 6, 59, 59) / 1000, Date.UTC(2024, 2, 10, 7, 0, 0) / 1000, // New York springs forward
    Date.UTC(2024, 10, 3, 5, 59, 59) / 1000, Date.UTC(2024, 10, 3, 6, 0, 0) / 1000, // and falls back
    Date.UTC(2023, 11, 31, 14, 59, 59) / 1000, Date.UTC(2023, 11, 31, 15, 0, 0) / 1000, // Japan's new year
    Date.UTC(2024, 1, 28, 15, 0, 0) / 1000, Date.UTC(2024, 1, 29, 14, 59, 59.5) / 1000, // 29 February
    Date.UTC(2024, 5, 1, 18, 59, 59) / 1000, Date.UTC(2024, 5, 1, 19, 0, 0) / 1000, // 04:00 JST
    Date.UTC(2038, 0, 19, 3, 14, 8) / 1000, Date.UTC(2099, 11, 31, 23, 59, 59) / 1000,
  ];
  let x = 12345;
  for (let i = 0; i < 400; i += 1) {
    x = (x * 1103515245 + 12345) % 2147483648;
    list.push(631152000 + (x / 2147483648) * (4102444800 - 631152000));
  }
  return list;
}

function pythonJapan(list) {
  const script = `
import json, math, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
tokyo = ZoneInfo('Asia/Tokyo')
out = []
for t in json.load(sys.stdin):
    s = math.floor(t)
    d = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=s)
    j = d.astimezone(tokyo)
    # 04:00 Japan time of the broadcast day: the Japan date of (t - 4 h) at 04:00.
    b = (d - timedelta(hours=4)).astimezone(tokyo)
    start = datetime(b.year, b.month, b.day, 4, tzinfo=tokyo)
    out.append([j.year, j.month, j.day, j.hour, j.minute, j.second, (j.weekday() + 1) % 7,
                (start - datetime(1970, 1, 1, tzinfo=timezone.utc)).total_seconds()])
print(json.dumps(out))
`;
  return JSON.parse(execFileSync('python3', ['-c', script], { input: JSON.stringify(list) }).toString());
}

test('the machine is not on Japan time (the comparison below then means something)', () => {
  if (process.env.TZ) assert.notEqual(new Date(Date.UTC(2024, 0, 1)).getTimezoneOffset(), -540);
});

test('calendar fields and the broadcast day start equal python zoneinfo Asia/Tokyo', () => {
  const list = instants();
  const expected = pythonJapan(list);
  list.forEach((t, i) => {
    const p = jstParts(t);
    const [year, month, day, hour, minute, second, weekday, dayStart] = expected[i];
    assert.deepEqual(p, { year, month, day, hour, minute, second, weekday }, `instant ${t}`);
    assert.equal(broadcastDayStart(t), dayStart, `broadcast day of ${t}`);
  });
});

test('texts of dates and lengths', () => {
  const t = Date.UTC(2024, 3, 5, 10, 0, 0) / 1000; // 19:00 JST, Friday
  const cases = [
    [formatDate(t, 'ja'), '2024年4月5日(金)'],
    [formatDate(t, 'en'), 'Fri, Apr 5, 2024'],
    [formatShortDate(t, 'ja'), '4/5(金)'],
    [formatShortDate(t, 'en'), 'Fri, Apr 5'],
    [formatTime(t), '19:00'],
    [formatTime(t + 5 * 3600 + 59.9), '00:00'],
    [formatClock(3723), '1:02:03'],
    [formatClock(59.9), '0:59'],
    [formatLength(5400, 'ja'), '1時間30分'],
    [formatLength(5400, 'en'), '1 h 30 min'],
    [formatLength(3600, 'en'), '1 h'],
    [formatLength(59, 'ja'), '0分'],
    [formatDate(null, 'ja'), ''],
    [formatTime(Number.NaN), ''],
    [formatClock(-1), ''],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.equal(jstParts('1700000000'), null);
  assert.equal(broadcastDayStart(undefined), null);
});
