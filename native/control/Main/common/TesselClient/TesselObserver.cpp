/*
 * Translates engine notifications into messages for a single registered observer and keeps the
 * channel table of the live stream. Notifications enter through staticReceiveNotify, are sorted by
 * type in receiveNotify and leave through post. Live-channel notifications also gather bits in
 * liveBits_ and refresh the table, which the channel getters read. The observer, the table and the
 * selected channel have separate mutexes, and the table's is released before a message is posted.
 */
#include "native/control/Main/common/TesselClient/TesselObserver.h"

#include "native/control/Main/common/Receiver/ReceiverConversion.h"
#include "native/control/Main/common/TesselClient/LiveRecordStream.h"
#include "native/control/tessel/Tessel/Stream/ITesselLiveStream.h"
#include "native/control/tessel/Tessel/Stream/ITesselStreamInformation.h"
#include "native/control/tessel/lib/base/IUNotification.h"

using namespace zeph::receiver;

// There is room for one observer; a further one gets kBusy until the first is removed, even if it
// is the same object.
uint32_t TesselObserver::addObserver(IReceiverObserver* observer,
                                     const TesselNotifyProperty& property) {
  if (!observer) return kBadParameter;
  std::lock_guard g(observerMutex_);
  if (observer_) return kBusy;
  observer_ = observer;
  property_ = property;
  return kOk;
}

uint32_t TesselObserver::removeObserver(IReceiverObserver* observer) {
  std::lock_guard g(observerMutex_);
  if (!observer || observer != observer_) return kBadParameter;
  observer_ = nullptr;
  return kOk;
}

void TesselObserver::staticReceiveNotify(void* context, IUNotification* notification) {
  if (context && notification) static_cast<TesselObserver*>(context)->receiveNotify(notification);
}

bool TesselObserver::flag(uint32_t index) {
  std::lock_guard g(observerMutex_);
  return property_.on(index);
}

// The observer is called with observerMutex_ held, so removeObserver on another thread waits for a
// running notify and no message follows its return. Calling addObserver or removeObserver from
// inside notify would take the same mutex again.
void TesselObserver::post(note_msg_t& m) {
  std::lock_guard g(observerMutex_);
  if (observer_) observer_->notify(&m);
}

void TesselObserver::receiveNotify(IUNotification* n) {
  const void* sender = n->getSender();
  const uint32_t type = n->getType(), value = n->getValue();
  note_msg_t m;
  switch (type) {
    case 4:  // service selection completed: recoveries after an error
      // exchange clears the mark as it reads it, so the pair of recovery messages goes out once,
      // however many errors came before. The mark is cleared even when the flag is off.
      if (errorRaised_.exchange(false) && flag(TesselNotifyProperty::kServiceAndErrors)) {
        m.kind = 1;
        m.type = 101;
        m.param1 = 0xE202;
        post(m);
        m.param1 = 0xE203;
        post(m);
      }
      return;
    case 10: {
      errorRaised_ = true;
      if (!flag(TesselNotifyProperty::kServiceAndErrors)) return;
      const uint32_t low = value & 0xFFFF;
      m.kind = 1;
      m.type = 100;
      // The range is tested on the low 16 bits, but the code is cut from the full value. For
      // 0xE2024 the low part 0x2024 is in range, param1 becomes 0xE202 and param2 the last digit,
      // 4. Outside the range the message goes out without either being set.
      if (low >= 0x2000 && low <= 0x4020) {
        m.param1 = (value >> 4) & 0xFFFF;
        m.param2 = value & 0xF;
      }
      post(m);
      return;
    }
    case 11:
      if (flag(TesselNotifyProperty::kLiveChannel)) notifyLiveChannelInfo(sender, value);
      return;
    case 12:
    case 14:
      m.kind = 3;
      m.type = type == 12 ? 11 : 12;
      post(m);
      return;
    case 16:
    case 18:
      m.kind = 3;
      m.type = type == 16 ? 13 : 14;
      m.param1 = value;
      post(m);
      return;
    case 20:
      if (!flag(TesselNotifyProperty::kEventInformation)) return;
      m.kind = 4;
      m.param1 = value;
      post(m);
      return;
    case 22:
      updatedParentalControl(sender);
      return;
    case 23:
      updatedStreamDatetime(sender);
      return;
    case 30:
    case 31:
    case 32:
    case 33:
      // Type 30 always passes; 31 to 33 need bml_. The value is split in halves: 0x00030010 gives
      // param2 0x10 and param3 3.
      if (type != 30 && !bml_) return;
      m.kind = 22;
      m.param1 = type;
      m.param2 = value & 0xFFFF;
      m.param3 = value >> 16;
      post(m);
      return;
    case 44:
      m.kind = 10;
      m.type = 3;
      post(m);
      return;
    default:
      return;
  }
}

