/*
 * Builds a two-tab message pane and keeps both pages in step with notifications. Each page
 * subscribes to the default notification centre in its constructor and hops to the main executor
 * before touching widgets, with a shared flag that turns late posts into no-ops. The board page
 * drives a progress sheet: starting a scan clears the player's channel, and ending the sheet hands
 * the last channel back. The receiver page holds its messages in a vector that is loaded from the
 * user defaults, shown row for row in the table model, and written back after a selection and on
 * destruction.
 */
#include "MessageViewController.h"

#include <QDateTime>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>

#include "ReceiverMessages.h"
#include "SettingEnvironment.h"
#include "SettingSheet.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Utilities/ModelNow.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/EasySetting/FinishingViewController.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/resources.h"

namespace zeph::ui {

QImage ImageTransformer::transformedValue(std::optional<bool> read) {
  if (!read || *read) return QImage();
  // Read once per resource folder.
  static QString path;
  static QImage badge;
  // The path is looked up on every call, but the file is decoded again only when the path differs
  // from the cached one. The cache is plain static state without a lock, so calls belong on one
  // thread.
  const QString now =
      QString::fromStdString(foundation::Bundle::main().resource("ic_new.png").string());
  if (now != path) {
    path = now;
    badge = QImage(now);
  }
  return badge;
}

// ---- the bulletin-board page

BoardMessageViewController::BoardMessageViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("BoardMessageViewController");
  auto* layout = new QVBoxLayout(this);
  boards_ = new QStandardItemModel(0, 1, this);
  boards_->setHorizontalHeaderLabels({localized("BoardTitle")});
  table_ = new QTableView(this);
  table_->setObjectName("boardTable");
  table_->setModel(boards_);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(table_);
  scanButton_ = new QPushButton(localized("ScanButton"), this);
  scanButton_->setObjectName("scanButton");
  layout->addWidget(scanButton_, 0, Qt::AlignRight);
  scanReasonField_ = new QLabel(this);
  scanReasonField_->setObjectName("scanReasonField");
  scanReasonField_->setWordWrap(true);
  setGrey(scanReasonField_, true);
  layout->addWidget(scanReasonField_);
  // Nothing here gathers board entries or ends a board scan, so its sheet would never close.
  setDisabledReason(scanButton_, scanReasonField_, "SettingReason_NoBoardScan");

  progressSheet_ = new QDialog(this);
  progressSheet_->setObjectName("progressSheet");
  progressSheet_->setWindowModality(Qt::WindowModal);
  auto* sheet = new QVBoxLayout(progressSheet_);
  progressMessageField_ = new QLabel(progressSheet_);
  progressMessageField_->setObjectName("progressMessageField");
  sheet->addWidget(progressMessageField_);
  indicator_ = new QProgressBar(progressSheet_);
  indicator_->setObjectName("indicator");
  indicator_->setRange(0, 1);
  sheet->addWidget(indicator_);
  cancelButton_ = new QPushButton(localized("Cancel"), progressSheet_);
  cancelButton_->setObjectName("cancelButton");
  sheet->addWidget(cancelButton_, 0, Qt::AlignRight);

  connect(scanButton_, &QPushButton::clicked, this, [this] { startScan(); });
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelScan(); });
  // The posted task may run after the page is gone, so it holds a weak reference to the flag and
  // calls the page only if the flag still exists and is true. The user info is copied into the
  // task because the notification is only a reference during the callback.
  std::weak_ptr<bool> alive = alive_;
  token_ = foundation::NotificationCenter::defaultCenter().addObserver(
      BoardStateNotification, [this, alive](const foundation::Notification& n) {
        foundation::mainExecutor().post([this, alive, info = n.userInfo] {
          if (auto a = alive.lock(); a && *a) boardInformationDidRecieve(info);
        });
      });
}

// The flag is cleared before the observer is dropped, so a task already queued on the main
// executor finds it false or expired and does nothing.
BoardMessageViewController::~BoardMessageViewController() {
  *alive_ = false;
  token_.reset();
}

