// engine-run carousel on a generated carousel of two versions: one file per module and
// version, equal to the module data the generator wrote.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zeph_test.h"

namespace {

std::map<std::string, std::vector<uint8_t>> Files(const zeph::test::fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (auto& entry : zeph::test::fs::directory_iterator(dir))
    out[entry.path().filename().string()] = zeph::test::read_file(entry.path());
  return out;
}

TEST(EngineRun, CarouselWritesEachCompleteModulePerVersion) {
  zeph::test::TempDir tmp;
  const auto script = zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py";
  std::vector<uint8_t> ts;
  // The second carousel changes module 1 and keeps module 2.
  const std::string versions[] = {
      R"({"pid":1088,"transaction_id":2147483650,"download_id":9,"block_size":1000,)"
      R"("modules":[{"module_id":1,"module_version":1,"size":5500,"seed":1},)"
      R"({"module_id":2,"module_version":4,"size":700,"seed":2}],"shuffle_seed":3,"repeat":4})",
      R"({"pid":1088,"transaction_id":2147483652,"download_id":9,"block_size":1000,)"
      R"("modules":[{"module_id":1,"module_version":2,"size":3100,"seed":5},)"
      R"({"module_id":2,"module_version":4,"size":700,"seed":2}],"repeat":2})",
  };
  for (int i = 0; i < 2; ++i) {
    const auto part = tmp / ("part" + std::to_string(i) + ".ts");
    auto r = zeph::test::run({"python3", script.string(), "carousel", versions[i], "--payload-dir",
                              (tmp / "expected").string(), "-o", part.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bytes = zeph::test::read_file(part);
    ts.insert(ts.end(), bytes.begin(), bytes.end());
  }
  zeph::test::write_file(tmp / "carousel.ts", ts);
  // Paced, so that the component has the module table before the blocks pass, and so that
  // the first version's modules are delivered before the second replaces them (an event whose
  // module was replaced meanwhile is dropped): its repeats leave a loaded machine time.
  auto r =
      zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "0=" + (tmp / "carousel.ts").string(), "--rate",
                       "500000", "carousel", "--pid", "0x440", "--out", (tmp / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto expected = Files(tmp / "expected");
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_TRUE(Files(tmp / "out") == expected) << r.out;
}

}  // namespace
