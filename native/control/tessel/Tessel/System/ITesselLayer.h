// The engine's top interface: the receiver control creates one layer, initialises it for a
// broadcast standard, hands it the platform-device layer and obtains the engine's objects
// through its queries.
#pragma once

#include "native/control/tessel/Core/TesselTypes.h"

class CUNotificationCenter;
class IPDLayer;
class ITesselPreferenceManager;
class ITesselLiveStream;
class ITesselStoredStream;
class ITesselChannelScanner;
class ITesselProgramScanner;
class ITesselDownloader;
class ITesselBoardScanner;

class ITesselLayer : public ITesselUnknown {
 public:
  virtual long initialize(TesselStandard standard) = 0;
  virtual long finalize() = 0;
  virtual long setPDLayer(IPDLayer* layer) = 0;
  virtual long unsetPDLayer() = 0;
  // Null before initialize and after finalize.
  virtual CUNotificationCenter* getNotificationCenter() = 0;
  // Each query: 0xC0040004 for a null out pointer; 0xC0040003 with *out null when the
  // component does not exist; otherwise *out holds a reference the caller releases.
  virtual long queryPreferenceManager(ITesselPreferenceManager** out) = 0;
  virtual long queryLiveStreamInterface(ITesselLiveStream** out) = 0;
  virtual long queryStoredStreamInterface(ITesselStoredStream** out) = 0;
  virtual long queryChannelScannerInterface(ITesselChannelScanner** out) = 0;
  virtual long queryProgramScannerInterface(ITesselProgramScanner** out) = 0;
  virtual long queryDownloaderInterface(ITesselDownloader** out) = 0;
  virtual long queryBoardScannerInterface(ITesselBoardScanner** out) = 0;
};

class IUList;

class TesselRoot {
 public:
  // A new layer with one reference, or 0xC004000A and a null *out when memory ran out.
  static long createTesselLayer(ITesselLayer** out);
  // A process-wide count of initialisations; the layer does not depend on it.
  static long initialize(const IUList* list);
  static long finalize();
};
