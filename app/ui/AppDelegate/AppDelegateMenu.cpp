// The application delegate's menu handling: titles, channel menus, check marks, enabled states,
// the programme on air in the channel menus and every menu action.
#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>

#include "AppDelegate.h"
#include "app/common/Log/TQLog.h"
#include "app/common/Model/ControlModel/ControlModel.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "app/ui/NextKorvelTV/HalmController.h"
#include "platform/browser/browser_opener.h"
#include "platform/foundation/localizer.h"
#include "platform/foundation/resources.h"

namespace zeph::ui {

namespace keys = app::keys;
using app::ChannelArray;
using app::ChannelPtr;

namespace {

// Limit and cut differ: a name of 20 characters stays whole, one of 21 keeps 19 and gets three
// dots.
constexpr size_t kEventNameLimit = 20;
constexpr size_t kEventNameCut = 19;

QString localized(const char* key) {
  return QString::fromStdString(foundation::localizedString(key));
}

// The localised format with the bundle's name put in.
QString withBundleName(const char* key) {
  // Replaces each "%@" in the text, so a translation may put the name anywhere or leave it out.
  return localized(key).replace(QStringLiteral("%@"), MainMenu::bundleName());
}

// The length in bytes of the UTF-8 sequence that starts with b (1 for a stray byte).
size_t sequenceLength(unsigned char b) {
  // The tests run from the highest range down. 0xE3, which starts a kana, gives 3; continuation
  // bytes, 0xC0, 0xC1 and 0xF5 upwards give 1. The result is never 0, which the loop in
  // shortenedEventName() needs to move on.
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

// Goes down through the submenus. An item that holds a submenu stays enabled so that it can be
// opened; a plain item needs both an action to send and the consent of validateMenuItem().
void setEnabledStates(AppDelegate& delegate, QMenu* menu) {
  if (!menu) return;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    a->setEnabled(a->menu() ? true : MainMenu::hasAction(a) && delegate.validateMenuItem(a));
    if (a->menu()) setEnabledStates(delegate, a->menu());
  }
}

// The index of the channel in the list, or -1.
int indexOf(const ChannelArray& list, const ChannelPtr& channel) {
  // Compares the channels themselves and not the pointers, so another object for the same channel
  // is found too. Null entries are skipped, and with duplicates the first one counts.
  if (!channel) return -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] && *list[i] == *channel) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::string shortenedEventName(const std::string& name) {
  // Code points, so that no character is cut in two.
  std::vector<size_t> starts;
  // Notes the byte offset at which each code point starts. For 21 kana of three bytes starts[19]
  // is 57, so 57 bytes are kept before the dots. A sequence broken off at the end of the name just
  // ends the loop.
  for (size_t i = 0; i < name.size(); i += sequenceLength(static_cast<unsigned char>(name[i])))
    starts.push_back(i);
  if (starts.size() <= kEventNameLimit) return name;
  return name.substr(0, starts[kEventNameCut]) + "...";
}

// Runs at the end of the constructor, when no window exists yet. The items named here are used
// without a test, so the menu must already hold them.
void AppDelegate::awakeFromNib() {
  UDSetBool(true, keys::NSDisabledCharacterPaletteMenuItem);
  menu_.menu(MainMenu::kApplicationMenu)->setTitle(MainMenu::bundleName());
  menu_.item(MainMenu::kApplicationMenu, 100)->setText(withBundleName("ABOUT_MENU"));
  menu_.item(MainMenu::kApplicationMenu, 101)->setText(withBundleName("HIDE_MENU"));
  menu_.item(MainMenu::kApplicationMenu, 102)->setText(withBundleName("QUIT_MENU"));
  menu_.item(MainMenu::kHelpMenu, 100)->setText(withBundleName("SHOW_HELP_MENU"));
  connectMenuActions();
  validateMenus();
}

// Must run once per delegate: a second run would connect each handler again and one click would
// act twice. Passing this as the context lets Qt drop the connections when the delegate goes.
void AppDelegate::connectMenuActions() {
  auto connectItem = [this](int menuTag, int itemTag, std::function<void()> action) {
    // An item the menu lacks is skipped without a message.
    if (QAction* a = menu_.item(menuTag, itemTag))
      QObject::connect(a, &QAction::triggered, this, [action = std::move(action)] { action(); });
  };
  connectItem(MainMenu::kApplicationMenu, 100, [this] { showAbout(); });
  connectItem(MainMenu::kApplicationMenu, 101, [this] { hideApplication(); });
  connectItem(MainMenu::kApplicationMenu, 102, [this] { terminate(); });
  connectItem(MainMenu::kOperationMenu, 100, [this] { showChannelInputWindow(); });
  connectItem(MainMenu::kOperationMenu, 10, [this] { changeBroadcastType(); });
  connectItem(MainMenu::kChannelMenu, 100, [this] { selectChannelUp(); });
  connectItem(MainMenu::kChannelMenu, 101, [this] { selectChannelDown(); });
  connectItem(MainMenu::kSettingMenu, 100, [this] { showSettingWindow(); });
  connectItem(MainMenu::kMessageMenu, 405, [this] { dismissAutoMessage(); });
  connectItem(MainMenu::kViewMenu, 100, [this] { toggleFloatingPlayer(); });
  connectItem(MainMenu::kViewMenu, 10, [this] { toggleFullScreen(); });
  connectItem(MainMenu::kHelpMenu, 100, [this] { showHelp(); });
  connectItem(MainMenu::kHelpMenu, 101, [this] { showCommercial(); });
  // The setting submenus: the item's tag is the value.
  const std::pair<int, void (AppDelegate::*)(int)> settings[] = {
      {800, &AppDelegate::changeAudioChannelSetting},
      {801, &AppDelegate::changeAudioESSetting},
      {803, &AppDelegate::changeSubtitleSetting},
      {804, &AppDelegate::changeTextSuperSetting},
      {805, &AppDelegate::changeSegmentSelectSetting}};
  for (const auto& [tag, handler] : settings) {
    QMenu* sub = menu_.submenu(MainMenu::kSettingMenu, tag);
    if (!sub) continue;
    // Connects the items present now; one added to a submenu later would need its own connection.
    // The handler is captured by an initialiser because C++17 lambdas cannot capture a structured
    // binding by name.
    for (QAction* a : sub->actions())
      QObject::connect(a, &QAction::triggered, this,
                       [this, a, handler = handler] { (this->*handler)(MainMenu::tagOf(a)); });
  }
  // Enabled states when a menu opens; the programme on air in the channel menus.
  for (int tag : menu_.tags()) {
    QMenu* m = menu_.menu(tag);
    // Worked out at each opening, because the answer for the message item depends on what the main
    // window shows at that moment.
    QObject::connect(m, &QMenu::aboutToShow, this, [this, m] { setEnabledStates(*this, m); });
  }
  // Submenus 0, 1 and 2 take the TR, BS and CS lists. setupChannelMenu() empties and refills these
  // menus but keeps the objects, so the connections made here outlast each refill.
  for (int wave : {0, 1, 2}) {
    QMenu* channels = menu_.submenu(MainMenu::kChannelMenu, wave);
    QObject::connect(channels, &QMenu::aboutToShow, this, [this, channels] {
      setEnabledStates(*this, channels);
      menuWillOpen(channels);
    });
  }
}

bool AppDelegate::validateMenuItem(const QAction* item) const {
  // The one item with a condition of its own; without a main window it is disabled.
  if (item == menu_.item(MainMenu::kMessageMenu, 405))
    return mainWindowController_ && mainWindowController_->canCloseAutoMessage();
  return true;
}

void AppDelegate::validateMenus() {
  for (int tag : menu_.tags()) setEnabledStates(*this, menu_.menu(tag));
}

// ---- channel menus

void AppDelegate::setupChannelMenu() {
  app::ChannelList& list = model_->channelList();
  setupChannelMenu(menu_.submenu(MainMenu::kChannelMenu, 0), list.checkedChannelListTR());
  setupChannelMenu(menu_.submenu(MainMenu::kChannelMenu, 1), list.checkedChannelListBS());
  setupChannelMenu(menu_.submenu(MainMenu::kChannelMenu, 2), list.checkedChannelListCS());
  // Comes after the refill, since the new items carry no marks yet.
  updateCheckmarkOnMenu(menu_.menu(MainMenu::kChannelMenu));
  // No context menu for the player (contextChannelMenu answers none).
  const bool any = !list.checkedChannelListALL().empty();
  for (int tag : {100, 101})
    if (QAction* a = menu_.item(MainMenu::kChannelMenu, tag)) MainMenu::setHasAction(a, any);
  validateMenus();
}

void AppDelegate::setupChannelMenu(QMenu* menu, const ChannelArray& channels) {
  if (!menu) return;
  // Starts from an empty menu, so the method can be called again whenever the list has changed.
  menu->clear();
  for (const ChannelPtr& c : channels) {
    if (!c) continue;
    // Both values go into one arg() call, so a "%2" inside a service name is not taken for a
    // placeholder. A channel without a service name shows just the number in brackets.
    const QString title =
        QString("%1 (%2)").arg(QString::fromStdString(c->displayServiceName().value_or("")),
                               QString::fromStdString(c->displayChannel()));
    QAction* a = menu->addAction(title);
    a->setObjectName(QString("channel-%1").arg(c->channelRefId()));
    // The item carries its channel, which selectChannel() reads back on a click.
    MainMenu::setRepresentedChannel(a, c);
    QObject::connect(a, &QAction::triggered, this, [this, a] { selectChannel(a); });
  }
  // Also reached when the list held nothing but null entries. Clearing the action flag keeps the
  // placeholder disabled when setEnabledStates() goes over the menu later; setEnabled() covers the
  // time until then.
  if (menu->actions().isEmpty()) {
    QAction* none = menu->addAction(localized("NO_ITEMS"));
    none->setObjectName(QStringLiteral("no-items"));
    MainMenu::setHasAction(none, false);
    none->setEnabled(false);
  }
}

void AppDelegate::menuWillOpen(QMenu* menu) {
  if (!menu) return;
  QFont font;
  // Falls back to the default font when the caption font was not loaded or names no family.
  if (captionFontId_ >= 0) {
    const QStringList families = QFontDatabase::applicationFontFamilies(captionFontId_);
    if (!families.isEmpty()) font = QFont(families.front());
  }
  font.setPointSize(14);
  for (QAction* item : menu->actions()) {
    const ChannelPtr channel = MainMenu::representedChannel(item);
    // The "no items" placeholder carries no channel and is passed over here.
    if (!channel) continue;
    const auto name = model_->currentEventName(channel->originalNetworkId(), channel->serviceId());
    if (!name || name->empty()) continue;
    // (A Qt submenu takes the title of the item that holds it; the whole name is the entry's tip.)
    auto* programme = new QMenu(QString::fromStdString(*name), menu);
    programme->setObjectName(QString("programme-%1").arg(channel->channelRefId()));
    QAction* entry = programme->addAction(QString::fromStdString(shortenedEventName(*name)));
    entry->setToolTip(QString::fromStdString(*name));
    // The entry holds the same channel as the item above it, so a click on the programme selects
    // that channel.
    entry->setFont(font);
    MainMenu::setRepresentedChannel(entry, channel);
    QObject::connect(entry, &QAction::triggered, this, [this, entry] { selectChannel(entry); });
    // Replaces the one of the previous opening.
    if (QMenu* old = item->menu()) old->deleteLater();
    item->setMenu(programme);
  }
}

// Tells the menus apart by their pointers; one it does not know is left as it is. The marks are
// read from the model and the stored settings, not from the item clicked, so this must run after a
// change has been made there.
void AppDelegate::updateCheckmarkOnMenu(QMenu* menu) {
  if (!menu) return;
  app::ChannelList& list = model_->channelList();
  if (menu == menu_.menu(MainMenu::kChannelMenu)) {
    const ChannelPtr current = list.currentChannel();
    // Broadcast types 1, 2 and 4 belong to the submenu tags 0, 1 and 2. The tag stays -1 when
    // there is no current channel or its type is another one.
    int tag = -1;
    if (current) {
      switch (current->broadcastType()) {
        case 1:
          tag = 0;
          break;
        case 2:
          tag = 1;
          break;
        case 4:
          tag = 2;
          break;
        default:
          break;
      }
    }
    MainMenu::checkItemWithTag(menu, tag);
    // The wave items are marked; next and previous never are.
    for (QAction* a : menu->actions())
      if (MainMenu::tagOf(a) >= 100) a->setCheckable(false);
    // Each submenu is given the current channel, not just the one marked above, so a mark left in
    // another wave is looked at too.
    for (QAction* a : menu->actions())
      if (a->menu() && !a->isSeparator())
        MainMenu::checkItemWithRepresentedObject(a->menu(), current);
  } else if (menu == menu_.submenu(MainMenu::kSettingMenu, 801)) {
    MainMenu::checkItemWithTag(menu, model_->getAudioEsSetting());
  } else if (menu == menu_.submenu(MainMenu::kSettingMenu, 800)) {
    MainMenu::checkItemWithTag(menu, model_->getAudioDualMonoSetting());
  } else if (menu == menu_.submenu(MainMenu::kSettingMenu, 803)) {
    MainMenu::checkItemWithTag(menu, model_->getSubtitleSetting());
  } else if (menu == menu_.submenu(MainMenu::kSettingMenu, 804)) {
    MainMenu::checkItemWithTag(menu, model_->getTextSuperSetting());
  } else if (menu == menu_.menu(MainMenu::kViewMenu)) {
    if (QAction* floating = menu_.item(MainMenu::kViewMenu, 100))
      floating->setChecked(UDBool(keys::FLOATING_WINDOW));
  } else if (menu == menu_.submenu(MainMenu::kSettingMenu, 805)) {
    MainMenu::checkItemWithTag(menu, static_cast<int>(model_->getSegmentChangeMode()));
  }
}

// ---- actions

void AppDelegate::playChannel(const ChannelPtr& channel) {
  // Without a main window there is no player, and the choice is dropped.
  if (mainWindowController_) mainWindowController_->selectChannel(channel, true);
}

void AppDelegate::selectChannel(const QAction* item) {
  playChannel(MainMenu::representedChannel(item));
}

void AppDelegate::selectChannelUp() {
  app::ChannelList& list = model_->channelList();
  const ChannelPtr current = list.currentChannel();
  // Stays among channels of the current one's kind, oneseg or not; with no current channel it
  // takes the list for not oneseg.
  const ChannelArray channels = list.checkedChannelListWithSegment(current && current->isOneseg());
  // Also keeps the modulo below from dividing by zero.
  if (channels.empty()) return;
  const int index = indexOf(channels, current);
  // With 5 channels index 4 gives (4 + 1) % 5 = 0, back to the first. A current channel missing
  // from the list has index -1 and starts at the first as well.
  const size_t next = index < 0 ? 0 : (static_cast<size_t>(index) + 1) % channels.size();
  playChannel(channels[next]);
}

void AppDelegate::selectChannelDown() {
  app::ChannelList& list = model_->channelList();
  const ChannelPtr current = list.currentChannel();
  const ChannelArray channels = list.checkedChannelListWithSegment(current && current->isOneseg());
  if (channels.empty()) return;
  const int index = indexOf(channels, current);
  // With 5 channels index 3 gives 2, while index 0 and a missing channel (-1) both give 4, the
  // last. Testing before the subtraction keeps the unsigned value from wrapping.
  const size_t previous = index <= 0 ? channels.size() - 1 : static_cast<size_t>(index) - 1;
  playChannel(channels[previous]);
}

// Starts at the type after the last channel's and plays in the first type that offers something.
// With last type 2, own is at 1 and first is 2, so 4 is tried, then 1, and 2 ends the loop. With
// no last channel the type is 0, first is 0 and all three are tried. When none has a channel,
// nothing changes.
void AppDelegate::changeBroadcastType() {
  static constexpr int64_t kCycle[] = {1, 2, 4};
  app::ChannelList& list = model_->channelList();
  const ChannelPtr last = model_->lastChannelALL();
  const int64_t lastType = last ? last->broadcastType() : 0;
  const auto own = std::find(std::begin(kCycle), std::end(kCycle), lastType);
  const size_t first = own == std::end(kCycle) ? 0 : (own - std::begin(kCycle) + 1) % 3;
  for (size_t i = 0; i < 3; ++i) {
    const int64_t type = kCycle[(first + i) % 3];
    if (type == lastType) break;  // back at the last channel's own type
    // Type 1 goes back to its last channel, provided that channel is still in the filtered list;
    // otherwise it takes the first checked one like the other types.
    if (type == 1) {
      const ChannelPtr lastTR = model_->lastChannelTR();
      if (lastTR && indexOf(list.filteredChannelListTR(), lastTR) >= 0) {
        playChannel(lastTR);
        return;
      }
    }
    const auto checked = list.checkedChannelListWithBroadcastType(type);
    // No list and an empty list are treated alike: the next type gets its turn.
    if (checked && !checked->empty()) {
      playChannel(checked->front());
      return;
    }
  }
}

void AppDelegate::showChannelInputWindow() {
  // Made again after each close, because windowWillClose() drops the owner.
  if (!channelInputWindowController_)
    channelInputWindowController_ = factories_.channelInputWindow(*this);
  // A small window: the menus' shortcuts without a bar, which would be cut short there.
  showOwned(channelInputWindowController_.get(), false, true);
}

void AppDelegate::changeAudioChannelSetting(int value) {
  // The player restarts after the setting reached the receiver (both in the facade's queue).
  model_->setAudioDualMonoSetting(value, [this, alive = std::weak_ptr<bool>(alive_)] {
    // The model is shared and may outlive the delegate, so the completion tests alive_ before it
    // uses this.
    if (auto a = alive.lock(); a && *a)
      updateCheckmarkOnMenu(menu_.submenu(MainMenu::kSettingMenu, 800));
  });
  // An idle player has nothing to restart.
  if (mainWindowController_ && mainWindowController_->playingSource())
    mainWindowController_->restart();
}

void AppDelegate::changeAudioESSetting(int value) {
  // The mark is refreshed in the completion, once the model has taken the value; unlike the
  // setting above, this one does not restart the player.
  model_->setAudioEsSetting(value, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a)
      updateCheckmarkOnMenu(menu_.submenu(MainMenu::kSettingMenu, 801));
  });
}

