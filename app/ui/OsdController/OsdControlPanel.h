// The holder the player places over the video: it shows one on-screen display at a time, the
// live one or the playback one, inside its own view and the size of it.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

namespace zeph::ui {

class OsdViewController;

class OsdControlPanel : public QObject {
  Q_OBJECT

 public:
  // Loads the panel's view from its interface file.
  explicit OsdControlPanel(QObject* parent = nullptr);
  ~OsdControlPanel() override;

  QWidget* view() const { return view_.get(); }
  // The playback display for YES, the live one for NO; the kind shown already changes nothing.
  void switchOsd(bool isRec);
  bool isRec() const;
  OsdViewController* osdViewController() const { return osdViewController_; }
  // Cleans the display up and drops it.
  void cleanup();

 private:
  std::unique_ptr<QWidget> view_;
  std::unique_ptr<OsdViewController> osd_;
  OsdViewController* osdViewController_ = nullptr;
};

}  // namespace zeph::ui
