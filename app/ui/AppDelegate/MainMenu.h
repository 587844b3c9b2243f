// The application's menus, as a main nib would hold them: one set of QMenus that every top-level
// window's menu bar shows, found by tags. A main menu is known by its tag (its objectName
// "menu-M"), an item by its main menu's tag and its own ("item-M-I"), an item of a setting
// submenu by the setting's value ("item-M-I-V"); each QAction carries its tag as data. Titles are
// localisation keys of the default table.
//
//   1  application (the bundle's name): 100 about, 101 hide (minimise every window), 102 quit
//   2  operation: 100 channel entry, 10 next broadcast type
//   4  channel: 0, 1, 2 terrestrial, BS and CS channels (submenus), 100 next, 101 previous
//   5  setting: 100 settings; submenus 800 dual mono (0-2), 801 audio stream (1-2), 803
//      captions (0-2), 804 superimposed text (0-2), 805 segment mode (0-2)
//   6  message: 405 close the automatic message
//   7  view: 100 floating window, 10 full screen
//   8  help: 100 help, 101 product information
//
// Shortcuts work in every window of the application, also where the bar is hidden (full screen)
// or left out (small windows). All of it lives on the GUI thread.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/common/Model/Channel/Channel.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace zeph::ui {

class MainMenu {
 public:
  static constexpr int kApplicationMenu = 1;
  static constexpr int kOperationMenu = 2;
  static constexpr int kChannelMenu = 4;
  static constexpr int kSettingMenu = 5;
  static constexpr int kMessageMenu = 6;
  static constexpr int kViewMenu = 7;
  static constexpr int kHelpMenu = 8;

  // The bundle's name, the application menu's title.
  static QString bundleName();
  // The full-screen item's keys: F11, and the platform's own where it has another.
  static QList<QKeySequence> fullScreenKeys();

  MainMenu();
  ~MainMenu();
  MainMenu(const MainMenu&) = delete;
  MainMenu& operator=(const MainMenu&) = delete;

  // The main menus' tags, in menu-bar order.
  std::vector<int> tags() const;
  // The main menu of the tag (null for none), and the item that holds it in menu bars.
  QMenu* menu(int tag) const;
  QAction* mainItem(int tag) const;
  // An item of a main menu (null when it has none of that tag, or it was removed).
  QAction* item(int menuTag, int itemTag) const;
  // That item's submenu (null without).
  QMenu* submenu(int menuTag, int itemTag) const;

  // Gives the window a menu bar of these menus (once; the bar it has is answered again): a
  // QMainWindow's own, else one at the top of the window's layout (a layout is made when it has
  // none), above the content. A window of a fixed size grows by the bar's height. The window
  // also takes the items' shortcuts (`installShortcutsIn`).
  QMenuBar* installIn(QWidget* window) const;
  // Only the items' shortcuts, for a window too small for the bar: they answer there, as they do
  // in a window whose bar is hidden.
  void installShortcutsIn(QWidget* window) const;

  // ---- tags, represented channels and check marks (the menu's own extension)
  static int tagOf(const QAction* action);
  static void setTag(QAction* action, int tag);
  static QAction* itemWithTag(const QMenu* menu, int tag);
  static app::ChannelPtr representedChannel(const QAction* action);
  static void setRepresentedChannel(QAction* action, app::ChannelPtr channel);
  // Every item on when its tag (or represented channel) equals the value, off otherwise.
  static void checkItemWithTag(QMenu* menu, int tag);
  static void checkItemWithRepresentedObject(QMenu* menu, const app::ChannelPtr& channel);
  // Whether the item has an action to send (an item without one is disabled).
  static bool hasAction(const QAction* action);
  static void setHasAction(QAction* action, bool has);

 private:
  QMenu* addMainMenu(int tag, const char* titleKey);
  QAction* addItem(QMenu* menu, int menuTag, int tag, const char* titleKey);
  QMenu* addValueMenu(QMenu* menu, int menuTag, int tag, const char* titleKey,
                      const std::vector<std::pair<int, const char*>>& values);

  std::vector<std::pair<int, std::unique_ptr<QMenu>>> menus_;  // in menu-bar order
};

}  // namespace zeph::ui