void AppDelegate::changeSubtitleSetting(int value) {
  model_->setSubtitleSetting(value);
  // The mark is read back from the model, so it shows what was stored there and not simply the
  // value asked for.
  updateCheckmarkOnMenu(menu_.submenu(MainMenu::kSettingMenu, 803));
}

void AppDelegate::changeTextSuperSetting(int value) {
  model_->setTextSuperSetting(value);
  updateCheckmarkOnMenu(menu_.submenu(MainMenu::kSettingMenu, 804));
}

void AppDelegate::changeSegmentSelectSetting(int value) {
  TQLog("Enter setSegmentType");
  // The channel's announcements and the check mark once the model has changed the segment.
  auto announce = [this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); !a || !*a) return;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Read when the announcement runs, not when the item was clicked, and used for both
    // notifications so that they name the same channel.
    const foundation::Value channel = app::channelValue(model_->channelList().currentChannel());
    center.post(app::kWillSelectChannelNotification, notificationObject(), {{"Channel", channel}});
    updateCheckmarkOnMenu(menu_.submenu(MainMenu::kSettingMenu, 805));
    center.post(app::kDidSelectChannelNotification, notificationObject(),
                {{"Channel", channel}, {"err", 0}});
  };
  // Picking the mode already set leaves the model alone but still announces, so listeners get the
  // same pair of notifications and the check mark is set again.
  if (static_cast<uint64_t>(value) != model_->getSegmentChangeMode())
    model_->setSegmentChangeMode(static_cast<uint64_t>(value), announce);
  else
    announce();
}

