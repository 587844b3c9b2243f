// engine-run carousel on a generated carousel of two versions: one file per module and
// version, equal to the module data the generator wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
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
  // Paced; the carousels played at full speed follow below.
  auto r =
      zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "0=" + (tmp / "carousel.ts").string(), "--rate",
                       "500000", "carousel", "--pid", "0x440", "--out", (tmp / "out").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto expected = Files(tmp / "expected");
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_TRUE(Files(tmp / "out") == expected) << r.out;
}

// Twenty generated carousels (seeds 1 to 20) whose modules change version three times (a
// module of several blocks that grows and shrinks, one of one or two blocks, one of a single
// block) beside one that never changes, played as fast as the fake plays and at 8 Mbit/s:
// every version of every module is written once, equal to the generator's data, however far
// the blocks of a version run ahead of the handling of its DII.
TEST(EngineRun, CarouselVersionsAtFullSpeedAndBroadcastRate) {
  zeph::test::TempDir tmp;
  const std::string generator = R"(
import os, random, sys
sys.path.insert(0, sys.argv[1])
import tsgen
for seed in range(1, 21):
    rnd = random.Random(seed)
    folder = os.path.join(sys.argv[2], str(seed))
    os.makedirs(os.path.join(folder, "expected"))
    ts, cc = b"", 0
    versions = {1: rnd.randrange(256), 2: rnd.randrange(256), 3: rnd.randrange(256), 4: 9}
    sizes = {4: 2500}
    for part in range(4):
        if part:
            for m in (1, 2, 3):
                versions[m] = (versions[m] + 1 + rnd.randrange(3)) % 256
        sizes[1] = rnd.randrange(2000, 9000)
        sizes[2] = rnd.randrange(200, 1600)
        sizes[3] = rnd.randrange(10, 1000)
        modules = [{"module_id": m, "module_version": versions[m], "size": sizes[m],
                    "seed": 1000 * seed + 10 * part + m if m != 4 else 4} for m in (1, 2, 3, 4)]
        data, payloads = tsgen.carousel(0x440, 0x80000000 + 2 * (part + 1), 9, 1000, modules,
                                        shuffle_seed=rnd.randrange(1 << 30), repeat=2, cc=cc)
        cc = (cc + len(data) // 188) & 15
        ts += data
        for (m, v), p in payloads.items():
            with open(os.path.join(folder, "expected", "module-%04x-v%d.bin" % (m, v)), "wb") as f:
                f.write(p)
    with open(os.path.join(folder, "carousel.ts"), "wb") as f:
        f.write(ts)
)";
  auto r = zeph::test::run({"python3", "-c", generator,
                            (zeph::test::source_dir() / "tools" / "tsgen").string(),
                            tmp.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int seed = 1; seed <= 20; ++seed) {
    const auto folder = tmp / std::to_string(seed);
    const auto expected = Files(folder / "expected");
    ASSERT_EQ(expected.size(), 13u);  // three modules of four versions, and one unchanged
    for (const char* rate : {"0", "8000000"}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " rate " << rate);
      const auto out = folder / (std::string("out-") + rate);
      r = zeph::test::run({ZEPH_ENGINE_RUN, "--ts", "0=" + (folder / "carousel.ts").string(),
                           "--rate", rate, "carousel", "--pid", "0x440", "--out", out.string()});
      ASSERT_EQ(r.status, 0) << r.err;
      // One line per module written: each version once.
      std::map<std::string, int> written;
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);
        char name[40];
        std::snprintf(name, sizeof name, "module-%04x-v%d.bin", j["module_id"].get<int>(),
                      j["version"].get<int>());
        ++written[name];
      }
      for (const auto& [name, bytes] : expected) EXPECT_EQ(written[name], 1) << name;
      EXPECT_EQ(written.size(), expected.size()) << r.out;
      EXPECT_TRUE(Files(out) == expected) << r.out;
    }
  }
}

}  // namespace
