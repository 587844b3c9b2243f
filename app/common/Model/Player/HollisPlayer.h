// The player bridge: what is played (a `PlayerItem`), the receiver re-created when the next item
// needs another stream-source type, the player interfaces of the current receiver (recorded-file
// player, recorder, recorded-file library) made by the makers it is given and handed every
// receiver note, and the record roots passed to the receiver.
//
// Threads and locks:
// - `setPlayerItem` runs on its caller's thread (the player view, the channel scan, the
//   recorded-file selection) and holds the bridge's recursive lock for the whole change,
//   receiver re-creation included; `playerItem` waits for it, `tryPlayerItem` (and so
//   `sourceType`, which the receiver's note thread asks while a re-creation waits for that
//   thread) answers nothing instead. The three notifications are posted on that thread.
// - The fields are guarded by a small mutex that is never held while an interface, the
//   receiver bridge or an observer is called. Notes are delivered to the interface list taken
//   under it; the list is swapped out before a tear-down, which waits for a delivery in
//   flight, so no note reaches an interface after its `tearDown`.
// - Interfaces reach the receiver only through the receiver bridge's `withReceiver` (the
//   receiver lock held), and only the receiver they were made for: their access answers "no
//   receiver" once they are torn down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayerItem.h"
#include "app/common/Model/ControlModel/ControlModelDelegates.h"
#include "app/common/Model/FileContent/PlayerInterface.h"
#include "platform/foundation/value.h"

namespace zeph::app {

class ControlModel;

inline constexpr char HollisPlayerWillChangePlayerItemNotification[] =
    "HollisPlayerWillChangePlayerItem";
inline constexpr char HollisPlayerDidChangePlayerItemNotification[] =
    "HollisPlayerDidChangePlayerItem";
inline constexpr char HollisPlayerDidChangeReceiverControlNotification[] =
    "HollisPlayerDidChangeReceiverControl";

class HollisPlayer : public PlayerBridge, public std::enable_shared_from_this<HollisPlayer> {
 public:
  // What an interface is made with: its receiver, the item, and the bridge (weakly).
  struct Context {
    ReceiverAccess receiver;
    PlayerItemPtr item;
    std::weak_ptr<HollisPlayer> bridge;
  };
  // Null: no interface of that kind.
  using Maker = std::function<std::shared_ptr<PlayerInterface>(const Context& context)>;
  struct Makers {
    Maker player;    // recorded-file player, for a recording (item type 3)
    Maker recorder;  // recorder, for a live channel (item type 1)
    Maker library;   // recorded-file library, for every item
  };

  // A bridge of the model (held weakly), record root "/", nothing played.
  static std::shared_ptr<HollisPlayer> initWithControlModel(
      const std::shared_ptr<ControlModel>& model, Makers makers = {});
  // The receiver bridge's factory of such bridges.
  static PlayerBridgeFactory factory(Makers makers);
  ~HollisPlayer() override;
  HollisPlayer(const HollisPlayer&) = delete;
  HollisPlayer& operator=(const HollisPlayer&) = delete;

  // Posts "HollisPlayerWillChangePlayerItem"; then either keeps the receiver and interfaces (a
  // live channel or a recording of the same kinds as the current item) or tears the
  // interfaces down and has the receiver made again for the item, sets it up with the record
  // roots, posts "HollisPlayerDidChangeReceiverControl" and makes and sets up the new
  // interfaces; then tells the recorded-file player the item and posts
  // "HollisPlayerDidChangePlayerItem". No item, or a receiver that could not be made: nothing
  // is played afterwards and no "Did" is posted. Without an item the receiver is left as it is.
  void setPlayerItem(PlayerItemPtr item);
  PlayerItemPtr playerItem() const;
  // Nothing while another thread changes the item.
  PlayerItemPtr tryPlayerItem() const;
  // The item as it stands, without waiting for an item change (nothing while a change has
  // taken the item away); for the caption threads, which a change of receiver may wait for.
  PlayerItemPtr currentPlayerItem() const;
  // 1 for 259, 2 for 260, 3 for 4097 and 4099, 4 for 4098, 0 for nothing played (or while
  // another thread changes the item).
  int64_t sourceType() const override;
  static int64_t sourceTypeOf(int32_t streamSourceType);

  // Every interface, in order (the receiver's note thread).
  void handleHollisNote(const IHollisNote* note) override;

  // Stored and, while a receiver is set, handed to it.
  void setRecordPath(const std::string& path) override;
  void setRecordPathList(const std::vector<std::string>& paths) override;
  std::string recordPath() const;
  std::vector<std::string> recordPathList() const;
  // Hands the path list, then the path to the receiver.
  void setupReceiverControl();

  // Tears the interfaces down and forgets the item and the receiver; later items play
  // nothing.
  void term() override;

  // The receiver bridge's receiver after a re-creation (null when refused).
  void setReceiverControl(IReceiverControl* receiver) override;
  IReceiverControl* receiverControl() const { return receiverControl_.load(); }
  std::shared_ptr<ControlModel> controlModel() const { return controlModel_.lock(); }

  std::shared_ptr<PlayerInterface> playbackController() const;
  std::shared_ptr<PlayerInterface> recorderController() const;
  std::shared_ptr<PlayerInterface> fileContentLibrary() const;
  std::vector<std::shared_ptr<PlayerInterface>> interfaces() const;

  // The object of the bridge's notifications.
  foundation::Value notificationObject() const;

  struct Private {};
  HollisPlayer(Private, const std::shared_ptr<ControlModel>& model, Makers makers);

 private:
  using InterfaceList = std::vector<std::shared_ptr<PlayerInterface>>;
  // Swaps the interfaces out (and the item and receiver with them), waits for a delivery in
  // flight and tears them down.
  void tearDownInterfaces();
  // Waits until no other thread delivers to the interfaces; stateMutex_ held.
  void waitForDeliveries(std::unique_lock<std::mutex>& lock);
  // Sets the item on the new receiver and makes its interfaces; false when the bridge ended
  // or the receiver changed meanwhile.
  bool install(const PlayerItemPtr& item);
  ReceiverAccess accessFor(uint64_t generation) const;
  void pushRecordPath(const std::string& path);
  void pushRecordPathList(const std::vector<std::string>& paths);
  void post(const char* name);

  const std::weak_ptr<ControlModel> controlModel_;
  const Makers makers_;
  // Counts receivers: each one set, each tear-down and the end start a new one.
  const std::shared_ptr<std::atomic<uint64_t>> generation_;
  std::atomic<IReceiverControl*> receiverControl_{nullptr};

  mutable std::recursive_mutex lock_;  // held across an item change

  mutable std::mutex stateMutex_;
  std::condition_variable delivered_;
  PlayerItemPtr playerItem_;
  std::shared_ptr<const InterfaceList> interfaces_;
  std::shared_ptr<PlayerInterface> playbackController_;
  std::shared_ptr<PlayerInterface> recorderController_;
  std::shared_ptr<PlayerInterface> fileContentLibrary_;
  std::vector<std::thread::id> delivering_;  // threads handing the interfaces a note
  std::string recordPath_ = "/";
  std::vector<std::string> recordPathList_;
  bool ended_ = false;
};

}  // namespace zeph::app
