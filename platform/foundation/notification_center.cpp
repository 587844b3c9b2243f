/*
 * Keeps one observer list per notification name and delivers a post through the list of its name.
 * The mutex covers only the lookup: observers run after it is released, so one of them may post or
 * add observers itself. Lists stay in the map once created, even when their last observer has
 * gone.
 */
#include "platform/foundation/notification_center.h"

namespace zeph::foundation {

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed while the process exits.
  static auto* center = new NotificationCenter;
  return *center;
}

std::shared_ptr<NotificationCenter::List> NotificationCenter::list(std::string_view name,
                                                                   bool create) const {
  std::lock_guard lock(m_);
  auto it = lists_.find(name);
  if (it != lists_.end()) return it->second;
  if (!create) return nullptr;
  return lists_.emplace(std::string(name), std::make_shared<List>()).first->second;
}

ObserverToken NotificationCenter::addObserver(std::string_view name, Observer observer) {
  return list(name, true)->add(std::move(observer));
}

ObserverToken NotificationCenter::addObserver(std::string_view name, const Value& sender,
                                              Observer observer) {
  if (sender.isNull()) return addObserver(name, std::move(observer));
  // The sender is checked at delivery, so these observers share one list, and one order, with
  // those that take any sender.
  return list(name, true)->add([sender, observer = std::move(observer)](const Notification& n) {
    if (n.object == sender) observer(n);
  });
}

void NotificationCenter::post(const Notification& notification) const {
  // Posting creates no list, so a name without observers costs no entry.
  if (auto l = list(notification.name, false)) l->notify(notification);
}

void NotificationCenter::post(std::string_view name, Value object, Dictionary userInfo) const {
  post(Notification{std::string(name), std::move(object), std::move(userInfo)});
}

}  // namespace zeph::foundation