// Gathers bits over several notifications. If 8 comes first, nothing else happens; a following 1
// makes 9, so the table is read, kind 26 is posted and, unless the standard is 2, kind 16 as well.
// Standard 2 also waits for bit 2, that is for 0xB.
void TesselObserver::notifyLiveChannelInfo(const void* sender, uint32_t value) {
  const uint32_t bits = liveBits_.fetch_or(value) | value;
  if (value != 1 && !((bits & 1) && (bits & 8))) return;
  TesselStandard standard;
  {
    std::lock_guard g(tableMutex_);
    // The sender is the live stream the engine posts for.
    auto* live = const_cast<ITesselLiveStream*>(static_cast<const ITesselLiveStream*>(sender));
    unsigned int count = kMaxChannels;
    if (live && accepted(live->getChannels(table_, count))) {
      tableValid_ = true;
      // The reported count is capped, so the searches over table_ never go beyond kMaxChannels
      // entries.
      tableCount_ = count > kMaxChannels ? kMaxChannels : count;
      ITesselStreamInformation* info = nullptr;
      // Stays 0 when the stream information cannot be had, and completeness then needs just bits 1
      // and 8.
      tableStandard_ = 0;
      if (accepted(live->queryStreamInformationInterface(&info)) && info) {
        tableStandard_ = info->getTesselStandard();
        info->release();
      }
    } else {
      tableValid_ = false;
      tableCount_ = 0;
    }
    standard = tableStandard_;
  }
  note_msg_t m;
  if (value == 1) {
    m.kind = 26;
    post(m);
  }
  // Read again, so that bits added by another thread during the table update count too.
  const uint32_t now = liveBits_.load();
  const bool complete = standard == 2 ? (now & 0xB) == 0xB : (now & 0x9) == 0x9;
  if (complete) {
    // Starts the next round from nothing: kind 16 comes again once the full set of bits has been
    // gathered anew.
    liveBits_ = 0;
    m.kind = 16;
    post(m);
  }
}

// Here the sender is the stream information, not the live stream. The cast from void does no
// adjustment, so the poster must pass exactly that interface pointer.
void TesselObserver::updatedParentalControl(const void* sender) {
  auto* info =
      const_cast<ITesselStreamInformation*>(static_cast<const ITesselStreamInformation*>(sender));
  uint8_t rate = 0;
  if (!info || !accepted(info->getParentalRate(&rate))) return;
  note_msg_t m;
  m.kind = 5;
  m.param1 = rate;
  post(m);
}

void TesselObserver::updatedStreamDatetime(const void* sender) {
  auto* info =
      const_cast<ITesselStreamInformation*>(static_cast<const ITesselStreamInformation*>(sender));
  unsigned char date[5];
  if (!info || !accepted(info->getDate(date))) return;
  const int64_t seconds = totSeconds(date);
  // A negative result marks a date that could not be turned into a time, and no message is sent
  // for it.
  if (seconds < 0) return;
  note_msg_t m;
  m.kind = 37;
  m.param1 = static_cast<uint32_t>(seconds);
  post(m);
}

uint32_t TesselObserver::setChannel(const CTesselChannel& channel) {
  std::lock_guard g(channelMutex_);
  selected_ = channel;
  return kOk;
}

// Returns with tableMutex_ held, also when the answer is null, so each call must be paired with
// unlockCurrentChannels on the same thread. Until then the table cannot change, and live-channel
// notifications that need it wait. count is left alone when null is returned.
const CTesselChannel* TesselObserver::getCurrentChannels(uint32_t& count) {
  tableMutex_.lock();
  if (!tableValid_) return nullptr;
  count = tableCount_;
  return table_;
}

void TesselObserver::unlockCurrentChannels() { tableMutex_.unlock(); }

// Service 0 stands for the default channel and is passed on before locking, since
// getDefaultChannel takes the same mutex. oneSegment matters in that case alone. kNoObject means
// there is no table, kBadParameter that the service is not in it; out is then unchanged.
uint32_t TesselObserver::getCurrentChannel(uint16_t serviceId, bool oneSegment,
                                           CTesselChannel& out) {
  if (serviceId == 0) return getDefaultChannel(oneSegment, out);
  std::lock_guard g(tableMutex_);
  if (!tableValid_) return kNoObject;
  for (uint32_t i = 0; i < tableCount_; ++i)
    if (table_[i].getServiceID() == serviceId) {
      out = table_[i];
      return kOk;
    }
  return kBadParameter;
}

// Takes the first channel in table order of the wanted kind whose service ID has its low three
// bits clear: 1024 qualifies, 1025 does not.
uint32_t TesselObserver::getDefaultChannel(bool oneSegment, CTesselChannel& out) {
  std::lock_guard g(tableMutex_);
  if (!tableValid_) return kNoObject;
  for (uint32_t i = 0; i < tableCount_; ++i)
    if (table_[i].isOneSegmentBroadcast(tableStandard_) == oneSegment &&
        (table_[i].getServiceID() & 7) == 0) {
      out = table_[i];
      return kOk;
    }
  return kBadParameter;
}

// The entries stay in table_, but the lookups answer kNoObject until a live-channel notification
// reads a new table.
void TesselObserver::clearCurrentChannels() {
  std::lock_guard g(tableMutex_);
  tableValid_ = false;
  tableCount_ = 0;
}
