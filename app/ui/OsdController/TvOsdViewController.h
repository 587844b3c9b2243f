// The live-TV on-screen display: the programme's title, the channel, its start and end, a
// progress bar with the part recorded so far in red, direct recording up to the end of this
// programme or the next one, its stop with a confirmation, the web search and the popover.
//
// Threads: the model's notifications come on any thread; their work runs on the main executor
// (the programme update's steps too, since they read the guide and the recorded items, which
// the main thread changes). The programme itself is asked of the facade on its queue (the facade
// waits on the receiver, which the main thread never does) and drawn when the answer is back on
// the main executor; until then the display shows the programme last answered. `eventInfo` and
// `recStartDate` are guarded.
#pragma once

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "OsdTexts.h"
#include "OsdView.h"
#include "OsdViewController.h"

namespace zeph::ui {

class RedProgressBarWidget;

class TvOsdView : public OsdView {
  Q_OBJECT

 public:
  explicit TvOsdView(QWidget* parent = nullptr);
  // The bar at 0 with the grey foreground, then the base set-up and the outlets.
  void awakeFromNib() override;

  void setEventInfoWithTitleText(const std::string& title, const std::string& broadcastType,
                                 const std::string& threeDigit, const std::string& serviceName,
                                 const std::string& startTime, const std::string& endTime);
  void setProgress(double progress);
  void setRecProgressEnabled(bool enabled, float redValue);
  // Recording: the record button hidden and the stop button shown; the other way round otherwise.
  void setRecordingButtonState(bool recording);
  void enableRecButtons(bool enable);
  void hideRecButtons(bool hide);
  void setFont(const QFont& font) override;

  QLabel* broadcastTypeLabel = nullptr;
  QLabel* broadcasterNameLabel = nullptr;
  QAbstractButton* recButton = nullptr;
  QAbstractButton* recStopButton = nullptr;
  QAbstractButton* chButton = nullptr;
  RedProgressBarWidget* progressIndicator = nullptr;
};

class TvOsdViewController : public OsdViewController {
  Q_OBJECT

 public:
  // Loads its view from the interface file and sets it up.
  explicit TvOsdViewController(QObject* parent = nullptr);
  ~TvOsdViewController() override;
  bool isRec() const override { return false; }
  TvOsdView* tvView() const;

  // Asks the facade for the programme on its queue; its answer, on the main executor, updates the
  // texts and the popover's information and draws them.
  void refreshEvent();
  // Draw and keep the programme last answered.
  void updateAppearances();
  void updateRecState();
  void updateRecStartDate();
  void updateEventInfo();
  void progressTimerTicked(const foundation::Dictionary& userInfo) override;
  static std::string stringFromDate(std::optional<double> date);
  void recButtonPressed(QWidget* button);
  void UpToCurrentProgEndSelected();
  void UpToNextProgEndSelected();
  void startRecording(bool untilNext);
  void recSopButtonPressed();
  // 0 (Cancel) does nothing; otherwise the stop is asked on a background queue.
  void alertDidEnd(int returnCode);
  static QString errorMessageFromDirectRecordError(int64_t result);
  void showError(const QString& message);
  void searchButtonPressed() override;
  void infoButtonPressed(QWidget* button) override;
  // The argument-less form has no effect.
  void infoButtonPressed() {}
  void chButtonPressed();
  std::shared_ptr<const EventInfo> eventInfo() const;
  std::optional<double> recStartDate() const;
  void cleanup() override;

  // The recording choices' menu last offered (null before).
  QMenu* recordMenu() const { return recordMenu_; }

  // Sees every sheet the live display opens (drivers and tests): its key ("" for an error)
  // and its box.
  using SheetTap = std::function<void(const std::string& kind, QMessageBox* box)>;
  static void setSheetTap(SheetTap tap);

 private:
  void awakeFromNib() override;
  app::Event currentEvent();
  void programInformationDidUpdate();

  app::Event event_;  // the programme last answered (main thread)
  mutable std::mutex mutex_;
  std::shared_ptr<const EventInfo> eventInfo_;
  std::optional<double> recStartDate_;
  std::vector<foundation::ObserverToken> tokens_;
  QPointer<QMenu> recordMenu_;
};

}  // namespace zeph::ui