void AppDelegate::dismissAutoMessage() {
  if (mainWindowController_) mainWindowController_->closeAutoMessage();
}

void AppDelegate::toggleFloatingPlayer() {
  // The old value; everything below works with its opposite. From a stored true, onTop becomes
  // false and false is stored.
  const bool floating = UDBool(keys::FLOATING_WINDOW);
  QWidget* w = mainWindowController_ ? mainWindowController_->window() : nullptr;
  if (w) {
    // Full screen keeps the normal level; the flag is stored either way.
    const bool onTop = !floating && !w->isFullScreen();
    // Changing a window flag makes Qt hide the window, hence the second show() for one that was
    // visible.
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
      const bool shown = w->isVisible();
      w->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
      if (shown) w->show();
    }
  }
  // Stored before the menu is refreshed, because updateCheckmarkOnMenu() reads this setting.
  // Without a main window it is merely stored, and startPlay() applies it later.
  UDSetBool(!floating, keys::FLOATING_WINDOW);
  UDSynchronize();
  updateCheckmarkOnMenu(menu_.menu(MainMenu::kViewMenu));
}

void AppDelegate::toggleFullScreen() {
  QWidget* w = mainWindowController_ ? mainWindowController_->window() : nullptr;
  if (!w) return;
  if (w->isFullScreen())
    w->showNormal();
  else
    w->showFullScreen();
  // The main window tells the pages of its new state.
}

