/*
 * Provides the settings panes with message sheets and with helpers for disabled controls and grey
 * text. A sheet reports its answer through the handler, and the one process-wide tap sees each
 * sheet after it has opened. The buttons get numbered object names when the sheet is built, and
 * answerSettingSheet() finds them again by those names, so both places must use the same pattern.
 */
#include "SettingSheet.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>

#include "app/ui/EasySetting/FinishingViewController.h"
#include "app/ui/Shell/WindowFrames.h"

namespace zeph::ui {
namespace {

SettingSheetTap& tap() {
  static SettingSheetTap t;
  return t;
}

}  // namespace

QMessageBox* showSettingSheet(QWidget* window, const std::string& key,
                              const std::vector<QString>& buttons, int defaultButton,
                              SheetHandler handler) {
  auto* box = new QMessageBox(window);
  box->setWindowTitle(applicationName());
  // The box deletes itself when closed, so the returned pointer must not be kept beyond that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName("settingSheet");
  box->setText(localized(key.c_str()));
  std::vector<QPushButton*> made;
  // The first title gets the accept role and the others the reject role. The platform may arrange
  // buttons by role, so the vector keeps the caller's order for numbering the answers.
  for (const QString& title : buttons)
    made.push_back(
        box->addButton(title, made.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  for (size_t i = 0; i < made.size(); ++i)
    made[i]->setObjectName(QStringLiteral("sheetButton%1").arg(i));
  // An index outside the list, such as -1, sets no default button here.
  if (defaultButton >= 0 && defaultButton < static_cast<int>(made.size()))
    box->setDefaultButton(made[static_cast<size_t>(defaultButton)]);
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [made, handler](QAbstractButton* clicked) {
                     // The answer comes from the button's place in the caller's list: a click on
                     // the second of two buttons gives 1001. An empty handler is allowed.
                     for (size_t i = 0; i < made.size(); ++i)
                       if (made[i] == clicked && handler) handler(1000 + static_cast<int>(i));
                   });
  box->open();
  // Called after open(), so a tap that answers at once clicks a button of a sheet already shown.
  if (tap()) tap()(key, box);
  return box;
}

void setSettingSheetTap(SettingSheetTap t) { tap() = std::move(t); }

void answerSettingSheet(QMessageBox* box, int button) {
  // A null box, or a number no button has, does nothing.
  if (auto* b = box ? box->findChild<QAbstractButton*>(QStringLiteral("sheetButton%1").arg(button))
                    : nullptr)
    b->click();
}

// Either widget may be null and is then left out. The same call serves both directions, since a
// null key also clears the text and tool tips of an earlier reason.
void setDisabledReason(QWidget* control, QLabel* line, const char* key) {
  const QString reason = key ? localized(key) : QString();
  if (control) {
    control->setEnabled(!key);
    control->setToolTip(reason);
  }
  if (line) {
    line->setText(reason);
    line->setToolTip(reason);
    line->setVisible(key != nullptr);
  }
}

void setGrey(QWidget* label, bool grey) {
  if (!label) return;
  QPalette palette = label->palette();
  // The colour comes from the style's standard palette, not from the label's own, which an earlier
  // call may have greyed; this lets a call with false bring the normal colour back.
  const QPalette standard = label->style() ? label->style()->standardPalette() : QPalette();
  palette.setColor(
      QPalette::WindowText,
      standard.color(grey ? QPalette::Disabled : QPalette::Active, QPalette::WindowText));
  label->setPalette(palette);
  label->setProperty("grey", grey);
}

}  // namespace zeph::ui
