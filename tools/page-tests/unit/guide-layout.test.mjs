// Where the guide draws programmes: overlaps side by side, days cut at 04:00, midnight, gaps.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { layoutServiceDay, hourMarks, blockAt, pixelsPerMinute, clampZoom } from '../../../app/resources/html/html_melk/common/guide-layout.js';

// 04:00 JST on 5 April 2024.
const DAY = Date.UTC(2024, 3, 4, 19, 0, 0) / 1000;
// A programme from hh:mm for some minutes; hours past 24 run into the next morning.
const at = (hh, mm = 0) => DAY + ((hh - 4) * 60 + mm) * 60;
let nextId = 1;
const prog = (from, minutes, extra = {}) => ({ objectId: nextId++, startDate: from, endDate: from + minutes * 60, ...extra });

const brief = (layout) => ({
  blocks: layout.blocks.map((b) => [b.item.objectId, b.top, b.height, b.lane, b.lanes]),
  gaps: layout.gaps.map((g) => [g.top, g.height]),
});

test('programmes one after another fill the day without gaps', () => {
  nextId = 1;
  const items = [];
  for (let t = DAY; t < DAY + 86400; t += 3600) items.push(prog(t, 60));
  const { blocks, gaps } = layoutServiceDay(items, DAY);
  assert.equal(blocks.length, 24);
  assert.deepEqual(gaps, []);
  blocks.forEach((b, i) => assert.deepEqual([b.top, b.height, b.lane, b.lanes], [i * 60, 60, 0, 1]));
});

test('cases', async (t) => {
  const cases = [
    {
      name: 'a gap between programmes and after the last',
      items: () => [prog(at(4), 60), prog(at(6), 60)],
      want: { blocks: [[1, 0, 60, 0, 1], [2, 120, 60, 0, 1]], gaps: [[60, 60], [180, 1260]] },
    },
    {
      name: 'two overlapping programmes side by side; the next one alone',
      items: () => [prog(at(20), 75), prog(at(21), 60), prog(at(22), 60)],
      want: { blocks: [[1, 960, 75, 0, 2], [2, 1020, 60, 1, 2], [3, 1080, 60, 0, 1]], gaps: [[0, 960], [1140, 300]] },
    },
    {
      name: 'a chain of overlaps needs two lanes, the first lane reused',
      items: () => [prog(at(10), 90), prog(at(11), 90), prog(at(12), 60)],
      want: { blocks: [[1, 360, 90, 0, 2], [2, 420, 90, 1, 2], [3, 480, 60, 0, 2]], gaps: [[0, 360], [540, 900]] },
    },
    {
      name: 'three at once take three lanes, whatever order they come in',
      items: () => [prog(at(8, 30), 30), prog(at(8), 60), prog(at(8), 120)],
      want: { blocks: [[3, 240, 120, 0, 3], [2, 240, 60, 1, 3], [1, 270, 30, 2, 3]], gaps: [[0, 240], [360, 1080]] },
    },
    {
      name: 'across midnight a programme stays one block',
      items: () => [prog(at(23, 30), 60)],
      want: { blocks: [[1, 1170, 60, 0, 1]], gaps: [[0, 1170], [1230, 210]] },
    },
    {
      name: 'cut at the day start (from the night before) and at the day end',
      items: () => [prog(at(3), 120), prog(at(27, 30), 90)],
      want: { blocks: [[1, 0, 60, 0, 1], [2, 1410, 30, 0, 1]], gaps: [[60, 1350]] },
    },
    {
      name: 'programmes wholly outside the day, and one ending right at its start, are left out',
      items: () => [prog(at(2), 120), prog(at(28), 30), prog(at(28, 30), 60)],
      want: { blocks: [], gaps: [[0, 1440]] },
    },
    {
      name: 'no end: to the next start, at most an hour; the last gets half an hour',
      items: () => [{ objectId: 91, startDate: at(5), endDate: null }, prog(at(5, 40), 20), { objectId: 93, startDate: at(9) }],
      want: { blocks: [[91, 60, 40, 0, 1], [1, 100, 20, 0, 1], [93, 300, 30, 0, 1]], gaps: [[0, 60], [120, 180], [330, 1110]] },
    },
    {
      name: 'a programme of no length stays as a line; one without a start or twice over goes',
      items: () => [prog(at(7), 0), { objectId: 50, startDate: null, endDate: at(8) }, prog(at(9), 30, { objectId: 60 }), prog(at(9), 30, { objectId: 60 })],
      want: { blocks: [[1, 180, 0, 0, 1], [60, 300, 30, 0, 1]], gaps: [[0, 180], [180, 120], [330, 1110]] },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      nextId = 1;
      assert.deepEqual(brief(layoutServiceDay(c.items(), DAY)), c.want);
    });
  }
});

test('flags of cut programmes and open ends', () => {
  const [a, b, c] = layoutServiceDay([prog(at(3), 120), { objectId: 9, startDate: at(12) }, prog(at(27), 120)], DAY).blocks;
  assert.deepEqual([a.clippedStart, a.clippedEnd, a.openEnd], [true, false, false]);
  assert.deepEqual([b.clippedStart, b.clippedEnd, b.openEnd], [false, false, true]);
  assert.deepEqual([c.clippedStart, c.clippedEnd], [false, true]);
  assert.equal(a.start, at(3));
});

test('hour lines run 4 to 23 and 0 to 3 in Japan time', () => {
  const marks = hourMarks(DAY);
  assert.equal(marks.length, 24);
  assert.deepEqual(marks.map((m) => m.hour), [...Array(20).keys()].map((i) => i + 4).concat([0, 1, 2, 3]));
  assert.deepEqual(marks.slice(0, 2).map((m) => m.top), [0, 60]);
});

test('moving sideways lands on the programme at that time, else the nearest', () => {
  const { blocks } = layoutServiceDay([prog(at(5), 60), prog(at(8), 60)], DAY);
  assert.equal(blockAt(blocks, 90).top, 60);
  assert.equal(blockAt(blocks, 150).top, 60);
  assert.equal(blockAt(blocks, 230).top, 240);
  assert.equal(blockAt([], 10), null);
});

test('zoom ratios stay within 1 to 4', () => {
  assert.deepEqual([0, 1, 2.4, 4, 9, 'x', null].map(clampZoom), [1, 1, 2, 4, 4, 2, 1]);
  assert.ok(pixelsPerMinute(1) < pixelsPerMinute(2) && pixelsPerMinute(3) < pixelsPerMinute(4));
});

test('garbage in gives an empty day', () => {
  assert.deepEqual(brief(layoutServiceDay(null, DAY)), { blocks: [], gaps: [[0, 1440]] });
  assert.deepEqual(brief(layoutServiceDay([null, 1, 'x', {}], DAY)), { blocks: [], gaps: [[0, 1440]] });
});
