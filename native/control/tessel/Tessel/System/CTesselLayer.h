// The engine layer: builds the core factory and the engine-layer objects on it, in a fixed
// order, and tears them down so that no core event reaches a deleted object.
#pragma once

#include "native/control/tessel/Core/ICoreFactory.h"
#include "native/control/tessel/Tessel/System/CTesselStatus.h"
#include "native/control/tessel/Tessel/System/CTesselUnknown.h"
#include "native/control/tessel/Tessel/System/ITesselLayer.h"

class CUNotificationCenter;
class CTesselPresentation;
class CTesselStreamInformation;
class CTesselLiveStream;
class CTesselStoredStream;
class CTesselProgramScanner;
class CTesselPreferenceManager;
class CTesselChannelScanner;
class CTesselBoardScanner;
class CTesselDownloader;

class CTesselLayer : public CTesselUnknown, public ITesselLayer {
 public:
  // Makes the core factory for a standard (tests give factories over tables of their own).
  typedef ICoreFactory* (*FactoryMaker)(TesselStandard standard);

  explicit CTesselLayer(FactoryMaker maker = nullptr);
  ~CTesselLayer() override;

  TESSEL_UNKNOWN_FORWARD

  long initialize(TesselStandard standard) override;
  long finalize() override;
  long setPDLayer(IPDLayer* layer) override;
  long unsetPDLayer() override;
  CUNotificationCenter* getNotificationCenter() override { return center_; }
  long queryPreferenceManager(ITesselPreferenceManager** out) override;
  long queryLiveStreamInterface(ITesselLiveStream** out) override;
  long queryStoredStreamInterface(ITesselStoredStream** out) override;
  long queryChannelScannerInterface(ITesselChannelScanner** out) override;
  long queryProgramScannerInterface(ITesselProgramScanner** out) override;
  long queryDownloaderInterface(ITesselDownloader** out) override;
  long queryBoardScannerInterface(ITesselBoardScanner** out) override;

  // For the engine's own objects and drivers: the factory and the engine status.
  ICoreFactory* getCoreFactory() const { return factory_; }
  CTesselStatus* getEngineStatus() { return &status_; }
  // The objects the streams hand out; null when not built.
  CTesselPresentation* getPresentation() const { return presentation_; }
  CTesselStreamInformation* getStreamInformation() const { return stream_information_; }
  CTesselLiveStream* getLiveStream() const { return live_stream_; }
  CTesselStoredStream* getStoredStream() const { return stored_stream_; }
  CTesselProgramScanner* getProgramScanner() const { return program_scanner_; }
  CTesselPreferenceManager* getPreferenceManager() const { return preference_manager_; }

 private:
  // A component that is not built answers its query this way.
  template <class T>
  static long absent(T** out);
  template <class T>
  static void releaseObject(T*& object);

  FactoryMaker maker_;
  ICoreFactory* factory_ = nullptr;
  CUNotificationCenter* center_ = nullptr;
  CTesselStatus status_;
  CTesselPresentation* presentation_ = nullptr;
  CTesselStreamInformation* stream_information_ = nullptr;
  CTesselLiveStream* live_stream_ = nullptr;
  CTesselStoredStream* stored_stream_ = nullptr;
  CTesselProgramScanner* program_scanner_ = nullptr;
  CTesselPreferenceManager* preference_manager_ = nullptr;
  CTesselChannelScanner* channel_scanner_ = nullptr;
  CTesselBoardScanner* board_scanner_ = nullptr;
  CTesselDownloader* downloader_ = nullptr;
  bool pd_layer_set_ = false;
};
