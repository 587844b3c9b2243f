/*
 * Steers two live receivers as one through state_, which decides which of them is main and which
 * streams run. A segment change (set with type 232) passes through beginChangeSegment, both
 * receivers and endChangeSegment, and state_ moves only in the last, so the earlier steps still
 * see the old state. Commands enter through execute, which picks the receivers and their order and
 * lets executeInternal apply the rules for each. Notes come back through HollisObserverInternal to
 * deliver. A one-segment recording can hold a segment change back, and asked_ remembers it.
 */
#include "native/control/Main/LocalTuner/Receiver/ReceiverControlClient.h"

#include "native/control/Main/LocalTuner/Receiver/ReceiverControlLT.h"

using namespace zeph::receiver;

// Each inner receiver has its own instance, so deliver learns from fullSegment_ which of the two a
// note came from.
class ReceiverControlClient::HollisObserverInternal : public IHollisObserver {
 public:
  HollisObserverInternal(ReceiverControlClient* owner, bool fullSegment)
      : owner_(owner), fullSegment_(fullSegment) {}
  void notify(const IHollisNote* note) override {
    if (owner_ && note) owner_->deliver(note, fullSegment_);
  }

 private:
  ReceiverControlClient* owner_;
  const bool fullSegment_;
};

namespace {
// Both inner receivers get type 259; fullSegment and sub are opposites, 1 and 0 for the full one,
// 0 and 1 for the other.
ReceiverInitParam innerParam(const ReceiverInitParam& param, bool full) {
  ReceiverInitParam p;
  p.sourceType = 259;
  p.fullSegment = full ? 1 : 0;
  p.sub = full ? 0 : 1;
  p.fullSegDataBroadcast = param.fullSegDataBroadcast;
  p.standard = param.standard;
  return p;
}
}  // namespace

ReceiverControlClient::ReceiverControlClient(const ReceiverInitParam& param)
    : sourceType_(param.sourceType),
      fullSegment_(param.fullSegment),
      full_(new ReceiverControlLT(innerParam(param, true))),
      one_(new ReceiverControlLT(innerParam(param, false))),
      internalFull_(new HollisObserverInternal(this, true)),
      internalOne_(new HollisObserverInternal(this, false)) {}

ReceiverControlClient::~ReceiverControlClient() {
  // The inner receivers' threads end before the observers they call go, and before the
  // receivers' parts are destroyed (a second term does nothing).
  full_->removeObserver(internalFull_.get());
  one_->removeObserver(internalOne_.get());
  full_->term();
  one_->term();
  full_.reset();
  one_.reset();
}

// States 1, 12 and 13 make the full-segment receiver main, 0, 10 and 11 the one-segment one. Both
// stream in 11 and 12; these two differ only in which is main.
bool ReceiverControlClient::IsMainFullseg(SegmentState s) { return s == 1 || s == 12 || s == 13; }
bool ReceiverControlClient::IsMainOneseg(SegmentState s) { return s == 0 || s == 10 || s == 11; }
bool ReceiverControlClient::IsStreamingFullseg(SegmentState s) {
  return s == 1 || (s >= 11 && s <= 13);
}
bool ReceiverControlClient::IsStreamingOneseg(SegmentState s) {
  return s == 0 || (s >= 10 && s <= 12);
}

IReceiverControl* ReceiverControlClient::main() const {
  return IsMainFullseg(state_) ? static_cast<IReceiverControl*>(full_.get()) : one_.get();
}
IReceiverControl* ReceiverControlClient::sub() const {
  return IsMainFullseg(state_) ? static_cast<IReceiverControl*>(one_.get()) : full_.get();
}

