// The receiver's way into the engine layer: creates and initialises the layer for the
// receiver's standard, hands it the platform-device layer, queries the engine interfaces the
// receiver uses and builds the receiver-side wrappers over them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/Main/common/TesselClient/BoardScanner.h"
#include "native/control/Main/common/TesselClient/ChannelScanner.h"
#include "native/control/Main/common/TesselClient/HistoryManager.h"
#include "native/control/Main/common/TesselClient/LiveRecordStream.h"
#include "native/control/Main/common/TesselClient/ProgramScanner.h"
#include "native/control/Main/common/TesselClient/TesselProperty.h"
#include "native/control/tessel/lib/base/IUNotification.h"

class IPDLayer;
class ITesselLayer;
class ITesselPreferenceManager;
class ITesselLiveStream;
class ITesselStoredStream;
class ITesselChannelScanner;
class ITesselProgramScanner;
class ITesselDownloader;
class ITesselBoardScanner;
class ITesselBrowser;

// Owns the layer, one reference to each queried interface, and the wrappers. Copying is disabled
// because two clients would release the same references.
class TesselClient {
 public:
  // What isRunning looks at.
  enum RunningState : uint32_t {
    // Bits that can be combined in a mask; 0x02 is not assigned here.
    kChannelScan = 0x01,
    kBoardScan = 0x04,
    kProgramScan = 0x08,
    kDownload = 0x10,
    kLiveStream = 0x20,
    kStoredStream = 0x40,
  };
  // Creates an engine layer with one reference; TesselRoot::createTesselLayer unless replaced.
  using LayerFactory = long (*)(ITesselLayer** out);
  static void setLayerFactory(LayerFactory factory);

  TesselClient() = default;
  ~TesselClient();
  TesselClient(const TesselClient&) = delete;
  TesselClient& operator=(const TesselClient&) = delete;

  // The observer is kept as a plain pointer and handed to wrappers, so it must stay alive until
  // term.
  uint32_t init(IPDLayer* pdLayer, IReceiverObserver* observer, const TesselUseProperty& use,
                const ReceiverInitParam& param);
  uint32_t term();
  uint32_t addObserver(CUNotificationCallback callback, void* context);
  uint32_t removeObserver(CUNotificationCallback callback, void* context);
  bool isRunning(uint32_t mask);
  uint32_t cancelForcibly();
  void SetOperationMode(uint32_t mode);

  // Members and interfaces the receiver reaches directly; null when not in use.
  LiveRecordStream* liveStream() const { return live_.get(); }
  // The wrappers stay owned by this class: a pointer obtained here dangles after term, which
  // deletes them.
  StoredStream* storedStream() const { return stored_.get(); }
  ChannelScanner* channelScanner() const { return channelScanner_.get(); }
  ProgramScanner* programScanner() const { return programScanner_.get(); }
  BoardScanner* boardScanner() const { return boardScanner_.get(); }
  // No reference is added for the caller, who must not release it.
  ITesselPreferenceManager* preferenceManager() const { return preferences_; }
  bool isInitialised() const { return layer_ != nullptr; }

 private:
  long queryTesselIF(const TesselUseProperty& use);
  void releaseTesselIF();
  uint32_t initMembers(const TesselUseProperty& use);
  uint32_t termMembers();

  // Guards param_ alone; the layer, interface and wrapper pointers are not covered by it.
  std::mutex paramMutex_;
  ReceiverInitParam param_;
  // Being set is what marks the client as initialised; init refuses to run while it is.
  ITesselLayer* layer_ = nullptr;
  // Each interface pointer from here to browserIF_ holds a reference when set, and releaseTesselIF
  // gives it back.
  ITesselPreferenceManager* preferences_ = nullptr;
  ITesselLiveStream* liveIF_ = nullptr;
  ITesselStoredStream* storedIF_ = nullptr;
  ITesselChannelScanner* channelIF_ = nullptr;
  ITesselProgramScanner* programIF_ = nullptr;
  ITesselDownloader* downloaderIF_ = nullptr;
  ITesselBoardScanner* boardIF_ = nullptr;
  ITesselBrowser* browserIF_ = nullptr;
  // A wrapper exists only if its use was asked for at init, so callers test for null.
  std::unique_ptr<ChannelScanner> channelScanner_;
  std::unique_ptr<BoardScanner> boardScanner_;
  std::unique_ptr<ProgramScanner> programScanner_;
  std::unique_ptr<Downloader> downloader_;
  std::unique_ptr<LiveRecordStream> live_;
  std::unique_ptr<StoredStream> stored_;
  // Remembered from init so that termMembers can detach the same observer from the channel
  // scanner.
  IReceiverObserver* observer_ = nullptr;
  // live_ and stored_ hold its address. As the last member it is destroyed first, so the
  // destructor relies on term having deleted both streams before that.
  StreamLock streamLock_;
};
