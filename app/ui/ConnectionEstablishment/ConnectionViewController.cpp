/*
 * Runs the tuner search page in one of two modes, fixed at construction by the helper server's
 * readiness. When it is ready, the table stays hidden and the tuner with this machine's own serial
 * number is selected without the user. Otherwise device changes are merged into a sorted list,
 * copied to the table model, and the user picks a row. Row numbers index devices_ directly, so the
 * list and the model must keep the same order. A connected session finishes the page through done.
 */
#include "ConnectionViewController.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

#include "ConnectionEnvironment.h"
#include "app/common/Model/Tuner/ConnectionEstablishSession.h"
#include "ui_ConnectionViewController.h"

namespace zeph::ui {
namespace {

// Matches anywhere in the model name, so a name with a prefix or suffix around one of these counts
// too.
bool showsFriendlyName(const std::string& modelName) {
  for (const char* m : {"KVL-MV520", "KVL-NWX-ORB", "KVL-TRIVO-002"})
    if (modelName.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace

void TunerTableModel::setDevices(std::vector<TunerDevicePtr> devices) {
  // The reset makes attached views drop their rows and selection, so whoever calls setDevices must
  // restore the selection.
  beginResetModel();
  devices_ = std::move(devices);
  endResetModel();
}

int TunerTableModel::rowCount(const QModelIndex& parent) const {
  // Qt asks with a valid parent for the children of a cell; a table has none.
  return parent.isValid() ? 0 : static_cast<int>(devices_.size());
}

int TunerTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant TunerTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const app::TunerDevice& d = *devices_[static_cast<size_t>(index.row())];
  if (index.column() == 0) {
    const auto& shown = connectionEnvironment().shownNameFromModelName;
    // A model without a shown name gives an empty cell, not the raw model name.
    const auto name = shown ? shown(d.modelName()) : std::nullopt;
    return QString::fromStdString(name.value_or(""));
  }
  return QString::fromStdString(showsFriendlyName(d.modelName()) ? d.friendlyName()
                                                                 : d.serialNumber());
}

QVariant TunerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return localized(section == 0 ? "ModelName" : "SerialNumber");
}

ConnectionViewController::ConnectionViewController(QWidget* parent)
    : BaseConnectionViewController(parent), ui_(std::make_unique<Ui::ConnectionViewController>()) {
  ui_->setupUi(this);
  ui_->selectTunerButton->setText(localized("SelectTuner"));
  ui_->doneButton->setText(localized("Next"));
  ui_->terminateButton->setText(localized("QuitApplication"));
  ui_->tunerTableView->setModel(&model_);
  ui_->tunerTableView->verticalHeader()->hide();
  ui_->tunerTableView->horizontalHeader()->setStretchLastSection(true);
  // The selection model belongs to the table model set above; connecting before setModel would
  // watch one that is then replaced.
  connect(ui_->tunerTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { selectionChanged(); });
  connect(ui_->selectTunerButton, &QPushButton::clicked, this,
          [this] { selectTunerButtonPressed(); });
  connect(ui_->terminateButton, &QPushButton::clicked, this, [this] { terminateButtonPressed(); });
  connect(ui_->doneButton, &QPushButton::clicked, this, [this] { done(); });

  const ConnectionEnvironment& env = connectionEnvironment();
  // Read once and before setUp, because the status and device handlers that setUp can trigger
  // depend on it.
  serverReady_ = env.serverReady && env.serverReady();
  baseMessageField = ui_->messageField;
  baseShapeOfMacView = ui_->shapeOfMacView;
  baseAnimationImageView =
      serverReady_ ? ui_->animationImageViewHorizontal : ui_->animationImageView;
  (serverReady_ ? ui_->animationImageView : ui_->animationImageViewHorizontal)->hide();
  // The terminate button is hidden before the first status update reads it.
  ui_->terminateButton->hide();
  setUp();

  ui_->tunerTableView->setAlternatingRowColors(true);
  ui_->selectTunerButton->setEnabled(false);
  ui_->terminateButton->hide();
  // Comes after setUp, which loads the base's own frames and may write a status text; both are
  // replaced here.
  if (serverReady_) {
    ui_->messageField->setText(localized("ConnectingTuner"));
    setAnimationImages(framesNamed("520_fl_%02u_data_mac", 13));
    ui_->tunerTableView->hide();
    ui_->selectTunerButton->hide();
    ui_->shapeOfMacView->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    resize(width(), 360);
    // Shows a new frame at once; runAnimation cancels the step that setUp scheduled, so a single
    // chain remains.
    runAnimation();
  }
}

// Defined here because the unique_ptr needs the complete Ui class, which the header merely
// declares.
ConnectionViewController::~ConnectionViewController() = default;

void ConnectionViewController::updateAppearances() {
  // Must run first: it can call searchFinished, which shows the terminate button that the test
  // below reads as the sign of failure.
  BaseConnectionViewController::updateAppearances();
  const auto& env = connectionEnvironment();
  if (env.session &&
      env.session().state.get() == app::ConnectionEstablishSession::kStateConnected) {
    done();
    return;
  }
  // isHidden reports an explicit hide, so the test also works before the page itself is on screen.
  if (ui_->terminateButton->isHidden()) {
    ui_->titleField->setText(localized("NolletProcessingConnection"));
    ui_->doneButton->hide();
    ui_->selectTunerButton->show();
  } else {
    ui_->titleField->setText(localized("NolletFailed"));
  }
}

void ConnectionViewController::searchFinished() {
  // With tuners listed the page stays as it is, so the user can still choose one. In server-ready
  // mode the list is never filled, so the failure view follows.
  if (!devices().empty()) return;
  ui_->messageField->setText(
      QString("\n\n\n%1").arg(localized(serverReady_ ? "CN-EM-014_MV520" : "CN-EM-014")));
  ui_->animationImageView->hide();
  ui_->animationImageViewHorizontal->hide();
  ui_->shapeOfMacView->hide();
  ui_->doneButton->hide();
  ui_->selectTunerButton->hide();
  ui_->terminateButton->show();
  const auto& env = connectionEnvironment();
  if (env.stopModel) env.stopModel();
}

// Hides the pictures alone; the message set by the base stays, and so do the table and buttons.
void ConnectionViewController::searchFailed() {
  ui_->animationImageView->hide();
  ui_->animationImageViewHorizontal->hide();
  ui_->shapeOfMacView->hide();
}

// Returns a copy, so the caller needs no lock to walk it. Do not call it with devicesMutex_ held:
// the mutex is not recursive.
std::vector<TunerDevicePtr> ConnectionViewController::devices() const {
  std::lock_guard lock(devicesMutex_);
  return devices_;
}

void ConnectionViewController::tunerDeviceChanged(const foundation::Dictionary& userInfo) {
  std::vector<TunerDevicePtr> changed;
  if (auto it = userInfo.find("deviceList"); it != userInfo.end() && it->second.asArray())
    for (const auto& v : *it->second.asArray())
      if (auto d = v.object<app::TunerDevice>()) changed.push_back(std::move(d));
  // A missing or non-boolean "add" is treated as a removal.
  bool add = false;
  if (auto it = userInfo.find("add"); it != userInfo.end() && it->second.asBool())
    add = *it->second.asBool();
  const ConnectionEnvironment& env = connectionEnvironment();

  if (serverReady_) {
    // The stick plugged into this machine is the one whose serial is the machine's own.
    const auto own = env.platformSerialNumber ? env.platformSerialNumber() : std::nullopt;
    if (!own) return;
    for (const auto& d : changed)
      if (d->serialNumber() == *own) {
        if (env.selectTuner) env.selectTuner(*d);
        return;
      }
    return;
  }

  // Held to the end, through the table updates below. Those can call selectionChanged
  // synchronously, so that method must not take this lock.
  std::lock_guard lock(devicesMutex_);
  // Remembers the device, not its row, since sorting moves rows: with B selected at row 0, adding
  // A before it puts B at row 1.
  TunerDevicePtr selected;
  const QModelIndexList rows = ui_->tunerTableView->selectionModel()->selectedRows();
  if (!rows.isEmpty() && rows.front().row() < static_cast<int>(devices_.size()))
    selected = devices_[static_cast<size_t>(rows.front().row())];
  for (const auto& d : changed) {
    // Adding an object already listed and removing one that is not listed both do nothing.
    const auto at = std::find(devices_.begin(), devices_.end(), d);
    if (add && at == devices_.end()) devices_.push_back(d);
    if (!add && at != devices_.end()) devices_.erase(at);
  }
  // Orders by model, then serial number; devices equal in both keep their existing order.
  std::stable_sort(devices_.begin(), devices_.end(), [](const auto& a, const auto& b) {
    if (a->modelName() != b->modelName()) return a->modelName() < b->modelName();
    return a->serialNumber() < b->serialNumber();
  });
  model_.setDevices(devices_);
  ui_->tunerTableView->clearSelection();
  if (selected) {
    const auto at = std::find(devices_.begin(), devices_.end(), selected);
    if (at != devices_.end())
      ui_->tunerTableView->selectRow(static_cast<int>(at - devices_.begin()));
  }
  // A model reset clears the selection without a signal, so the button is updated by hand. If the
  // selected tuner has gone, this disables it.
  selectionChanged();
}

void ConnectionViewController::selectionChanged() {
  ui_->selectTunerButton->setEnabled(ui_->tunerTableView->selectionModel()->hasSelection());
}

void ConnectionViewController::selectTunerButtonPressed() {
  TunerDevicePtr device;
  {
    std::lock_guard lock(devicesMutex_);
    // The rows must be read before clearSelection empties them.
    const QModelIndexList rows = ui_->tunerTableView->selectionModel()->selectedRows();
    if (!rows.isEmpty() && rows.front().row() < static_cast<int>(devices_.size()))
      device = devices_[static_cast<size_t>(rows.front().row())];
    ui_->tunerTableView->clearSelection();
    ui_->tunerTableView->setEnabled(false);
  }
  const auto& env = connectionEnvironment();
  // Called after the lock is released, so a device change that it sets off on this thread can take
  // the lock.
  if (device && env.selectTuner) env.selectTuner(*device);
}

void ConnectionViewController::terminateButtonPressed() {
  const auto& env = connectionEnvironment();
  if (env.quit) env.quit();
}

}  // namespace zeph::ui