// Puts the page into the scanning state and opens the sheet without blocking. The label, button
// text and bar are set anew each time because the end of an earlier scan may have left them
// changed.
void BoardMessageViewController::startScan() {
  isScanning_ = true;
  progressMessageField_->setText(localized("BoardScanSheetMessage"));
  cancelButton_->setText(localized("Cancel"));
  indicator_->setRange(0, 0);  // busy
  const SettingEnvironment& env = settingEnvironment();
  QWidget* settings = env.settingWindow ? env.settingWindow() : nullptr;
  // Changing the parent replaces the window flags, so Qt::Dialog is passed to keep the sheet a
  // window of its own; without it the sheet would become a plain child widget inside the parent.
  // Without a settings window, the page's own top-level window serves.
  progressSheet_->setParent(settings ? settings : window(), Qt::Dialog);
  progressSheet_->setWindowModality(Qt::WindowModal);
  progressSheet_->open();
  // A null channel stops viewing for the time of the scan; sheetDidEnd() selects the last channel
  // again.
  if (env.selectChannel) env.selectChannel(nullptr, false);
}

void BoardMessageViewController::boardInformationDidRecieve(const foundation::Dictionary& info) {
  // A missing or non-integer "state" leaves 0 here, which is handled like any value other than 1:
  // the scan counts as over.
  int64_t state = 0;
  if (auto it = info.find("state"); it != info.end()) {
    if (const int64_t* i = it->second.asInteger()) state = *i;
  }
  if (state == 1) return;
  isScanning_ = false;
  update();
  if (boards_->rowCount() > 0) {
    endSheet();
    return;
  }
  // The sheet stays open to show this text. Its button now reads OK but is still wired to
  // cancelScan(), so pressing it closes the sheet and resumes viewing.
  progressMessageField_->setText(localized("CSM-IM-002"));
  cancelButton_->setText(localized("OK"));
  indicator_->setRange(0, 1);
}

void BoardMessageViewController::cancelScan() {
  isScanning_ = false;
  endSheet();
}

void BoardMessageViewController::endSheet() { sheetDidEnd(); }

// Hides the sheet rather than deleting it, since the next startScan() opens the same object. Going
// back to the range 0 to 1 ends the busy animation.
void BoardMessageViewController::sheetDidEnd() {
  progressSheet_->hide();
  indicator_->setRange(0, 1);
  const SettingEnvironment& env = settingEnvironment();
  if (env.selectChannel) env.selectChannel(env.lastChannel ? env.lastChannel() : nullptr, true);
}

void BoardMessageViewController::update() { boards_->removeRows(0, boards_->rowCount()); }

// ---- the receiver message page

ReceiverMessageViewController::ReceiverMessageViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("ReceiverMessageViewController");
  auto* layout = new QVBoxLayout(this);
  mails_ = new QStandardItemModel(0, 4, this);
  mails_->setHorizontalHeaderLabels({QString(), localized("MailTitle"),
                                     localized("MailRecieveDate"), localized("MailBroadcastType")});
  table_ = new QTableView(this);
  table_->setObjectName("mailTable");
  table_->setModel(mails_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The title takes the room left; the badge, the date and the broadcast are shown whole.
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  header->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  layout->addWidget(table_);
  // Connected after setModel(), which gives the view a new selection model; a connection made
  // earlier would be to a different object or to none.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { tableViewSelectionDidChange(); });
  std::weak_ptr<bool> alive = alive_;
  token_ = foundation::NotificationCenter::defaultCenter().addObserver(
      ReceiverMessageNotification, [this, alive](const foundation::Notification&) {
        foundation::mainExecutor().post([this, alive] {
          if (auto a = alive.lock(); a && *a) receiverMessageDidRecieve();
        });
      });
  // Loading only fills the vector, and update() then copies it into the table; the two must run in
  // this order.
  loadReceiverMessages();
  update();
}

// Stops notifications first, then stores the list a last time while the messages still exist.
ReceiverMessageViewController::~ReceiverMessageViewController() {
  *alive_ = false;
  token_.reset();
  saveReceiverMessages();
}