// The main receiver's init decides: if it fails, both are ended, while the sub receiver's result
// does not fail the call. The observers are attached after both inits.
uint32_t ReceiverControlClient::init() {
  IReceiverControl* first = main();
  IReceiverControl* second = sub();
  uint32_t r = first->init();
  if (!isSuccess(r)) {
    term();
    return r;
  }
  second->init();
  auto internalOf = [&](IReceiverControl* rc) -> IHollisObserver* {
    return rc == full_.get() ? static_cast<IHollisObserver*>(internalFull_.get())
                             : internalOne_.get();
  };
  r = first->addObserver(internalOf(first));
  if (isSuccess(r)) {
    second->addObserver(internalOf(second));
  } else {
    full_->removeObserver(internalFull_.get());
    one_->removeObserver(internalOne_.get());
    term();
  }
  return r;
}

uint32_t ReceiverControlClient::term() {
  IReceiverControl* first = main();
  IReceiverControl* second = sub();
  full_->removeObserver(internalFull_.get());
  one_->removeObserver(internalOne_.get());
  second->term();
  return first->term();
}

uint32_t ReceiverControlClient::addObserver(IHollisObserver* observer) {
  std::lock_guard g(observerMutex_);
  observer_ = observer;
  return kOk;
}

// Clears the observer whatever pointer is passed. The mutex is recursive, so an observer may call
// this from inside its own notify.
uint32_t ReceiverControlClient::removeObserver(IHollisObserver*) {
  std::lock_guard g(observerMutex_);
  observer_ = nullptr;
  return kOk;
}

void ReceiverControlClient::deliver(const IHollisNote* note, bool fromFullSegment) {
  {
    // The lock is released after this early look so that full_->set below runs without it;
    // observer_ is therefore read anew before delivery.
    std::lock_guard g(observerMutex_);
    if (!observer_) return;
  }
  const uint32_t type = note->getType();
  if (type == HollisStreamMessage::kKind && !fromFullSegment &&
      static_cast<const HollisStreamMessage*>(note)->message == 0) {
    CReceiverInternalNotify first;
    first.notice = 0;
    full_->set(&first);
  }
  const SegmentState s = state_;
  // Component counts pass only from the main receiver: in state 12 the one-segment receiver's are
  // dropped, in state 11 the full-segment one's.
  if (type == HollisComponentCount::kKind &&
      ((fromFullSegment && IsMainOneseg(s)) || (!fromFullSegment && IsMainFullseg(s))))
    return;
  // One note at a time reaches the application, and never after removeObserver returned.
  std::lock_guard g(observerMutex_);
  if (observer_) observer_->notify(note);
}

uint32_t ReceiverControlClient::get(IReceiverParam* p) {
  if (!p) return kNotReady;
  // Type 107 names its receiver itself: oneSegment pointing at a nonzero value means the
  // one-segment receiver, while zero or a null pointer means the full-segment one.
  if (p->getType() == 107) {
    const uint8_t* selector = static_cast<CReceiverProgram*>(p)->oneSegment;
    if (selector) return (*selector ? one_.get() : full_.get())->get(p);
    return full_->get(p);
  }
  const SegmentState s = state_;
  return (s == 1 || s == 12 || s == 13 ? full_.get() : one_.get())->get(p);
}

// Tells one receiver a state without touching state_. A null receiver counts as success, which
// execute relies on when a transfer leaves first and second null.
uint32_t ReceiverControlClient::setSegment(IReceiverControl* receiver, SegmentState state,
                                           uint8_t suspend) {
  CReceiverSegmentChange change;
  change.state = state;
  change.suspend = suspend;
  return receiver ? receiver->set(&change) : kOk;
}

