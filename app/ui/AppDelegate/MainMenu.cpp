/*
 * Builds the application's main menus once, in the constructor, and lends the same QMenu objects
 * to the menu bar of each window that asks for one. Items are found again by integer tags kept in
 * each action's data, first the menu's tag and then the item's. Since windows share the actions, a
 * check mark set through the static helpers shows in all their bars. The menus belong to this
 * object and the bars merely refer to them, so it has to outlive their use.
 */
#include "MainMenu.h"

#include <QAction>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "app/ui/Shell/WindowFrames.h"
#include "platform/foundation/localizer.h"

namespace zeph::ui {

namespace {

// Dynamic properties on the action; the tag sits in its data() instead, so an item can carry a
// tag, a channel and this flag at once.
constexpr char kChannelProperty[] = "zephChannel";
constexpr char kHasActionProperty[] = "zephHasAction";

// An item is marked on, or its mark taken off (items never marked show no box).
void mark(QAction* action, bool on) {
  // Once marked, an item stays checkable, so a later unmark leaves an empty box.
  if (on) action->setCheckable(true);
  if (action->isCheckable()) action->setChecked(on);
}

QString menuLocalized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

}  // namespace

QString MainMenu::bundleName() { return applicationName(); }

QList<QKeySequence> MainMenu::fullScreenKeys() {
  // F11 everywhere: Qt's standard key has no binding outside KDE and GNOME.
  QList<QKeySequence> keys{QKeySequence(Qt::Key_F11)};
  // The platform's list may hold F11 too, hence the duplicate check. F11 stays first and so is the
  // primary shortcut.
  for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::FullScreen))
    if (!keys.contains(k)) keys.append(k);
  return keys;
}

MainMenu::MainMenu() {
  QMenu* application = addMainMenu(kApplicationMenu, nullptr);
  application->setTitle(bundleName());
  addItem(application, kApplicationMenu, 100, "ABOUT_MENU");
  addItem(application, kApplicationMenu, 101, "HIDE_MENU");
  application->addSeparator();
  addItem(application, kApplicationMenu, 102, "QUIT_MENU")->setShortcut(QKeySequence::Quit);

  QMenu* operation = addMainMenu(kOperationMenu, "MENU_OPERATION");
  addItem(operation, kOperationMenu, 100, "MENU_CHANNEL_INPUT")
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  addItem(operation, kOperationMenu, 10, "MENU_NEXT_BROADCAST_TYPE");

  QMenu* channel = addMainMenu(kChannelMenu, "MENU_CHANNEL");
  for (auto [tag, key] : {std::pair{0, "TR"}, std::pair{1, "BS"}, std::pair{2, "CS"}}) {
    QAction* wave = addItem(channel, kChannelMenu, tag, key);
    // setMenu() takes no ownership, so the list is a child of the channel menu. It starts empty;
    // submenu(kChannelMenu, 1) is how the BS list is reached to fill it.
    auto* list = new QMenu(channel);
    list->setObjectName(QString("menu-%1-%2").arg(kChannelMenu).arg(tag));
    wave->setMenu(list);
  }
  channel->addSeparator();
  addItem(channel, kChannelMenu, 100, "MENU_NEXT_CHANNEL")
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
  addItem(channel, kChannelMenu, 101, "MENU_PREVIOUS_CHANNEL")
      ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));

  QMenu* setting = addMainMenu(kSettingMenu, "MENU_SETTING");
  addItem(setting, kSettingMenu, 100, "MENU_SETTINGS")->setShortcut(QKeySequence::Preferences);
  setting->addSeparator();
  addValueMenu(setting, kSettingMenu, 800, "MENU_DUAL_MONO",
               {{0, "MENU_DUAL_MONO_0"}, {1, "MENU_DUAL_MONO_1"}, {2, "MENU_DUAL_MONO_2"}});
  // The values start at 1 here, as does the model's getAudioEsSetting(), while the neighbouring
  // menus start at 0.
  addValueMenu(setting, kSettingMenu, 801, "MENU_AUDIO_ES",
               {{1, "MENU_AUDIO_ES_1"}, {2, "MENU_AUDIO_ES_2"}});
  addValueMenu(setting, kSettingMenu, 803, "MENU_SUBTITLE",
               {{0, "MENU_SUBTITLE_0"}, {1, "MENU_SUBTITLE_1"}, {2, "MENU_SUBTITLE_2"}});
  addValueMenu(setting, kSettingMenu, 804, "MENU_TEXT_SUPER",
               {{0, "MENU_TEXT_SUPER_0"}, {1, "MENU_TEXT_SUPER_1"}, {2, "MENU_TEXT_SUPER_2"}});
  addValueMenu(
      setting, kSettingMenu, 805, "MENU_SEGMENT_MODE",
      {{0, "MENU_SEGMENT_MODE_0"}, {1, "MENU_SEGMENT_MODE_1"}, {2, "MENU_SEGMENT_MODE_2"}});

  QMenu* message = addMainMenu(kMessageMenu, "MENU_MESSAGE");
  addItem(message, kMessageMenu, 405, "MENU_CLOSE_MESSAGE");

  QMenu* view = addMainMenu(kViewMenu, "MENU_VIEW");
  addItem(view, kViewMenu, 100, "MENU_FLOATING")->setCheckable(true);
  addItem(view, kViewMenu, 10, "MENU_FULL_SCREEN")->setShortcuts(fullScreenKeys());

  QMenu* help = addMainMenu(kHelpMenu, "MENU_HELP");
  addItem(help, kHelpMenu, 100, "SHOW_HELP_MENU")->setShortcut(QKeySequence::HelpContents);
  addItem(help, kHelpMenu, 101, "MENU_COMMERCIAL");

  // Shortcuts answer in every window, whichever menu bar holds their item.
  for (auto& [tag, m] : menus_)
    for (QAction* a : m->actions())
      if (!a->shortcut().isEmpty()) a->setShortcutContext(Qt::ApplicationShortcut);
}

