// The result page of a channel scan when none runs: the terrestrial services of the current
// channel list, filtered by a broadcast-type value (1, 2 or 4 that wave only, any other value
// everything), each with a check mark that decides whether the channel menu lists it. A changed
// mark rebuilds the channel menu at once; the marks are saved with the list when the page goes.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/common/Model/Channel/Channel.h"

namespace Ui {
class ChannelListViewController;
}

namespace zeph::app {
class ChannelList;
}

namespace zeph::ui {

// The channels shown, with a check box in the number column.
class ChannelTableModel : public QAbstractTableModel {
 public:
  static constexpr int kChannelColumn = 0;
  static constexpr int kServiceNameColumn = 1;

  void setChannels(app::ChannelArray all);
  void setBroadcastType(int64_t broadcastType);
  const app::ChannelArray& arrangedObjects() const { return arranged_; }
  // Told each check mark the table changed.
  void setCheckedChanged(std::function<void(const app::ChannelPtr&)> handler) {
    checkedChanged_ = std::move(handler);
  }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void arrange();

  app::ChannelArray all_;
  app::ChannelArray arranged_;
  int64_t broadcastType_ = 7;
  std::function<void(const app::ChannelPtr&)> checkedChanged_;
};

class ChannelListViewController : public QWidget {
 public:
  explicit ChannelListViewController(app::ChannelList& list, QWidget* parent = nullptr);
  ~ChannelListViewController() override;

  // The visible terrestrial services of the current list, again.
  void update();
  int64_t broadcastType() const { return broadcastType_; }
  void setBroadcastType(int64_t broadcastType);

  ChannelTableModel& channelsController() { return model_; }
  Ui::ChannelListViewController& ui() { return *ui_; }

  // What a changed check mark rebuilds: the application's channel menu (set by the
  // application; tests and drivers set their own).
  static void setChannelMenuRebuilder(std::function<void()> rebuild);

 private:
  std::unique_ptr<Ui::ChannelListViewController> ui_;
  app::ChannelList& list_;
  ChannelTableModel model_;
  int64_t broadcastType_ = 7;
};

}  // namespace zeph::ui
