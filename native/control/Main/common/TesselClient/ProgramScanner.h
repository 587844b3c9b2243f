// The receiver's programme-guide store: one programme table per terrestrial service of the
// current channel list, filled by the engine; per table the nearest events from the current
// three-hour interval on, and one note per channel list once the watched service's guide is
// complete (and one more for each segment first come after that).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "native/control/Main/common/Receiver/ReceiverTypes.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CUDateTime.h"
#include "native/control/tessel/lib/epg/CEPGEvent.h"
#include "native/control/tessel/lib/program/CProgramTable.h"

class ITesselProgramScanner;
class ITesselPreferenceManager;

class ProgramScanner : public CProgramTableUpdateHandler {
 public:
  static constexpr uint32_t kTables = 32;
  static constexpr uint16_t kNoService = 0xFFFF;

  // A list of event copies in time order, read and rebuilt under its own lock.
  struct _EpgEvents {
    CEPGEvent** events = nullptr;
    uint32_t count = 0;
    std::mutex lock;
    ~_EpgEvents();
    void clear();
  };
  struct Programs {
    std::atomic<uint32_t> count{0};
    CProgramTable tables[kTables];
    _EpgEvents events[kTables];
    bool accepting = false;  // updates reach the tables (under the table lock)
  };

  ProgramScanner();
  ~ProgramScanner() override;
  ProgramScanner(const ProgramScanner&) = delete;
  ProgramScanner& operator=(const ProgramScanner&) = delete;

  uint32_t init(ITesselProgramScanner* scanner, ITesselPreferenceManager* preferences);
  uint32_t term();
  uint32_t addObserver(IReceiverObserver* observer);
  bool isActive() const { return false; }

  // Builds one table per channel (at most 32); the count holds the tables initialised.
  uint32_t setChannelList(const CTesselChannel* channels, uint32_t count);
  uint32_t resetChannelList();
  // Builds the type's tables anew from the engine's stored list of that type (at most 32),
  // without extended events and without telling this scanner of their updates.
  uint32_t prepare(uint32_t type);
  uint32_t getProgramTable(uint32_t type, CProgramTable** first, uint32_t& count);
  // A new list of copies of the service's nearest events from `from` (0: from the first)
  // until `until`, at most `maximum` (0: no limit); the caller frees it with clearEpgEvents
  // and delete.
  uint32_t getProgramList(uint32_t type, _EpgEvents** out, uint16_t serviceId, uint32_t maximum,
                          uint64_t until, uint64_t from);
  static void clearEpgEvents(_EpgEvents* events);
  uint32_t setPFEvent(const CEPGEvent* present, const CEPGEvent* following, uint16_t serviceId);
  // The stream's time: the instant of its last TOT, seconds since 1970 UTC.
  uint32_t setTOT(uint32_t seconds);

  void update(CProgramTable* table, eTesselProgramTableDate date,
              eTesselProgramTableTimeInterval interval, bool extended) override;

  // Start and end of an event (Japan time) as instants, seconds since 1970 UTC; 0 when
  // undefined.
  static uint64_t startTimeOf(const CEPGEvent& event);
  static uint64_t endTimeOf(const CEPGEvent& event);
  // A broadcast date and time (Japan's, whatever zone the process runs in) as an instant; 0
  // before 1970.
  static uint64_t secondsOf(const CUDateTime& japanTime);
  bool isGuideComplete() const;

  // The block of a broadcast type; null for a type above 3.
  Programs* getPrograms(uint32_t type);
  // The index of the block's first table of the service; 0xFFFFFFFF when there is none.
  uint32_t getServiceIndex(Programs* programs, uint16_t serviceId) const;
  // The three-hour interval (0 to 7) of a time, in local time or UTC.
  static uint32_t timeToDaySegment(uint64_t seconds, bool local);
  // Forgets which segments of the watched service were received.
  void clearIsSegmentReceivedList();

 private:
  Programs* programsOf(uint32_t type);
  static int32_t indexOf(const Programs& programs, uint16_t serviceId);
  uint32_t currentInterval();  // under pfMutex_
  void refreshNearest(CProgramTable* table);
  bool isNeedEpgNotify(CProgramTable* table, uint32_t day, uint32_t interval);
  void fillSharedEvent(CEPGEvent* event);
  void finalizeTables(Programs& programs);  // under listMutex_
  void resetLocked();                       // under listMutex_

  ITesselProgramScanner* scanner_ = nullptr;
  ITesselPreferenceManager* preferences_ = nullptr;
  // Lock order: listMutex_, then tablesMutex_, then a list's lock, mapMutex_ or pfMutex_.
  // listMutex_ serialises building and finalising the tables. tablesMutex_ is held shared
  // by the engine's updates and by readers of the tables, and exclusively to count the
  // tables and to open or close them to updates; tables are built and finalised outside it,
  // as both take the engine table's observer lock, which the engine holds while it updates.
  std::mutex listMutex_;
  mutable std::shared_mutex tablesMutex_;
  std::unique_ptr<Programs> programs_[4];
  mutable std::mutex mapMutex_;  // the received-segment map and the complete flag
  bool received_[8][8] = {};
  bool complete_ = false;
  std::mutex observerMutex_;
  IReceiverObserver* observer_ = nullptr;
  std::mutex pfMutex_;
  uint32_t tot_ = 0;
  std::unique_ptr<CEPGEvent> present_;
  std::unique_ptr<CEPGEvent> following_;
  uint16_t pfServiceId_ = kNoService;
};