void ReceiverMessageViewController::loadReceiverMessages() {
  messages_ = receiverMessagesFromStored(UDObject(app::keys::ReceiverMessages), app::modelNow());
}

// Messages that have grown too old by now are left out of the stored list, though they stay in the
// vector, and so on the page, until the next load.
void ReceiverMessageViewController::saveReceiverMessages() {
  UDSetObject(storedFormOfReceiverMessages(messages_, app::modelNow()),
              app::keys::ReceiverMessages);
  UDSynchronize();
}

// Replaces the vector with what is stored. Marks set on this page are not lost by that, because
// each selection is saved at once.
void ReceiverMessageViewController::receiverMessageDidRecieve() {
  loadReceiverMessages();
  update();
}

void ReceiverMessageViewController::update() {
  // Removing rows can change the selection, which would run tableViewSelectionDidChange() and mark
  // a message read that the user never chose. The selection model is therefore kept silent until
  // the rows are rebuilt.
  const QSignalBlocker block(table_->selectionModel());
  mails_->removeRows(0, mails_->rowCount());
  // One row is appended per message, in vector order, so that row i always shows messages_[i]. The
  // selection handler relies on this; sorting or filtering the model alone would make it mark the
  // wrong message.
  for (const auto& m : messages_) {
    QList<QStandardItem*> row;
    auto* read = new QStandardItem;
    read->setData(ImageTransformer::transformedValue(m->read()), Qt::DecorationRole);
    read->setData(m->read(), Qt::UserRole);
    row << read << new QStandardItem(QString::fromStdString(m->title()));
    QString date;
    // Seconds since 1970 become milliseconds and are shown in Japanese time whatever the
    // computer's zone: 0 seconds gives 1970/01/01 09:00. A message without a time gets an empty
    // cell.
    if (const auto& t = m->receiveTime())
      date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t->seconds * 1000),
                                            QTimeZone("Asia/Tokyo"))
                 .toString("yyyy/MM/dd HH:mm");
    row << new QStandardItem(date);
    // Types other than 1, 2 and 4 have no label, so a message of type 3, for example, gets an
    // empty cell.
    const char* type = m->messageType() == 1   ? "TR"
                       : m->messageType() == 2 ? "BS"
                       : m->messageType() == 4 ? "CS"
                                               : nullptr;
    row << new QStandardItem(type ? localized(type) : QString());
    mails_->appendRow(row);
  }
}

void ReceiverMessageViewController::tableViewSelectionDidChange() {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  // Clearing the selection also arrives here and must change nothing.
  if (rows.isEmpty()) return;
  // The row chosen, by its index: equal messages may be stored more than once.
  const int row = rows.last().row();
  if (row < 0 || row >= static_cast<int>(messages_.size())) return;
  messages_[static_cast<size_t>(row)]->setRead(true);
  // Only this row's badge cell is changed. Calling update() instead would rebuild the table and
  // lose the selection just made.
  if (QStandardItem* item = mails_->item(row, kReadColumn)) {
    item->setData(ImageTransformer::transformedValue(true), Qt::DecorationRole);
    item->setData(true, Qt::UserRole);
  }
  saveReceiverMessages();
}

// ---- the pane

MessageViewController::MessageViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("MessageViewController");
  auto* layout = new QVBoxLayout(this);
  tabView_ = new QTabWidget(this);
  tabView_->setObjectName("messageTabView");
  layout->addWidget(tabView_);
  board_ = new BoardMessageViewController(tabView_);
  tabView_->addTab(board_, localized("BoardWindowTitle"));
  receiver_ = new ReceiverMessageViewController(tabView_);
  tabView_->addTab(receiver_, localized("ReceiverMessageTitle"));
  // Connected after both pages are added, so the change of current tab caused by adding the first
  // one does not reach the handler.
  connect(tabView_, &QTabWidget::currentChanged, this,
          [this](int index) { tabViewDidSelectTabViewItem(index); });
}

void MessageViewController::tabViewDidSelectTabViewItem(int index) {
  // The index is -1 when no tab is current; widget() then returns null and nothing is shown.
  if (QWidget* page = tabView_->widget(index)) page->show();
}

}  // namespace zeph::ui
