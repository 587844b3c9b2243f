// The common base of the receivers: one platform-device layer, one engine client with its
// observer, the viewing history, the stored settings, the note thread of ReceiverNoteCore,
// and the operations the receivers' get, set and execute reach.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "native/control/Main/common/Receiver/IHollisNote.h"
#include "native/control/Main/common/Receiver/ReceiverNoteCore.h"
#include "native/control/Main/common/TesselClient/TesselClient.h"
#include "native/control/Main/common/TesselClient/TesselObserver.h"
#include "native/control/Main/common/utility/ControlSettingLoader.h"
#include "native/control/PD/common/TesselPdLayer/TesselPdLayer.h"

class CEPGEvent;

// The note handlers overridden here run on the thread that ReceiverNoteCore::startNotes() starts,
// while the public operations run on whichever thread calls them. A field that both sides touch
// therefore needs one of the mutexes below.
class ReceiverControl : public IReceiverControl, public zeph::receiver::ReceiverNoteCore {
 public:
  explicit ReceiverControl(const ReceiverInitParam& param);
  // This class's members are gone by the time ~ReceiverNoteCore() runs stopNotes(). The note
  // thread must be stopped before this destructor ends, or a note in progress could reach client_
  // or pd_ after their destruction.
  ~ReceiverControl() override;

  uint32_t init() override;
  uint32_t term() override;
  uint32_t addObserver(IHollisObserver* observer) override;
  uint32_t removeObserver(IHollisObserver* observer) override;

