// What the model asks of the tuner itself, through the transport and the USB manager: identity
// and versions, battery and USB power, the one-segment-only switch, the device recording, the
// firmware update and the streaming test.
#include <ctime>

#include "ControlModel.h"
#include "app/common/Log/TQLog.h"
#include "platform/foundation/executor.h"
#include "platform/sync/signal.h"

namespace zeph::app {

namespace {

// Asks the tuner for its identity, power and recording state through mNativeTransport and
// mUSBManager, and drives two longer sequences. The model name is cached once read and also steers
// availableBroadcastType and the channel switch. updateFirmware only queues its work;
// doUpdateFirmware then sends the request, the blocks and the finish in that order and reports by
// notifications. doTest stops streaming, tunes and starts streaming again, ending at the first
// error.
constexpr size_t kModelNameBytes = 16;
// By the formula in makeFixedChannels this is channel 24: 473142857 + 11 x 6000000.
constexpr uint32_t kTestFrequency = 539142857;
constexpr uint32_t kTestPauseMs = 5000;

// Waits on the process clock (a test's clock in tests).
void pause(uint32_t ms) {
  // Nothing else can reach this local signal to raise it, so the wait lasts until its timeout.
  sync::Signal never;
  never.waitFor(ms);
}

}  // namespace

// nameMutex_ is held throughout, so callers that arrive together cause one successful query and
// the rest find the cache. mutex_ is taken only around the cache, never during the USB query,
// which would block its other users. Take them in this order, nameMutex_ first.
uint32_t ControlModel::getTunerModelName(std::string* name) {
  if (!name) return kFailed;
  std::lock_guard serial(nameMutex_);
  {
    std::lock_guard lock(mutex_);
    if (tunerModelNameCache_) {
      *name = *tunerModelNameCache_;
      return 0;
    }
  }
  USBManager* usb = mUSBManager;
  std::string product = usb ? usb->tunerProductName() : std::string();
  // The limit counts bytes, not characters. The longest names compared in the model checks have
  // 13, so none of them is cut.
  if (product.size() > kModelNameBytes) product.resize(kModelNameBytes);
  // An empty product name, which is also what a null manager gives, counts as a failure. The
  // caller's string is then emptied, not left as it was.
  const uint32_t r = product.empty() ? kFailed : 0;
  // Only a name read is kept: a failed query is asked again next time.
  if (r == 0) {
    std::lock_guard lock(mutex_);
    tunerModelNameCache_ = product;
  }
  TQLog("getTunerModelName: %s", product.c_str());
  *name = product;
  return r;
}

uint32_t ControlModel::getTunerSystemVersion(std::string* version) {
  if (!version) return kFailed;
  // The stick has no query of it.
  version->clear();
  return kFailed;
}

uint32_t ControlModel::getProtocolVersion(uint16_t* version) {
  uint16_t protocol = 0, firmware = 0;
  // One query brings both versions; this method drops the firmware's and getFirmwareVersion drops
  // the protocol's. A null version still runs the query and returns its status.
  const uint32_t r = mNativeTransport.GetVersionInformation(&protocol, &firmware);
  if (r == 0 && version) *version = protocol;
  return r;
}

uint32_t ControlModel::getFirmwareVersion(uint16_t* version) {
  uint16_t protocol = 0, firmware = 0;
  const uint32_t r = mNativeTransport.GetVersionInformation(&protocol, &firmware);
  if (r == 0 && version) *version = firmware;
  return r;
}

foundation::Dictionary ControlModel::tunerInfo() {
  foundation::Dictionary info;
  std::string model;
  // A key is added only when its query succeeds, so readers must take a missing key as unknown.
  if (getTunerModelName(&model) == 0 && !model.empty()) info["modelNumber"] = model;
  uint16_t firmware = 0;
  if (getFirmwareVersion(&firmware) == 0) info["firmwareRevision"] = firmware;
  std::string hardware;
  if (getTunerSystemVersion(&hardware) != 0) return info;
  info["hardwareRevision"] = hardware;
  return info;
}

std::string ControlModel::tunerSerialNumber() {
  USBManager* usb = mUSBManager;
  return usb ? usb->tunerSerialNumber() : std::string();
}

std::optional<foundation::Data> ControlModel::getThumbnail(const std::string& path,
                                                           int64_t programNo) {
  USBManager* usb = mUSBManager;
  return usb ? usb->getThumbnail(path, programNo) : std::nullopt;
}

uint32_t ControlModel::getBatteryStatus(uint32_t* percent, bool* isCharging) {
  return mNativeTransport.GetBatteryState(percent, isCharging, nullptr);
}

uint32_t ControlModel::getBatteryPercent(uint32_t* percent, bool* isCharging, int32_t* miliVolt) {
  int milliVolt = 0;
  const uint32_t r = mNativeTransport.GetBatteryState(percent, isCharging, &milliVolt);
  // The voltage goes through a local, so the caller's value is untouched on failure; percent and
  // isCharging are passed straight to the transport.
  if (r == 0 && miliVolt) *miliVolt = milliVolt;
  return r;
}

uint32_t ControlModel::getUsbPowerStatusOfTuner(bool* powered) {
  return mNativeTransport.GetUsbPowerState(powered);
}

uint32_t ControlModel::setOneSegOnlyMode(bool oneSegOnly) {
  mNativeTransport.SetOneSegOnlyStatus(oneSegOnly);
  // The answer is 0 in every case and says only that the request was made.
  return 0;
}

int64_t ControlModel::availableBroadcastType() {
  std::string model;
  // A failed read leaves the name empty, which matches nothing below and ends in 0, as an unlisted
  // model does.
  getTunerModelName(&model);
  if (model == "ZEPH-QM200" || model == "KVL-KR740-PL1" || model == "KVL-KR740N") return 1;
  if (model == "KVL-KR745-PL1" || model == "KVL-KR741-PL0") return 9;
  return 0;
}

void ControlModel::rebootTuner() { mNativeTransport.FirmwareRebootRequest(); }

bool ControlModel::isRecording() { return mNativeTransport.isRecording(); }

FSRecEndInfo ControlModel::fsRecEndInfo() const {
  // The braces zero every field, so all but the end time, in seconds of the system clock, go out
  // as 0.
  FSRecEndInfo end{};
  end.endTime = static_cast<uint64_t>(std::time(nullptr));
  return end;
}

void ControlModel::stopRecordDirectly() {
  TQLog("ControlModel: stopRecordDirectly was called");
  const FSRecEndInfo end = fsRecEndInfo();
  mNativeTransport.stopRecord(&end);
}

uint32_t ControlModel::updateFirmware(uint16_t sideRequest, foundation::Data sideA,
                                      foundation::Data sideB) {
  // A weak pointer keeps the queued update from prolonging the model's life. If the model is gone
  // when the block runs, nothing is sent and no notice is posted. The 0 returned below means
  // queued, not updated.
  std::weak_ptr<ControlModel> weak = weak_from_this();
  foundation::globalQueue().post([weak, sideRequest, a = std::move(sideA), b = std::move(sideB)] {
    if (auto self = weak.lock()) {
      self->doUpdateFirmware(sideRequest, a, b);
      releaseOnMain(std::move(self));
    }
  });
  return 0;
}

uint32_t ControlModel::doUpdateFirmware(uint16_t sideRequest, const foundation::Data& sideA,
                                        const foundation::Data& sideB) {
  // The error exits all go through this, so a failed update posts exactly one failure notice.
  auto failed = [&] {
    post(kFirmwareUpdateFailedNotification);
    return kFailed;
  };
  bool writeSideA = false;
  // The tuner decides which side is written, which is why the caller must supply both images.
  uint32_t r = mNativeTransport.FirmwareUpdateRequest(sideRequest, &writeSideA);
  if (r != 0) {
    TQLog("FirmwareUpdateRequest NG statusCode:%x", r);
    return failed();
  }
  TQLog("FwUpdate initial Request ok side = %d statusCode:%x", writeSideA ? 1 : 0, r);
  const foundation::Data& image = writeSideA ? sideA : sideB;
  // An empty image would finish an update that wrote nothing.
  if (image.empty()) {
    TQLog("FwUpdate: no image for side %s", writeSideA ? "A" : "B");
    return failed();
  }
  // Counts whole blocks only: an image of two blocks and 100 bytes gives n = 2 here and a
  // remainder of 100, sent after the loop. An image shorter than one block skips the loop.
  const size_t n = image.size() / kFirmwareBlockSize;
  for (size_t i = 0; i < n; ++i) {
    TQLog("Try to send FirmwareUpdateSendBlock[%zu]: %u bytes", i, kFirmwareBlockSize);
    r = mNativeTransport.FirmwareUpdateSendBlock(image.data() + i * kFirmwareBlockSize,
                                                 kFirmwareBlockSize);
    if (r != 0) {
      TQLog("FirmwareUpdateSendBlock NG statusCode:%x", r);
      return failed();
    }
    TQLog("FwUpdate send %u byte ok statusCode:%x", kFirmwareBlockSize, r);
    // i is the index of the block just sent, so four blocks report 0, 25, 50 and 75. 100 is never
    // reported; observers must take the finished notice as the end. The loop does not run for n =
    // 0, so there is no division by zero.
    const int percentage = static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 100);
    post(kFirmwareUpdateProgressNotification,
         {{"FirmwareUpdateProgressPercentageInInt", percentage}});
  }
  const size_t remain = image.size() % kFirmwareBlockSize;
  if (remain > 0) {
    TQLog("Try to send FirmwareUpdateSendBlock[]: remain %zu bytes", remain);
    r = mNativeTransport.FirmwareUpdateSendBlock(image.data() + n * kFirmwareBlockSize,
                                                 static_cast<uint32_t>(remain));
    if (r != 0) {
      TQLog("FirmwareUpdateSendBlock NG statusCode:%x", r);
      return failed();
    }
  }
  const uint8_t finish[16] = {};
  r = mNativeTransport.FirmwareUpdateFinishRequest(finish);
  if (r != 0) {
    TQLog("FirmwareUpdateFinishRequest NG statusCode:%x", r);
    return failed();
  }
  TQLog("FwUpdate FinishRequest ok statusCode:%x", r);
  post(kFirmwareUpdateFinishedNotification, {{"FirmwareUpdateFinishedIsSideAinBool", writeSideA}});
  return 0;
}

// Blocks its caller for two pauses of 5 seconds, 10 in all, besides the requests themselves, so it
// does not belong on the main thread. A failure after the first step leaves streaming stopped.
bool ControlModel::doTest() {
  TQLog("doTest Enter");
  TQLog("StopStreaming Enter.");
  uint32_t r = mNativeTransport.StopStreaming();
  TQLog("StopStreaming Exit.");
  // Every failure counts (not only the one code the stick never answers).
  if (r != 0) {
    TQLog("doTest StopStreaming Error:%x", r);
    return false;
  }
  pause(kTestPauseMs);
  TQLog("selectChannel Enter.");
  r = mNativeTransport.selectChannel(kTestFrequency, false, false, false);
  TQLog("selectChannel Exit.");
  if (r != 0) {
    TQLog("doTest selectChannel Error:%x", r);
    return false;
  }
  pause(kTestPauseMs);
  TQLog("StartStreaming Enter.");
  r = mNativeTransport.StartStreaming();
  TQLog("StartStreaming Exit.");
  if (r != 0) {
    TQLog("doTest StartStreaming Error:%x", r);
    return false;
  }
  TQLog("doTest Exit");
  return true;
}

}  // namespace zeph::app