uint32_t ReceiverControlClient::set(IReceiverParam* p) {
  if (!p) return kNotReady;
  const uint32_t kind = p->getType();
  CReceiverSegmentChange kept;
  if (kind == 232) {
    auto* change = static_cast<CReceiverSegmentChange*>(p);
    // asked_ keeps the wanted state even when 12 replaces it below. With a one-segment recording
    // in state 12, asking for 1 becomes 12, equals state_ and returns kOk with nothing changed,
    // while asked_ stays 1 until the recording stops.
    asked_ = change->state;
    if (oneSegmentRecording_ && (change->state == 1 || change->state == 13)) {
      kept = *change;
      kept.state = 12;
      p = &kept;
    }
  }
  if (kind == 232) {
    const uint32_t r = beginChangeSegment(p);
    if (r != kOk) return r;
    auto* change = static_cast<CReceiverSegmentChange*>(p);
    if (change->state == state_) return kOk;  // the current state again changes nothing
  }
  uint32_t r;
  if (kind == 217) {
    // Surface types 5 to 7 belong to the one-segment receiver, the others to the full-segment one,
    // whichever is main.
    const SurfaceType t = static_cast<CReceiverSurface*>(p)->surfaceType;
    r = (t >= 5 && t <= 7 ? one_.get() : full_.get())->set(p);
  } else if (kind == 220) {
    dataBroadcast_ = static_cast<CReceiverBml*>(p)->on == 1 ? 1 : 0;
    r = main()->set(p);
  } else {
    // During a segment change state_ is still the old one here, so the old main receiver is told
    // first. The second result is kept, and for type 232 endChangeSegment replaces it.
    IReceiverControl* first = main();
    IReceiverControl* second = sub();
    first->set(p);
    r = second->set(p);
  }
  if (kind == 232) r = endChangeSegment(p);
  return r;
}

uint32_t ReceiverControlClient::transfer(IReceiverControl* receiver, uint32_t action) {
  CReceiverStreamTransfer t;
  t.action = action;
  return receiver->execute(&t);
}

// Action 1 starts the stream unless state_ says it already runs; stopSegment mirrors this with
// action 3.
uint32_t ReceiverControlClient::startSegment(bool fullSegment) {
  ReceiverControlLT* receiver = fullSegment ? full_.get() : one_.get();
  if (!receiver) return kNoObject;
  const SegmentState s = state_;
  if (fullSegment ? IsStreamingFullseg(s) : IsStreamingOneseg(s)) return kOk;
  return transfer(receiver, 1);
}

uint32_t ReceiverControlClient::stopSegment(bool fullSegment) {
  ReceiverControlLT* receiver = fullSegment ? full_.get() : one_.get();
  const SegmentState s = state_;
  if (!receiver || !(fullSegment ? IsStreamingFullseg(s) : IsStreamingOneseg(s))) return kOk;
  return transfer(receiver, 3);
}

// Starts the stream of the receiver about to be main before endChangeSegment stops the old one.
// From 1 to 0, the one-segment stream starts here, both receivers get the new state, then the
// full-segment stream stops.
uint32_t ReceiverControlClient::beginChangeSegment(IReceiverParam* p) {
  if (!p) return kBadParameter;
  const SegmentState next = static_cast<CReceiverSegmentChange*>(p)->state;
  const SegmentState current = state_;
  if (next == current) return kOk;
  if (next == 0 || next == 10 || next == 11)
    startSegment(false);
  else if (next == 1 || next == 12 || next == 13)
    startSegment(true);
  else
    return kBadParameter;
  // When main changes sides with dataBroadcast_ set, the old main receiver is switched off before
  // the new one is switched on.
  if (IsMainFullseg(current) != IsMainFullseg(next) && dataBroadcast_) {
    CReceiverBml off, on;
    off.on = 0;
    on.on = 1;
    main()->set(&off);
    (IsMainFullseg(next) ? static_cast<IReceiverControl*>(full_.get()) : one_.get())->set(&on);
  }
  return kOk;
}

