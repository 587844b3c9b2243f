// Texts and pictures made from the bridge's forms (channel, programme, content).

import { t } from './i18n.js';

const pad3 = (n) => String(n).padStart(3, '0');

// "011" or "011-1" from a channel dictionary; "" without a number.
export function channelNumber(service) {
  if (!service || !Number.isInteger(service.digitalNumber) || service.digitalNumber <= 0) return '';
  const branch = Number.isInteger(service.branchNumber) && service.branchNumber > 0 ? `-${service.branchNumber}` : '';
  return `${pad3(service.digitalNumber)}${branch}`;
}

export function channelName(service) {
  if (!service) return t('common.unknownChannel');
  return typeof service.serviceName === 'string' && service.serviceName !== ''
    ? service.serviceName : t('common.unknownChannel');
}

// "011 ゼフ総合テレビ".
export function channelLabel(service) {
  const number = channelNumber(service);
  return number ? `${number} ${channelName(service)}` : channelName(service);
}

export function programmeName(programme) {
  return programme && typeof programme.eventName === 'string' && programme.eventName !== ''
    ? programme.eventName : t('common.noProgrammeName');
}

export function sameService(a, b) {
  return Boolean(a && b && a.serviceId === b.serviceId && a.originalNetworkId === b.originalNetworkId);
}

// The reference "reqProgramInfo" takes: service id in the high 16 bits, event id in the low.
export function programmeReference(programme) {
  const sid = programme && programme.serviceInfo && programme.serviceInfo.serviceId;
  const eid = programme && programme.objectId;
  if (!Number.isInteger(sid) || !Number.isInteger(eid)) return null;
  return (((sid & 0xffff) << 16) | (eid & 0xffff)) >>> 0;
}

// A data: address for a thumbnail the bridge sends in Base64: JPEG or PNG only.
export function thumbnailUrl(base64) {
  if (typeof base64 !== 'string' || base64.length === 0 || base64.length > 8 * 1024 * 1024) return null;
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(base64)) return null;
  if (base64.startsWith('/9j/')) return `data:image/jpeg;base64,${base64}`;
  if (base64.startsWith('iVBORw0KGgo')) return `data:image/png;base64,${base64}`;
  return null;
}

// Whether an instant lies inside a programme's times.
export function isOnAir(programme, now) {
  return Boolean(programme && typeof programme.startDate === 'number' &&
    typeof programme.endDate === 'number' && programme.startDate <= now && now < programme.endDate);
}