MainMenu::~MainMenu() = default;

// The menu has no parent; menus_ owns it. The returned pointer stays good as menus_ grows, because
// only the unique_ptr moves. The order of calls is the order in the bars.
QMenu* MainMenu::addMainMenu(int tag, const char* titleKey) {
  auto m = std::make_unique<QMenu>();
  if (titleKey) m->setTitle(menuLocalized(titleKey));
  m->setObjectName(QString("menu-%1").arg(tag));
  m->menuAction()->setObjectName(QString("mainitem-%1").arg(tag));
  setTag(m->menuAction(), tag);
  QMenu* raw = m.get();
  menus_.emplace_back(tag, std::move(m));
  return raw;
}

// A tag need be unique only within its menu: 100 is used in several, so lookups and object names
// take the menu's tag as well.
QAction* MainMenu::addItem(QMenu* menu, int menuTag, int tag, const char* titleKey) {
  QAction* a = menu->addAction(menuLocalized(titleKey));
  a->setObjectName(QString("item-%1-%2").arg(menuTag).arg(tag));
  setTag(a, tag);
  return a;
}

// Makes a submenu whose items use the setting's value as their tag, so
// checkItemWithTag(submenu(kSettingMenu, 803), 2) marks MENU_SUBTITLE_2.
QMenu* MainMenu::addValueMenu(QMenu* menu, int menuTag, int tag, const char* titleKey,
                              const std::vector<std::pair<int, const char*>>& values) {
  QAction* holder = addItem(menu, menuTag, tag, titleKey);
  auto* sub = new QMenu(menu);
  sub->setObjectName(QString("menu-%1-%2").arg(menuTag).arg(tag));
  for (const auto& [value, key] : values) {
    QAction* a = sub->addAction(menuLocalized(key));
    a->setObjectName(QString("item-%1-%2-%3").arg(menuTag).arg(tag).arg(value));
    a->setCheckable(true);
    setTag(a, value);
  }
  holder->setMenu(sub);
  return sub;
}

std::vector<int> MainMenu::tags() const {
  std::vector<int> out;
  for (const auto& [tag, m] : menus_) out.push_back(tag);
  return out;
}

QMenu* MainMenu::menu(int tag) const {
  for (const auto& [t, m] : menus_)
    if (t == tag) return m.get();
  return nullptr;
}

QAction* MainMenu::mainItem(int tag) const {
  QMenu* m = menu(tag);
  return m ? m->menuAction() : nullptr;
}