uint32_t ReceiverControlClient::endChangeSegment(IReceiverParam* p) {
  if (!p) return kBadParameter;
  auto* change = static_cast<CReceiverSegmentChange*>(p);
  const SegmentState next = change->state;
  const SegmentState current = state_;
  if (next == current) return kOk;
  uint32_t r = kOk;
  // Brings the other stream in line: 0 and 10 stop the full-segment one, 1 and 13 stop the
  // one-segment one, and 11 and 12 need both, so the one that is not main is started if it is not
  // running.
  switch (next) {
    case 0:
    case 10:
      r = stopSegment(true);
      break;
    case 1:
    case 13:
      r = stopSegment(false);
      break;
    case 11:
      r = startSegment(true);
      break;
    case 12:
      r = startSegment(false);
      break;
    default:
      r = kBadParameter;
      break;
  }
  // Stored after the transfers because startSegment and stopSegment compare with the old state. A
  // failed transfer still moves the state and is reported through r.
  state_ = next;
  suspend_ = change->suspend;
  if (IsMainFullseg(current) != IsMainFullseg(next)) {
    // The new main receiver reports its video and audio components again.
    ReceiverControlLT* newMain = IsMainFullseg(next) ? full_.get() : one_.get();
    note_msg_t m;
    m.kind = 3;
    m.type = 11;
    static_cast<IReceiverObserver*>(newMain)->notify(&m);
    m.type = 12;
    static_cast<IReceiverObserver*>(newMain)->notify(&m);
  }
  return r;
}

// execute offers the command to both receivers; device 1 belongs to the full-segment one, other
// devices to the one-segment one. The receiver not concerned returns kOk, so execute can report
// the first result that is not kOk.
uint32_t ReceiverControlClient::recordRule(IReceiverParam* p, IReceiverControl* receiver) {
  const auto* record = static_cast<CReceiverRecord*>(p);
  const SegmentState s = state_;
  // A start needs its segment streaming; a stop reaches its recorder in every state, as a
  // recording started before a switch of segment must still end (it ran on, never finished).
  const bool stop = record->action == 1;
  if (record->device == 1) {
    if (receiver != full_.get()) return kOk;
    return stop || IsStreamingFullseg(s) ? receiver->execute(p) : kNoObject;
  }
  if (receiver != one_.get()) return kOk;
  if (!stop && !IsStreamingOneseg(s)) return kNoObject;
  const uint32_t r = receiver->execute(p);
  if (stop)
    oneSegmentRecording_ = false;
  else if (r == kOk && record->action == 0)
    oneSegmentRecording_ = true;
  return r;
}

uint32_t ReceiverControlClient::executeChannelTune(IReceiverControl* receiver, IReceiverParam* p,
                                                   bool isSub) {
  if (!receiver || !p) return kBadParameter;
  auto* tune = static_cast<CReceiverChannelTune*>(p);
  const uint32_t kind = p->getType();
  // Form 0 carries its service in form0ServiceId, the other forms in serviceId. The sub receiver
  // starts with 0, which type 327 replaces below.
  uint16_t sid = isSub ? 0 : (tune->tuneForm == 0 ? tune->form0ServiceId : tune->serviceId);
  bool select;
  if (kind == 327) {
    auto* multiplex = static_cast<CReceiverMultiplexChannelTune*>(p);
    select = multiplex->mode == 1;
    const uint16_t own = tune->tuneForm == 0 ? tune->form0ServiceId : tune->serviceId;
    // Target 3 tunes both receivers, the sub one to secondServiceId; 1 concerns only the
    // one-segment receiver and 2 only the full-segment one, and the other returns kOk untouched.
    switch (multiplex->target) {
      case 3:
        sid = isSub ? multiplex->secondServiceId : own;
        break;
      case 1:
      case 2:
        if (receiver !=
            (multiplex->target == 1 ? static_cast<IReceiverControl*>(one_.get()) : full_.get()))
          return kOk;
        sid = own;
        break;
      default:
        return kOk;
    }
  } else {
    select = kind == 309;
  }
  const SegmentState s = state_;
  // The sub receiver selects a channel only in 11 and 12, where both stream; in other states it is
  // merely tuned.
  if (isSub && select && s != 11 && s != 12) select = false;
  if (tune->tuneForm == 4) return receiver == full_.get() ? receiver->execute(p) : kBadParameter;
  if (tune->tuneForm != 0 && tune->tuneForm != 3 && tune->tuneForm != 5 && tune->tuneForm != 6)
    return kBadParameter;
  CReceiverSelectChannel selectChannel;
  CReceiverChannelTune channelTune;
  CReceiverChannelTune& made = select ? selectChannel : channelTune;
  made.tuneForm = tune->tuneForm;
  // The service id goes into both fields, so it is there whichever form is read.
  made.serviceId = sid;
  made.form0ServiceId = sid;
  made.form0NetworkId = tune->form0NetworkId;
  made.networkId = tune->networkId;
  made.channelNumber = tune->channelNumber;
  made.frequency = tune->frequency;
  return receiver->execute(&made);
}

