// The message pane: the bulletin-board page (entries gathered by a board scan under a progress
// sheet on the settings window) and the receiver message page (the messages kept in the
// settings, marked read as the user selects them). `ImageTransformer` gives the read column its
// "new" badge.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/common/Model/ScreenError/ReceiverMessage.h"
#include "platform/foundation/notification_center.h"

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;

namespace zeph::ui {

inline constexpr char BoardStateNotification[] = "BoardStateNotification";
inline constexpr char ReceiverMessageNotification[] = "ReceiverMessageNotification";

// nil or YES: no image; NO: the bundle image "ic_new".
class ImageTransformer {
 public:
  static const char* transformedValueClass() { return "QImage"; }
  static QImage transformedValue(std::optional<bool> read);
};

class BoardMessageViewController : public QWidget {
 public:
  explicit BoardMessageViewController(QWidget* parent = nullptr);
  ~BoardMessageViewController() override;

  void startScan();
  void cancelScan();
  // "BoardStateNotification": a "state" other than 1 ends the scan (main thread).
  void boardInformationDidRecieve(const foundation::Dictionary& userInfo);
  void sheetDidEnd();
  // Empties the list of board entries.
  void update();

  bool isScanning() const { return isScanning_; }
  QDialog* progressSheet() const { return progressSheet_; }
  QLabel* progressMessageField() const { return progressMessageField_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* scanButton() const { return scanButton_; }
  QProgressBar* indicator() const { return indicator_; }
  QStandardItemModel* boardsController() const { return boards_; }

 private:
  void endSheet();

  QTableView* table_ = nullptr;
  QStandardItemModel* boards_ = nullptr;
  QPushButton* scanButton_ = nullptr;
  QLabel* scanReasonField_ = nullptr;
  QDialog* progressSheet_ = nullptr;
  QProgressBar* indicator_ = nullptr;
  QLabel* progressMessageField_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  bool isScanning_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  foundation::ObserverToken token_;
};

class ReceiverMessageViewController : public QWidget {
 public:
  enum Column { kReadColumn = 0, kTitleColumn, kDateColumn, kBroadcastTypeColumn };

  explicit ReceiverMessageViewController(QWidget* parent = nullptr);
  ~ReceiverMessageViewController() override;

  void loadReceiverMessages();
  void saveReceiverMessages();
  // "ReceiverMessageNotification": the list is read again (main thread).
  void receiverMessageDidRecieve();
  // The rows selected now: the last one is marked read and the list stored.
  void tableViewSelectionDidChange();
  // Shows the page's messages.
  void update();

  const std::vector<app::ReceiverMessagePtr>& receiverMessages() const { return messages_; }
  QTableView* tableView() const { return table_; }
  QStandardItemModel* mailsController() const { return mails_; }

 private:
  QTableView* table_ = nullptr;
  QStandardItemModel* mails_ = nullptr;
  std::vector<app::ReceiverMessagePtr> messages_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  foundation::ObserverToken token_;
};

class MessageViewController : public QWidget {
 public:
  explicit MessageViewController(QWidget* parent = nullptr);

  void tabViewDidSelectTabViewItem(int index);

  QTabWidget* tabView() const { return tabView_; }
  BoardMessageViewController* boardMessageViewController() const { return board_; }
  ReceiverMessageViewController* receiverMessageViewController() const { return receiver_; }

 private:
  QTabWidget* tabView_ = nullptr;
  BoardMessageViewController* board_ = nullptr;
  ReceiverMessageViewController* receiver_ = nullptr;
};

}  // namespace zeph::ui