QAction* MainMenu::item(int menuTag, int itemTag) const {
  QMenu* m = menu(menuTag);
  return m ? itemWithTag(m, itemTag) : nullptr;
}

// Null for an unknown menu or item, and for an item that opens no submenu.
QMenu* MainMenu::submenu(int menuTag, int itemTag) const {
  QAction* a = item(menuTag, itemTag);
  return a ? a->menu() : nullptr;
}

QMenuBar* MainMenu::installIn(QWidget* window) const {
  if (!window) return nullptr;
  // Comes before the early return below, so a window that already has its bar still gets any
  // shortcut it lacks.
  installShortcutsIn(window);
  auto* main = qobject_cast<QMainWindow*>(window);
  QLayout* layout = main ? nullptr : window->layout();
  // menuWidget() only looks; QMainWindow::menuBar() would create an empty bar when there is none.
  QWidget* shown = main ? main->menuWidget() : layout ? layout->menuBar() : nullptr;
  if (auto* bar = qobject_cast<QMenuBar*>(shown); bar && bar->objectName() == "menubar") return bar;
  auto* bar = new QMenuBar(window);
  bar->setObjectName(QStringLiteral("menubar"));
  for (const auto& [tag, m] : menus_) bar->addMenu(m.get());
  // A window of a fixed size grows by the bar, so that its content keeps its size below it.
  const bool fixed = hasFixedSize(window);
  // Read before the bar goes in. A fixed 400x300 window with a 24 pixel bar becomes 400x324, and
  // the early return above keeps a second call from growing it again.
  const QSize content = window->size();
  if (main) {
    main->setMenuBar(bar);
  } else {
    if (!layout) {
      layout = new QVBoxLayout(window);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->setMenuBar(bar);
  }
  if (fixed) window->setFixedSize(content.width(), content.height() + menuBarHeight(window));
  return bar;
}

// Qt delivers an action's shortcut only through a widget that holds the action, so this also
// serves windows without a bar. Repeated calls add nothing twice.
void MainMenu::installShortcutsIn(QWidget* window) const {
  if (!window) return;
  for (const auto& [tag, m] : menus_)
    for (QAction* a : m->actions())
      if (!a->shortcuts().isEmpty() && !window->actions().contains(a)) window->addAction(a);
}

// A null action or one without data reads as 0, which is also a real tag (TR, or a setting's value
// 0).
int MainMenu::tagOf(const QAction* action) { return action ? action->data().toInt() : 0; }

void MainMenu::setTag(QAction* action, int tag) { action->setData(tag); }

QAction* MainMenu::itemWithTag(const QMenu* menu, int tag) {
  if (!menu) return nullptr;
  // Separators carry no tag and would otherwise match a search for 0.
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && tagOf(a) == tag) return a;
  return nullptr;
}

app::ChannelPtr MainMenu::representedChannel(const QAction* action) {
  return action ? action->property(kChannelProperty).value<app::ChannelPtr>() : nullptr;
}

void MainMenu::setRepresentedChannel(QAction* action, app::ChannelPtr channel) {
  action->setProperty(kChannelProperty, QVariant::fromValue(std::move(channel)));
}

// Treats the whole menu as one choice: the matching item is marked and the others lose their
// marks. Use it on menus whose items exclude each other.
void MainMenu::checkItemWithTag(QMenu* menu, int tag) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    mark(a, tagOf(a) == tag);
  }
}

void MainMenu::checkItemWithRepresentedObject(QMenu* menu, const app::ChannelPtr& channel) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    const app::ChannelPtr c = representedChannel(a);
    // Compares the channels themselves, not the pointers, so an equal channel from a reloaded list
    // still matches. A null channel clears the marks.
    mark(a, c && channel && *c == *channel);
  }
}

bool MainMenu::hasAction(const QAction* action) {
  const QVariant v = action ? action->property(kHasActionProperty) : QVariant();
  // An item counts as having an action until setHasAction(false) says otherwise; a null action
  // also gives true.
  return !v.isValid() || v.toBool();
}

void MainMenu::setHasAction(QAction* action, bool has) {
  action->setProperty(kHasActionProperty, has);
}

}  // namespace zeph::ui