// The sub receiver runs only channel tuning, recording and types 308, 324 and 325; for anything
// else it answers kOk without being called.
uint32_t ReceiverControlClient::executeInternal(IReceiverParam* p, IReceiverControl* receiver,
                                                bool isMain) {
  if (!p) return kBadParameter;
  if (!receiver) return kOk;
  const uint32_t kind = p->getType();
  if (kind == 307 || kind == 309 || kind == 327) return executeChannelTune(receiver, p, !isMain);
  if (kind == 322) return recordRule(p, receiver);
  if (isMain || kind == 308 || kind == 324 || kind == 325) return receiver->execute(p);
  return kOk;
}

uint32_t ReceiverControlClient::execute(IReceiverParam* p) {
  if (!p) return kBadParameter;
  const uint32_t kind = p->getType();
  const SegmentState s = state_;
  IReceiverControl* first = nullptr;
  IReceiverControl* second = nullptr;
  uint32_t action = 0;
  switch (kind) {
    case 307:
    case 309:
    case 322:
    case 324:
    case 325:
    case 327:
    case 329:
      first = main();
      second = sub();
      break;
    case 308:
      // A transfer other than 1 goes to the sub receiver first, so main's result is the one
      // returned. With action 1 neither is chosen and the result is kOk.
      action = static_cast<CReceiverStreamTransfer*>(p)->action;
      if (action != 1) {
        first = sub();
        second = main();
      }
      break;
    case 328:
      first = static_cast<CReceiverChannelSearch*>(p)->receiver == 1
                  ? static_cast<IReceiverControl*>(full_.get())
                  : one_.get();
      break;
    default:
      first = main();
      break;
  }
  const uint8_t suspend = suspend_;
  // Before: segment states around a stream transfer, and streams stopped for a search or a
  // selection that both receivers share.
  if (kind == 308 && s == 12 && action == 3) {
    setSegment(first, 13, suspend);
    setSegment(second, 13, suspend);
  } else if (kind == 308 && s == 11) {
    setSegment(first, 10, suspend);
    setSegment(second, 10, suspend);
  } else if (kind == 328) {
    CReceiverStreamTransfer stop;
    stop.action = 3;
    executeInternal(&stop, sub(), false);
    executeInternal(&stop, main(), true);
  } else if (kind == 309 && (s == 11 || s == 12)) {
    CReceiverStreamTransfer stop;
    stop.action = 3;
    executeInternal(&stop, first, first == main());
    executeInternal(&stop, second, second == main());
  }
  const uint32_t r1 = first ? executeInternal(p, first, first == main()) : kOk;
  const uint32_t r2 = second ? executeInternal(p, second, second == main()) : kOk;
  if (kind == 322) {
    if (static_cast<CReceiverRecord*>(p)->action == 1 && s > 1) setSegment(full_.get(), s, suspend);
    // The one-segment stream kept for a recording stops now if the state asked for stops it.
    const SegmentState asked = asked_;
    if (!oneSegmentRecording_ && asked != state_ && (asked == 1 || asked == 13)) {
      // oneSegmentRecording_ is false by now, so set no longer turns 1 or 13 into 12: from 12 with
      // 1 asked for, the one-segment stream stops and state_ becomes 1.
      CReceiverSegmentChange change;
      change.state = asked;
      change.suspend = suspend_;
      set(&change);
    }
    return r1 != kOk ? r1 : r2;
  }
  if (kind == 308 && s == 12 && action == 3) {
    setSegment(first, 12, suspend);
    setSegment(second, 12, suspend);
  } else if (kind == 308 && s == 11) {
    setSegment(first, 11, suspend);
    setSegment(second, 11, suspend);
  }
  return second ? r2 : r1;
}
