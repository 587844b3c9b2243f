// Sheets of the settings panes: a window-modal message box on a window, opened without
// blocking, with the buttons given (the answer of button i is 1000 + i) and one of them the
// default; the handler gets the answer once the box closes. A tap, where one is set, is told
// every sheet shown (drivers and tests print or answer them).
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMessageBox;
class QWidget;

namespace zeph::ui {

using SheetHandler = std::function<void(int response)>;

// The localised text of `key` on `window` (null: application-modal) with the buttons' titles.
QMessageBox* showSettingSheet(QWidget* window, const std::string& key,
                              const std::vector<QString>& buttons, int defaultButton,
                              SheetHandler handler = {});

using SettingSheetTap = std::function<void(const std::string& key, QMessageBox* box)>;
void setSettingSheetTap(SettingSheetTap tap);

// Answers the box as a click on its button i does.
void answerSettingSheet(QMessageBox* box, int button);

// A control that cannot work here: disabled, with the localised reason `key` in the line beside
// it and as the tool tip of both. A null key enables the control and hides the line.
void setDisabledReason(QWidget* control, QLabel* line, const char* key);

// Shows a label's text in the disabled text colour (grey) or the normal one.
void setGrey(QWidget* label, bool grey);

}  // namespace zeph::ui
