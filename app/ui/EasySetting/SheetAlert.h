// Alerts of a page as sheets: a message box modal to the page's window only, with one "OK"
// button whose answer does nothing. The box opens without blocking, so the page's caller goes
// on as a sheet lets it. A tap, where one is set, is told every sheet shown (drivers and tests
// print or check them).
#pragma once

#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace zeph::ui {

// Shows the localised text of `key` in a sheet of the page's window.
QMessageBox* showSheetAlert(QWidget* page, const char* key);

using SheetAlertTap = std::function<void(const std::string& key, QMessageBox* box)>;
void setSheetAlertTap(SheetAlertTap tap);

}  // namespace zeph::ui
