// The first-run setting: consent (nothing chosen until the user chooses), area, channel scan,
// the channels found, reception mode, and the finish on the first channel, which closes the
// first-run window.

import { Page, t } from '../common/page.js';
import { notice } from '../common/ui.js';
import { channelLabel } from '../common/format.js';
import { AreaPicker, Scan, Visibility, loadSegment, setSegment } from '../common/setup.js';

const page = new Page();
const $ = (id) => document.getElementById(id);
const steps = [...document.querySelectorAll('.wizard-step')];
const stepMarks = [...document.querySelectorAll('#steps li')];
const LAST = steps.length - 1;

let step = 0;
let scanned = false;
let channels = [];

const area = new AreaPicker(page, { region: $('region'), prefecture: $('prefecture'), area: $('area') });
const visibility = new Visibility(page, $('visibility'));
const segmentRadios = [...document.querySelectorAll('input[name=segment]')];
const consentRadios = [...document.querySelectorAll('input[name=consent]')];
new Scan(page, {
  start: $('scan-start'),
  cancel: $('scan-cancel'),
  bar: $('scan-bar'),
  text: $('scan-text'),
  onEnd: (state) => {
    scanned = state === 4;
    update();
  },
});

function firstChannel() {
  const visible = visibility.entries().filter((e) => e.visible).map((e) => e.objectId);
  const list = channels.filter((c) => visible.includes(c.objectId));
  return list.find((c) => c.broadcastType === 1) || list[0] || null;
}

// Whether the step's choice has been made.
function ready() {
  if (step === 0) return consentRadios.some((r) => r.checked);
  if (step === 1) return area.value() !== null;
  if (step === 2) return scanned;
  if (step === 3) return firstChannel() !== null;
  if (step === 4) return segmentRadios.some((r) => r.checked);
  return firstChannel() !== null;
}

function update() {
  steps.forEach((s, i) => {
    s.hidden = i !== step;
  });
  stepMarks.forEach((m, i) => {
    if (i === step) m.setAttribute('aria-current', 'step');
    else m.removeAttribute('aria-current');
    m.classList.toggle('done', i < step);
  });
  $('back').disabled = step === 0;
  $('next').textContent = step === LAST ? t('initial.start') : t('initial.next');
  $('next').disabled = !ready();
  if (step === 3) $('no-channels').hidden = channels.length > 0;
  if (step === LAST) {
    const c = firstChannel();
    $('first-channel').textContent = c ? channelLabel(c) : '';
  }
}

// What leaving a step stores.
async function leave() {
  if (step === 0) {
    const yes = consentRadios.find((r) => r.checked).value === 'yes';
    const reply = await page.call('reqSetCognitiveSetting', { isSendBehaviorHistory: yes });
    return Boolean(reply && reply.ok);
  }
  if (step === 1) {
    const ok = await area.apply();
    if (ok) scanned = false;
    return ok;
  }
  if (step === 2) {
    channels = await visibility.load();
    return true;
  }
  if (step === 3) return visibility.save();
  if (step === 4) return setSegment(page, Number(segmentRadios.find((r) => r.checked).value));
  return true;
}

async function finish() {
  const c = firstChannel();
  if (!c) return;
  const reply = await page.call('reqSelectChannel', {
    serviceId: c.serviceId,
    originalNetworkId: c.originalNetworkId,
    fullscreen: false,
    rect: { left: 0, right: 0, width: 0, height: 0 },
  });
  if (!(reply && reply.ok)) {
    notice(t('initial.startFailed'), 'error');
    return;
  }
  await page.call('reqToggleWindow', { windowType: 12 });
}

$('next').addEventListener('click', async () => {
  if (!ready()) return;
  $('next').disabled = true;
  if (step === LAST) {
    await finish();
    update();
    return;
  }
  if (await leave()) {
    step += 1;
    update();
    const heading = steps[step].querySelector('h2');
    heading.tabIndex = -1;
    heading.focus();
  } else {
    notice(t('initial.saveFailed'), 'error');
    update();
  }
});
$('back').addEventListener('click', () => {
  if (step === 0) return;
  step -= 1;
  update();
});
for (const r of [...consentRadios, ...segmentRadios]) r.addEventListener('change', update);
$('visibility').addEventListener('change', update);
$('area').addEventListener('change', update);

update();
page.start(async () => {
  const state = await page.call('reqGetInitializeSettingState');
  $('done-note').hidden = !(state && state.ok && state.data && state.data.isInitialize === 0);
  await Promise.all([area.load(), loadSegment(page, segmentRadios)]);
  channels = await visibility.load();
  update();
});