  // Queries.
  virtual uint32_t getChannel(CReceiverChannel* p);
  virtual uint32_t getAntennaLevel(CReceiverAntennaLevel* p);
  virtual uint32_t getProgram(CReceiverProgram* p);
  virtual uint32_t getProgramList(CReceiverProgramList* p);
  virtual uint32_t getSubtitleInfo(CReceiverSubtitleInfo* p);
  virtual uint32_t getTextSuperInfo(CReceiverTextSuperInfo* p);
  virtual uint32_t getSdContent(CReceiverSdContent* p);
  virtual uint32_t getSdCardInfo(CReceiverSdCardInfo* p);
  virtual uint32_t getSdCardLimitedInfo(CReceiverSdCardLimitedInfo* p);
  // Returns 0 without reading or writing the record, so the caller's fields stay as they were
  // unless a subclass overrides this.
  virtual uint32_t getIsBmlDataReceiving(IReceiverParam*) { return 0; }
  virtual uint32_t getPcr(CReceiverPCR* p);
  // Of these kinds routeOf() lets 205, 207, 208 and 225 run on every side, but 209 and 210 only on
  // the live one.
  virtual uint32_t getStored(IReceiverParam* p);  // 205, 207 to 210, 225
  virtual uint32_t getDualMono(CReceiverDualMono* p);
  virtual uint32_t getChannelList(CReceiverChannelList* p);
  virtual uint32_t getTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p);

  // Settings.
  virtual uint32_t setAreaCode(CReceiverAreaCode* p);
  virtual uint32_t setComponentEs(IReceiverParam* p);  // 205 audio, 225 video
  virtual uint32_t setDualMono(CReceiverDualMono* p);
  virtual uint32_t setCaption(IReceiverCaption* p);  // 207, 208
  virtual uint32_t setParentalPin(CReceiverParentalPin* p);
  virtual uint32_t setParentalAge(CReceiverParentalAge* p);
  virtual uint32_t setRemoteControlAccount(IReceiverParam*);
  virtual uint32_t setSurface(CReceiverSurface* p);
  virtual uint32_t setChannelList(CReceiverChannelList* p);
  virtual uint32_t setFont(CReceiverFont* p);
  virtual uint32_t setSdRootPath(CReceiverSdRoot* p);
  virtual uint32_t setRootPathList(CReceiverRootPathList* p);
  virtual uint32_t setSegmentState(CReceiverSegmentChange* p);
  virtual uint32_t setTunerAdvancedSetting(CReceiverTunerAdvancedSetting* p);
  virtual uint32_t setMute(CReceiverMute* p);
  virtual uint32_t setVolume(CReceiverVolume* p);
  virtual uint32_t setAudioDelay(CReceiverAudioDelay* p);
  virtual uint32_t setAudioStereoMode(CReceiverAudioStereoMode* p);
  virtual uint32_t setMovieQualityImprovement(CReceiverMovieQualityImprovement* p);
  virtual uint32_t setInternalNotify(CReceiverInternalNotify* p);
  virtual uint32_t setTunerModule(CReceiverTunerModule* p);
  // Leaves the parameter unread and returns 0, so a kind sent here is accepted but changes
  // nothing.
  virtual uint32_t acceptWithoutEffect(IReceiverParam*) { return 0; }

  // Actions.
  virtual uint32_t executeChannelScan(CReceiverChannelScan* p);
  virtual uint32_t executeEpgScan(IReceiverParam*);
  virtual uint32_t executeChannelTune(CReceiverChannelTune* p);
  virtual uint32_t executeStreamTransfer(CReceiverStreamTransfer* p);
  virtual uint32_t executeSelectChannel(CReceiverSelectChannel* p);
  virtual uint32_t executeParentalUnlock(CReceiverParentalUnlock* p);
  virtual uint32_t executeSdEditContent(CReceiverSdEditContent* p);
  virtual uint32_t executeRecord(CReceiverRecord* p);
  virtual uint32_t executeMultipleChannelTune(CReceiverMultiplexChannelTune* p);
  virtual uint32_t executeChannelSearch(CReceiverChannelSearch* p);
  virtual uint32_t executeBoardScan(uint32_t action);
  // The board scan's entries, at most 100, texts converted into the record's character code.
  virtual uint32_t getBoard(CReceiverBoard* p);

  // Stream start and stop, each under the stream lock.
  uint32_t startLiveStream();
  uint32_t stopLiveStream();
  uint32_t startStoredStream();
  uint32_t stopStoredStream();
  uint32_t updateEITServiceID(uint16_t serviceId);

  // Conversions between the engine's records and the receiver's.
  IReceiverParam::Channel convertChannel(const CTesselChannel& channel, uint32_t charCode) const;
  // The argument types select the direction. This one reports through its return code, which must
  // be checked before out is used.
  uint32_t convertChannel(const IReceiverParam::Channel& record, CTesselChannel& out) const;
  // False for a tune form without a select request.
  bool convertSelectInfo(const CReceiverChannelTune& tune, TesselChannelSelectInfo& out);
  void convertProgram(const CEPGEvent& event, IReceiverParam::Program& out) const;

  // The three references point into this object and must not be kept beyond its life.
  TesselClient& client() { return client_; }
  TesselObserver& engineObserver() { return observer_; }
  TesselPdLayer& pdLayer() { return pd_; }
  // Returns a copy, so a caller's view does not change when initParam_ does.
  ReceiverInitParam initParam() const;

 protected:
  // Dispatch helpers the subclasses share: a kind's operation by its class.
  virtual uint32_t runGet(IReceiverParam* p);
  virtual uint32_t runSet(IReceiverParam* p);
  virtual uint32_t runExecute(IReceiverParam* p);
  // Fills records from the present, following and further events of either stream.
  template <class Stream>
  uint32_t fillPrograms(Stream* stream, CReceiverProgram* p);

  // dispatch() calls these overrides, and the note's data is freed as soon as it returns. An
  // override that needs the data later must copy it.
  uint32_t notifyScanProgress(note_msg_t& m) override;
  // The base version also feeds the caption flags from types 13 and 14. An override must call it
  // or do the same, or the caption state goes stale.
  uint32_t notifyComponentUpdate(const note_msg_t& m) override;
  uint32_t notifyEventUpdate(const note_msg_t& m) override;
  uint32_t notifyChannel(const note_msg_t& m) override;
  uint32_t notifyNit(const note_msg_t& m) override;
  uint32_t notifyEpg(const note_msg_t& m) override;
  uint32_t notifyTOT(const note_msg_t& m) override;
  // Reached from stream message 0 on the note thread, whether or not an observer is registered.
  void onFirstFrameDisplayed() override;
  void onMacroblockErrors(uint32_t count) override;
  // The base handlers call this for a scan or search note of type 3, before the observer is told
  // and only when one is registered.
  void onTuningEnded() override;

  TesselUseProperty useProperty_;
  TesselNotifyProperty notifyProperty_;

 private:
  // Each text has 61 bytes of room and its own length; whoever fills an entry must keep both
  // lengths within that room.
  struct NameEntry {
    uint8_t tsName[61];
    uint8_t tsLength;
    uint8_t name[61];
    uint8_t length;
  };
  uint32_t selectComponent(bool video, uint32_t& tvCount);
  uint32_t postParental();
  uint32_t prepareScan(uint32_t action, bool search);
  bool isOneSegmentStandard() const;

  // Mutable, so const methods such as initParam() are able to lock it.
  mutable std::mutex initMutex_;
  ReceiverInitParam initParam_;
  // Declared before client_, so it is constructed earlier and destroyed later: a client that still
  // calls its observer while shutting down finds it alive. Keep this order.
  TesselObserver observer_;
  TesselClient client_;
  TesselPdLayer pd_;
  // Null from construction until something sets it, so a use that can come earlier must test it.
  HistoryManager* history_ = nullptr;
  ControlSettingLoader loader_;
  // Not recursive: a stream start or stop that holds it must not call another of them, or the
  // thread blocks itself.
  std::mutex streamMutex_;
  std::mutex fontMutex_;
  std::vector<uint8_t> fonts_[2];
  bool fontLoaded_[2] = {};
  std::mutex nameMutex_;
  std::vector<NameEntry> names_[4];
  bool hasNames_[4] = {};
  std::vector<std::string> rootPaths_;
  bool engineUp_ = false;
};