void AppDelegate::showSettingWindow() {
  SettingWindowOwner* settings = settingWindowController();
  if (!settings) return;
  // The menus go in before the window is shown; the owner shows it itself, so showOwned() is not
  // used here.
  if (settings->window()) menu_.installIn(settings->window());
  settings->showWindowWithIdentifier({}, {});
}

void AppDelegate::showSettingWindowWithIdentifier(const std::string& identifier,
                                                  const std::string& subIdentifier) {
  // Like showSettingWindow(), but hands on the place to open; the strings are not checked here.
  SettingWindowOwner* settings = settingWindowController();
  if (!settings) return;
  if (settings->window()) menu_.installIn(settings->window());
  settings->showWindowWithIdentifier(identifier, subIdentifier);
}

void AppDelegate::showHelp() {
  const auto manual = foundation::Bundle::main().resource("help/manual.html");
  // A manual that cannot be opened is only logged; the user sees no alert.
  if (!browser::BrowserOpener().openFile(manual)) TQLog("showHelp: cannot open the manual");
}

void AppDelegate::showCommercial() {
  const std::string url = foundation::localizedString("CommercialURL");
  // A text equal to its own key counts as missing, so the key is never handed to the browser as an
  // address.
  if (url.empty() || url == "CommercialURL") {
    TQLog("showCommercial: no address");
    return;
  }
  browser::BrowserOpener().open(url);
}

void AppDelegate::showAbout() {
  // With no active window the parent is null and the box stands on its own.
  QMessageBox::about(QApplication::activeWindow(), withBundleName("ABOUT_MENU"),
                     MainMenu::bundleName());
}

void AppDelegate::hideApplication() {
  // Minimises each visible window by itself. Open menus are left out, and hidden windows stay
  // hidden.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w)) w->showMinimized();
}

}  // namespace zeph::ui
