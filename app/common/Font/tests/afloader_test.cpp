// The caption font loader on bundles with the font, without it and with bytes that are no font.
#include "app/common/Font/AFLoader.h"

#include <gtest/gtest.h>

#include "platform/foundation/resources.h"
#include "platform/log/log.h"
#include "zeph_test.h"

namespace {

const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Points the main bundle at a fresh temporary folder, so each test decides which font file, if
// any, load finds.
class AFLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { zeph::foundation::Bundle::setMainFolder(dir_.path()); }
  void TearDown() override {
    // The shared loader outlives the test; a registration left behind would make the next load
    // return false.
    AFLoader::sharedLoader().unload();
    // Done before dir_ is destroyed, so the bundle is not left pointing at a deleted folder.
    zeph::foundation::Bundle::setMainFolder({});
  }
  zeph::test::TempDir dir_;
};

TEST_F(AFLoaderTest, LoadsOnceAndUnloadsOnce) {
  const std::vector<uint8_t> font = zeph::test::read_file(kIpaGothic);
  if (font.empty()) {
    // A missing system font fails the test in CI but only skips it elsewhere.
    if (zeph::test::in_ci()) FAIL() << "fonts-ipafont-gothic missing";
    GTEST_SKIP() << "fonts-ipafont-gothic missing";
  }
  zeph::test::write_file(dir_ / AFLoader::kResourceName, font);
  AFLoader& loader = AFLoader::sharedLoader();
  EXPECT_EQ(loader.ttfData(false), font);
  EXPECT_EQ(loader.ttfData(true), std::nullopt);
  EXPECT_TRUE(loader.load());
  // family_ is set by now, so load returns before it reads the file.
  EXPECT_FALSE(loader.load());
  EXPECT_EQ(loader.familyName(), "IPAGothic");
  zeph::canvas::Font f = loader.aribFontWithSize(36);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.face(), zeph::canvas::FontRegistry::shared().registeredFace("IPAGothic"));
  EXPECT_EQ(f.size(), 36);
  EXPECT_TRUE(loader.unload());
  EXPECT_FALSE(loader.unload());
  // Asks the registry itself, because unload returns true even when unregistering fails.
  EXPECT_FALSE(zeph::canvas::FontRegistry::shared().isRegistered("IPAGothic"));
}

TEST_F(AFLoaderTest, MissingOrBrokenFontIsLoggedAndFallsBack) {
  zeph::log::CaptureSink sink(zeph::log::Level::Debug);
  AFLoader& loader = AFLoader::sharedLoader();
  // The folder is still empty, so load stops at reading the resource.
  EXPECT_FALSE(loader.load());
  EXPECT_TRUE(sink.contains("ttfData: failed.", "app"));
  // Ten bytes get past the empty-file check, so this time the failure comes from parsing the face.
  zeph::test::write_file(dir_ / AFLoader::kResourceName, "not a font", 10);
  EXPECT_FALSE(loader.load());
  EXPECT_TRUE(sink.contains("CGFontCreateWithDataProvider() failed.", "app"));
  // Neither failed load set family_, so there is nothing to drop.
  EXPECT_FALSE(loader.unload());
  zeph::canvas::Font f = loader.aribFontWithSize(20);
  if (!zeph::canvas::FontRegistry::shared().fallbackFace()) GTEST_SKIP() << "no font installed";
  ASSERT_TRUE(f);
  EXPECT_EQ(f.face(), zeph::canvas::FontRegistry::shared().fallbackFace());
}

}  // namespace
