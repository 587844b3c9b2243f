/*
 * Builds the live and recording receivers on one dispatcher. Each get, set and execute asks
 * routeOf what the receiver's side allows for that parameter type, then runs it or returns the
 * route's code. The constructors choose which features and notes are switched on, from the source
 * type and segment. Recordings add content selection and trick play, which share played_: a
 * selection sets it once the stream has started, and a later seek reads it.
 */
#include "native/control/Main/LocalTuner/Receiver/ReceiverControlLT.h"

using namespace zeph::receiver;

namespace {
// Standard 2 passes only where the caller allows it: a full-segment recording given 2 gets 0, a
// live receiver keeps 2.
int32_t engineStandard(uint32_t standard, bool allowMultimedia) {
  if (standard == 2 && allowMultimedia) return 2;
  return standard == 1 ? 1 : 0;
}
}  // namespace

uint32_t DispatchingReceiver::get(IReceiverParam* p) {
  if (!p) return kBadParameter;
  const Route r = routeOf(side_, Call::Get, p->getType());
  return r.runs ? runGet(p) : r.code;
}

uint32_t DispatchingReceiver::set(IReceiverParam* p) {
  if (!p) return kBadParameter;
  const Route r = routeOf(side_, Call::Set, p->getType());
  return r.runs ? runSet(p) : r.code;
}

// RecordingReceiver takes types 310 and 326 in its own executeOwn and leaves the others to
// runExecute.
uint32_t DispatchingReceiver::execute(IReceiverParam* p) {
  if (!p) return kBadParameter;
  const Route r = routeOf(side_, Call::Execute, p->getType());
  return r.runs ? executeOwn(p) : r.code;
}

ReceiverControlLT::ReceiverControlLT(const ReceiverInitParam& param)
    : DispatchingReceiver(param, ReceiverSide::Live) {
  const uint32_t type = param.sourceType;
  const bool full = param.fullSegment != 0;
  useProperty_.set(TesselUseProperty::kLiveStream, true);
  useProperty_.set(TesselUseProperty::kStoredStream, true);
  useProperty_.set(TesselUseProperty::kChannelScanner, true);
  useProperty_.set(TesselUseProperty::kProgramScanner,
                   type == 258 || type == 20485 || (type == 259 && full));
  // Types 258, 20485 and the full half of 259 take the browser setting from fullSegDataBroadcast;
  // 260 goes without, and the remaining types have it on.
  bool presentation = true;
  if (type == 258 || type == 20485 || (type == 259 && full))
    presentation = param.fullSegDataBroadcast != 0;
  else if (type == 260)
    presentation = false;
  useProperty_.set(TesselUseProperty::kBrowser, presentation);
  useProperty_.setStandard(engineStandard(param.standard, true));
  notifyProperty_.set(TesselNotifyProperty::kServiceAndErrors, true);
  notifyProperty_.set(TesselNotifyProperty::kLiveChannel, true);
  notifyProperty_.set(TesselNotifyProperty::kEventInformation, true);
  notifyProperty_.set(TesselNotifyProperty::kFirstPlayed, full);
}

RecordingReceiver::RecordingReceiver(const ReceiverInitParam& param, ReceiverSide side)
    : DispatchingReceiver(param, side), fullSegment_(side == ReceiverSide::FullSegmentRecording) {
  useProperty_.set(TesselUseProperty::kStoredStream, true);
  // The browser needs both a full-segment recording and a nonzero fullSegDataBroadcast.
  useProperty_.set(TesselUseProperty::kBrowser, fullSegment_ && param.fullSegDataBroadcast != 0);
  useProperty_.setStandard(engineStandard(param.standard, !fullSegment_));
  notifyProperty_.set(TesselNotifyProperty::kLiveChannel, true);
  notifyProperty_.set(TesselNotifyProperty::kEventInformation, true);
}

// Only UTF-16LE is accepted as the text encoding, and this is checked before the stored stream is
// looked for.
uint32_t RecordingReceiver::getProgram(CReceiverProgram* p) {
  if (p->charCode != IReceiverParam::CHAR_CODE_UTF16LE) return kBadParameter;
  StoredStream* stored = client().storedStream();
  if (!stored) return kNoObject;
  return fillPrograms(stored, p);
}

