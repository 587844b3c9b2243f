/*
 * Pins down how observers of NotificationCenter and Observable are registered, called and removed.
 * Registering gives back a token, and the callback stays registered while that token lives;
 * matching callbacks have run by the time post or set returns. The lambdas capture locals of the
 * test by reference, so those locals are declared before the tokens and outlive them. Threads are
 * used where removal meets a call in progress.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/foundation/observable.h"

namespace zeph::foundation {
namespace {

TEST(NotificationCenter, CallsObserversOfTheNameInRegistrationOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // The token has to be kept in a variable: a discarded one would end the registration at once.
  auto t1 = center.addObserver("A", [&](const Notification& n) {
    calls.push_back("1:" + n.name + ":" + n.userInfo.at("k").debugString());
  });
  auto t2 = center.addObserver("B", [&](const Notification&) { calls.push_back("2"); });
  auto t3 = center.addObserver("A", [&](const Notification&) { calls.push_back("3"); });
  center.post("A", {}, {{"k", 5}});
  center.post("C");
  EXPECT_EQ(calls, (std::vector<std::string>{"1:A:5", "3"}));
}

TEST(NotificationCenter, SenderFilter) {
  NotificationCenter center;
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(1);
  std::string calls;
  auto any = center.addObserver("N", [&](const Notification&) { calls += "any "; });
  auto fromA =
      center.addObserver("N", Value::fromObject(a), [&](const Notification&) { calls += "a "; });
  auto yes = center.addObserver("N", Value(true), [&](const Notification&) { calls += "yes "; });
  // Objects match by identity, other values by equality. The four posts give "any a", "any", "any
  // yes" and "any": b holds the same 1 as a but is another object, and an observer without a
  // filter hears every sender.
  center.post("N", Value::fromObject(a));
  center.post("N", Value::fromObject(b));  // equal contents, another object
  center.post("N", Value(true));
  center.post("N");
  EXPECT_EQ(calls, "any a any any yes any ");
}

TEST(NotificationCenter, AddingAndRemovingDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared ahead of the observers because the first callback uses both. second is still empty
  // when that lambda is made and is filled before the post.
  ObserverToken added, second;
  auto first = center.addObserver("N", [&](const Notification&) {
    calls.push_back("first");
    if (!added)
      added = center.addObserver("N", [&](const Notification&) { calls.push_back("added"); });
    second.reset();  // removed during the post: not called by it
  });
  second = center.addObserver("N", [&](const Notification&) { calls.push_back("second"); });
  // The observer added during this post is not called by it, only by the next one. The check on
  // added in the callback keeps the second post from registering another.
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  calls.clear();
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

TEST(NotificationCenter, ObserverRemovingItselfAndTokensOutlivingTheCenter) {
  ObserverToken self;
  int calls = 0;
  {
    NotificationCenter center;
    self = center.addObserver("N", [&](const Notification&) {
      ++calls;
      self.reset();  // on its own thread: no wait
    });
    // The first call removes the observer, so the second post finds nobody and calls stays at 1.
    center.post("N");
    center.post("N");
    // A fresh registration is needed here, since the old one is gone; this token is still live
    // when the center is destroyed at the end of the block.
    self = center.addObserver("N", [](const Notification&) {});
  }
  EXPECT_EQ(calls, 1);
  self.reset();  // the center is gone
}

TEST(NotificationCenter, DestroyingATokenWaitsForItsCallOnAnotherThread) {
  NotificationCenter center;
  // entered reports that the callback is running, and release holds it there until the test lets
  // go.
  std::promise<void> entered, release;
  std::shared_future<void> releaseF = release.get_future().share();
  std::atomic<bool> finished{false};
  auto token = std::make_unique<ObserverToken>(center.addObserver("N", [&](const Notification&) {
    entered.set_value();
    releaseF.wait();
    finished = true;
  }));
  std::thread poster([&] { center.post("N"); });
  // Without this wait the token could be destroyed before the post began; the observer would then
  // never run and finished would stay false.
  entered.get_future().wait();
  std::thread releaser([&] {
    // The pause gives reset time to block while the callback is still held. The result does not
    // depend on its length, because finished is set before the callback returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  token.reset();  // blocks until the call in flight has returned
  EXPECT_TRUE(finished.load());
  poster.join();
  releaser.join();
  // A further call would set entered a second time, which makes the promise throw.
  center.post("N");  // removed: nothing more
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations) {
  NotificationCenter center;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  // Four threads with 200 posts each make 800. Observers of other threads that happen to be
  // registered are called too, so the total may be higher and only the lower bound is fixed.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        auto t = center.addObserver("N", [&](const Notification&) { ++calls; });
        center.post("N");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(calls.load(), 800);  // each post reaches at least its own observer
}

TEST(Observable, CallsObserversOnTheSettingThread) {
  Observable<int> value(1);
  std::vector<std::pair<int, std::thread::id>> seen;
  // The final true asks for an immediate call with the current value, so seen starts with 1 on the
  // registering thread.
  auto token =
      value.observe([&](const int& v) { seen.emplace_back(v, std::this_thread::get_id()); }, true);
  std::thread::id setter;
  // The join orders the worker's writes to setter and seen before they are read below.
  std::thread([&] {
    setter = std::this_thread::get_id();
    value.set(2);
  }).join();
  token.reset();
  value.set(3);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(1, std::this_thread::get_id()));
  EXPECT_EQ(seen[1], std::make_pair(2, setter));
  EXPECT_EQ(value.get(), 3);

  int calls = 0;
  // Without the flag nothing is reported at registration; the first call comes with the next set.
  auto quiet = value.observe([&](const int&) { ++calls; });
  EXPECT_EQ(calls, 0);
  value.set(4);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zeph::foundation
