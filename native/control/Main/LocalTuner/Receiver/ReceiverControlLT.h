// The concrete receivers: live reception (LT), one-segment recordings (SD) and full-segment
// recordings (FS), each with its engine use, its notifications and its dispatch table.
#pragma once

#include <atomic>

#include "native/control/Main/common/Receiver/ReceiverControl.h"
#include "native/control/Main/common/Receiver/ReceiverDispatch.h"

// Runs a kind's operation or answers the kind's fixed code for one receiver side.
class DispatchingReceiver : public ReceiverControl {
 public:
  DispatchingReceiver(const ReceiverInitParam& param, zeph::receiver::ReceiverSide side)
      : ReceiverControl(param), side_(side) {}
  uint32_t get(IReceiverParam* p) override;
  uint32_t set(IReceiverParam* p) override;
  uint32_t execute(IReceiverParam* p) override;

 protected:
  virtual uint32_t executeOwn(IReceiverParam* p) { return runExecute(p); }

 private:
  const zeph::receiver::ReceiverSide side_;
};

class ReceiverControlLT : public DispatchingReceiver {
 public:
  explicit ReceiverControlLT(const ReceiverInitParam& param);
};

// The recording receivers: programme records from the stored stream, content selection and
// trick play.
class RecordingReceiver : public DispatchingReceiver {
 public:
  RecordingReceiver(const ReceiverInitParam& param, zeph::receiver::ReceiverSide side);
  uint32_t getProgram(CReceiverProgram* p) override;
  virtual uint32_t executeSelectContent(CReceiverSelectContent* p);
  virtual uint32_t executeTrickPlay(CReceiverTrickPlay* p);

 protected:
  uint32_t executeOwn(IReceiverParam* p) override;

 private:
  const bool fullSegment_;
  // The selected recording started; its stream may have stopped since.
  std::atomic<bool> played_{false};
};

class ReceiverControlSD : public RecordingReceiver {
 public:
  explicit ReceiverControlSD(const ReceiverInitParam& param);
};

class ReceiverControlFS : public RecordingReceiver {
 public:
  explicit ReceiverControlFS(const ReceiverInitParam& param);
  uint32_t setTunerModule(CReceiverTunerModule* p) override;
};