uint32_t RecordingReceiver::executeOwn(IReceiverParam* p) {
  switch (p->getType()) {
    case 310:
      return executeSelectContent(static_cast<CReceiverSelectContent*>(p));
    case 326:
      return executeTrickPlay(static_cast<CReceiverTrickPlay*>(p));
    default:
      return runExecute(p);
  }
}

// Stops what is playing, finds the recording's number, selects it and starts the stream. played_
// is cleared early and set only after a successful start, so a return in between leaves it false.
uint32_t RecordingReceiver::executeSelectContent(CReceiverSelectContent* p) {
  StoredStream* stored = client().storedStream();
  if (stored && stored->isActive()) stopStoredStream();
  played_ = false;
  if (p->storageType == 0) return kBadParameter;
  TesselPdLayer& pd = pdLayer();
  uint16_t number = 0;
  uint32_t r;
  if (fullSegment_) {
    pd.FSRefresh(p->storageType);
    r = pd.SetFSProgramNo(p->programIndex, p->storageType, &number);
  } else {
    pd.SdRefresh(p->storageType);
    r = pd.SetSdProgramNo(p->programIndex, p->storageType, number);
  }
  if (r != kOk) return r;
  // Seek takes the position divided by 90, 900000 becoming 10000, while SetStartStreamingState
  // below takes it undivided.
  pd.Seek(SeekReferencePosition{}, p->startPosition / 90);
  if (!stored) return kNoObject;
  TesselChannelSelectInfo info;
  info.kind = 4;
  info.key = number;
  const bool multimedia = !fullSegment_ && useProperty_.standard() == 2;
  info.broadcastType = multimedia ? 1 : 0;
  // The second key is 0 for full segment, 13 for one segment with standard 2, and 2 for one
  // segment otherwise.
  info.secondKey = fullSegment_ ? 0 : multimedia ? 13 : 2;
  if ((r = stored->selectContent(&info)) != kOk) return r;
  if (fullSegment_ && (r = pd.SetStartStreamingState(p->startPosition, false)) != kOk) return r;
  property().setTrickPlay(0);
  r = startStoredStream();
  played_ = r == kOk;
  return r;
}

uint32_t RecordingReceiver::executeTrickPlay(CReceiverTrickPlay* p) {
  TesselPdLayer& pd = pdLayer();
  switch (p->operation) {
    case 0: {
      // A recording whose stream was stopped is not read again: the place becomes where it
      // resumes (where its stop stored it), so that the next selection starts there.
      StoredStream* stored = client().storedStream();
      if (played_ && stored && !stored->isActive())
        return pd.SetResumePosition(p->seekOrigin, p->seekPosition);
      return pd.Seek(p->seekOrigin, p->seekPosition);
    }
    case 1:
      property().setTrickPlay(1);
      return pd.FastForward(static_cast<int32_t>(p->speed));
    case 2:
      property().setTrickPlay(1);
      return pd.Pause();
    case 3:
      property().setTrickPlay(0);
      return pd.Play();
    case 4: {
      int64_t position = 0;
      const uint32_t r = pd.GetCurrentPosition(&position);
      // The position is written only on success, so after a failure the caller's field keeps its
      // old value; operation 6 does the same with stopPosition.
      if (r == kOk) p->position = position;
      return r;
    }
    case 5:
      // Speed 10 clears the trick-play flag as operation 3 does; another speed, such as 20, sets
      // it.
      property().setTrickPlay(p->speed != 10 ? 1 : 0);
      return pd.SetPlayRate(static_cast<int32_t>(p->speed));
    case 6: {
      int64_t position = 0;
      const uint32_t r = pd.GetStopStreamingPosition(&position);
      if (r == kOk) p->stopPosition = position;
      return r;
    }
    default:
      return kBadParameter;  // an unknown operation is refused, never taken as success
  }
}

ReceiverControlSD::ReceiverControlSD(const ReceiverInitParam& param)
    : RecordingReceiver(param, ReceiverSide::OneSegmentRecording) {}

ReceiverControlFS::ReceiverControlFS(const ReceiverInitParam& param)
    : RecordingReceiver(param, ReceiverSide::FullSegmentRecording) {}

// Hands the parameter's transport on to the playback layer; a null parameter is refused.
uint32_t ReceiverControlFS::setTunerModule(CReceiverTunerModule* p) {
  if (!p) return kBadParameter;
  pdLayer().SetTunerOptionalObjectFS(p->transport);
  return kOk;
}
