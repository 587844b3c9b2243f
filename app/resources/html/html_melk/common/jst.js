// Dates of the broadcast, always in Japan time (UTC+9, no daylight saving since 1951),
// whatever time zone the machine is in. Instants are seconds since 1970 as the bridge sends
// them (fractions allowed).

const JST_OFFSET_MS = 9 * 3600 * 1000;
export const DAY_SECONDS = 86400;
// A broadcast day runs from 04:00 to 04:00 the next morning.
export const BROADCAST_DAY_START_HOUR = 4;

const WEEKDAYS = {
  ja: ['日', '月', '火', '水', '木', '金', '土'],
  en: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
};
const MONTHS_EN = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov',
  'Dec'];

function isInstant(sec) {
  return typeof sec === 'number' && Number.isFinite(sec);
}

// The calendar fields of an instant in Japan time; null for anything that is not a number.
export function jstParts(sec) {
  if (!isInstant(sec)) return null;
  const d = new Date(Math.floor(sec * 1000) + JST_OFFSET_MS);
  if (Number.isNaN(d.getTime())) return null;
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    weekday: d.getUTCDay(),
  };
}

// 00:00 Japan time of the instant's day.
export function jstMidnight(sec) {
  const p = jstParts(sec);
  if (!p) return null;
  return Date.UTC(p.year, p.month - 1, p.day) / 1000 - JST_OFFSET_MS / 1000;
}

// 04:00 Japan time of the broadcast day that holds the instant.
export function broadcastDayStart(sec) {
  if (!isInstant(sec)) return null;
  const shift = BROADCAST_DAY_START_HOUR * 3600;
  return jstMidnight(sec - shift) + shift;
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatTime(sec) {
  const p = jstParts(sec);
  return p ? `${pad2(p.hour)}:${pad2(p.minute)}` : '';
}

export function weekdayName(weekday, lang) {
  return (WEEKDAYS[lang] || WEEKDAYS.ja)[weekday];
}

// "4/5(金)" or "Fri, Apr 5".
export function formatShortDate(sec, lang) {
  const p = jstParts(sec);
  if (!p) return '';
  if (lang === 'en') return `${WEEKDAYS.en[p.weekday]}, ${MONTHS_EN[p.month - 1]} ${p.day}`;
  return `${p.month}/${p.day}(${WEEKDAYS.ja[p.weekday]})`;
}

// "2024年4月5日(金)" or "Fri, Apr 5, 2024".
export function formatDate(sec, lang) {
  const p = jstParts(sec);
  if (!p) return '';
  if (lang === 'en') {
    return `${WEEKDAYS.en[p.weekday]}, ${MONTHS_EN[p.month - 1]} ${p.day}, ${p.year}`;
  }
  return `${p.year}年${p.month}月${p.day}日(${WEEKDAYS.ja[p.weekday]})`;
}

export function formatDateTime(sec, lang) {
  if (!isInstant(sec)) return '';
  return `${formatDate(sec, lang)} ${formatTime(sec)}`;
}

// "19:00–20:54"; an open end gives "19:00–".
export function formatSpan(start, end) {
  if (!isInstant(start)) return '';
  return `${formatTime(start)}–${isInstant(end) ? formatTime(end) : ''}`;
}

// A length in whole seconds as "1:02:03" (hours only when there are any).
export function formatClock(seconds) {
  if (!isInstant(seconds) || seconds < 0) return '';
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(r)}` : `${m}:${pad2(r)}`;
}

// A length for reading: "1時間30分" or "1 h 30 min" (minutes rounded down).
export function formatLength(seconds, lang) {
  if (!isInstant(seconds) || seconds < 0) return '';
  const total = Math.floor(seconds / 60);
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (lang === 'en') {
    if (h === 0) return `${m} min`;
    return m === 0 ? `${h} h` : `${h} h ${m} min`;
  }
  if (h === 0) return `${m}分`;
  return m === 0 ? `${h}時間` : `${h}時間${m}分`;
}
