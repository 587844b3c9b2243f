// Every reader on every prefix of every fixture: each call either fails or reads inside the
// prefix (run under the address sanitizer to see the difference). Also keeps the committed
// fuzz corpus equal to what the generator makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dvbpsi_sections.h"
#include "reader_exercise.h"
#include "tsgen_helper.h"

namespace section_test {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  return zeph::test::source_dir() / "native" / "control" / "tessel" / "SectionParser" / "tests" /
         "corpus";
}

std::map<std::string, Bytes> ReadDir(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = zeph::test::read_file(e.path());
  return out;
}

void SweepPrefixes(const Bytes& fixture) {
  for (size_t n = 0; n <= fixture.size(); ++n) {
    // A buffer of exactly n bytes, so a read past the prefix is a heap overflow.
    std::unique_ptr<uint8_t[]> prefix(new uint8_t[n ? n : 1]);
    std::copy(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(n), prefix.get());
    ExerciseAllReaders(n ? prefix.get() : nullptr, n);
    ExerciseAllReaders(prefix.get(), n);
  }
}

TEST(TruncationSweep, GeneratorFixtures) {
  auto corpus = ReadDir(CorpusDir());
  ASSERT_GE(corpus.size(), 15u);
  for (const auto& [name, bytes] : corpus) {
    SCOPED_TRACE(name);
    SweepPrefixes(bytes);
  }
}

TEST(TruncationSweep, LibdvbpsiSections) {
  for (const auto& s : DvbpsiCorpus()) SweepPrefixes(s);
}

TEST(TruncationSweep, CommittedCorpusMatchesTheGenerator) {
  zeph::test::TempDir tmp;
  auto script = zeph::test::source_dir() / "tools" / "tsgen" / "tsgen.py";
  auto r = zeph::test::run({"python3", script.string(), "corpus", tmp.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadDir(tmp.path()), ReadDir(CorpusDir()))
      << "regenerate with: tools/tsgen/tsgen.py corpus " << CorpusDir().string();
}

}  // namespace
}  // namespace section_test
