/*
 * Shows channels in a two-column table and writes check box clicks back to the channel objects.
 * The model keeps the full list and a filtered copy of its pointers, and a table row is an index
 * into the filtered one. A changed mark goes to the channel first, then to the view, then to the
 * menu rebuilder shared by all pages. The marks are saved only when the page is destroyed.
 */
#include "ChannelListViewController.h"

#include <QHeaderView>

#include "FinishingViewController.h"
#include "app/common/Model/ChannelList/ChannelList.h"
#include "ui_ChannelListViewController.h"

namespace zeph::ui {
namespace {

// One function for the whole process, created on first use, so it can be set before a page exists.
std::function<void()>& menuRebuilder() {
  static std::function<void()> rebuild;
  return rebuild;
}

}  // namespace

void ChannelTableModel::setChannels(app::ChannelArray all) {
  all_ = std::move(all);
  arrange();
}

void ChannelTableModel::setBroadcastType(int64_t broadcastType) {
  broadcastType_ = broadcastType;
  arrange();
}

void ChannelTableModel::arrange() {
  // The reset brackets the whole rebuild, because every index a view holds may point to another
  // channel afterwards.
  beginResetModel();
  arranged_.clear();
  // Only an exact single-wave value filters. The default 7 equals none of the three, so everything
  // is shown, and so would a mix of two waves such as 3. Null entries are dropped in either case,
  // which lets data() dereference a row without a check.
  const bool oneWave = broadcastType_ == app::Channel::kBroadcastTypeTR ||
                       broadcastType_ == app::Channel::kBroadcastTypeBS ||
                       broadcastType_ == app::Channel::kBroadcastTypeCS;
  for (const auto& c : all_)
    if (c && (!oneWave || c->broadcastType() == broadcastType_)) arranged_.push_back(c);
  endResetModel();
}

int ChannelTableModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children; Qt's table models must answer zero for a valid parent.
  return parent.isValid() ? 0 : static_cast<int>(arranged_.size());
}

int ChannelTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant ChannelTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::Channel& c = *arranged_[static_cast<size_t>(index.row())];
  if (index.column() == kChannelColumn) {
    if (role == Qt::DisplayRole) return QString::fromStdString(c.threeDigitAndBranchString());
    if (role == Qt::CheckStateRole) return c.checked() ? Qt::Checked : Qt::Unchecked;
  } else if (index.column() == kServiceNameColumn && role == Qt::DisplayRole) {
    return QString::fromStdString(c.displayServiceName().value_or(""));
  }
  return {};
}

bool ChannelTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.row() >= rowCount() || index.column() != kChannelColumn ||
      role != Qt::CheckStateRole)
    return false;
  const app::ChannelPtr& c = arranged_[static_cast<size_t>(index.row())];
  const bool checked = value.toInt() == Qt::Checked;
  // Setting the mark it already has succeeds without a signal, so the menu is not rebuilt for
  // nothing.
  if (c->checked() == checked) return true;
  c->setChecked(checked);
  Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
  if (checkedChanged_) checkedChanged_(c);
  return true;
}

Qt::ItemFlags ChannelTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Without this flag the view's delegate ignores clicks on the check box.
  if (index.isValid() && index.column() == kChannelColumn) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant ChannelTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kChannelColumn) return localized("ChannelNumberColumn");
  if (section == kServiceNameColumn) return localized("ServiceNameColumn");
  return {};
}

ChannelListViewController::ChannelListViewController(app::ChannelList& list, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ChannelListViewController>()), list_(list) {
  ui_->setupUi(this);
  ui_->channelTable->setModel(&model_);
  ui_->channelTable->verticalHeader()->hide();
  ui_->channelTable->horizontalHeader()->setStretchLastSection(true);
  ui_->channelTable->setColumnWidth(ChannelTableModel::kChannelColumn, 120);
  model_.setCheckedChanged([](const app::ChannelPtr&) {
    // Looked up at each change, so a rebuilder set after the page was built still takes effect.
    if (menuRebuilder()) menuRebuilder()();
  });
  update();
  setBroadcastType(broadcastType_);
}

ChannelListViewController::~ChannelListViewController() {
  model_.setCheckedChanged({});
  // Clicks change only the channels in memory, and this writes them out. The list is held by
  // reference and must outlive the page.
  list_.saveChannelCheckedInfo();
}

void ChannelListViewController::update() { model_.setChannels(list_.filteredChannelListTR()); }

void ChannelListViewController::setBroadcastType(int64_t broadcastType) {
  broadcastType_ = broadcastType;
  model_.setBroadcastType(broadcastType);
}

void ChannelListViewController::setChannelMenuRebuilder(std::function<void()> rebuild) {
  menuRebuilder() = std::move(rebuild);
}

}  // namespace zeph::ui
