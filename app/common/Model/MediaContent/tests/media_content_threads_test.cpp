// The legacy list across threads (ThreadSanitizer): saves on background threads while the main
// thread adds and marks items; each save copies the set under its lock, and one runs at a time.
#include <gtest/gtest.h>

#include <thread>

#include "app/common/Model/MediaContent/MediaContentList.h"
#include "app/common/Utilities/UserDefaults.h"
#include "app/common/Utilities/UserDefaultsKeys.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/settings_store.h"
#include "zeph_test.h"

namespace zeph::app {
namespace {

TEST(MediaContentThreads, SavesWhileMainAdds) {
  zeph::test::TempDir dir;
  foundation::SettingsStore store(dir / "settings.json");
  setUserDefaultsStore(&store);
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped(main);
  foundation::NotificationCenter center;
  foundation::SerialQueue background("recItems-save");
  {
    auto list = MediaContentList::create({&center, &background});
    for (int i = 0; i < 400; ++i) {
      auto item = MediaContent::initWithInfo(foundation::Value(foundation::Dictionary{
          {"object_id", "item" + std::to_string(i)}, {"label", "l" + std::to_string(i % 7)}}));
      list->addMediaContent(item);
      if (i % 3 == 0) list->save();
      if (i > 0)
        list->mediaContentHoldsMediaContentList("item" + std::to_string(i / 2))->setCheck();
    }
    // The last save, once no other runs: every item stored.
    for (int i = 0; i < 500 && list->isSaving(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    list->save();
    for (int tries = 0; tries < 500; ++tries) {
      auto stored = UDArray(keys::recItems);
      if (stored && stored->size() == 400 && !list->isSaving()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto stored = UDArray(keys::recItems);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 400u);
    EXPECT_EQ(list->labels().size(), 7u);
  }
  setUserDefaultsStore(nullptr);
}

}  // namespace
}  // namespace zeph::app
