// The long conformance streams with P and B pictures against their checksums.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "native/stream/src/VideoDecoder/kvl_h264mphp_dec/tests/h264hp_samples.h"
#include "zeph_test.h"

namespace {

namespace zt = zeph::test;

// Joins the I420 bytes of a stream's pictures in the order Decode returns them and hashes them
// once, so a wrong, missing or reordered picture changes the sum without showing which one it was.
TEST(InterConformanceHeavy, LongStreamsMatchReferenceMd5) {
  ZEPH_REQUIRE_TOOL("md5sum");
  std::map<std::string, std::string> refs;
  std::istringstream in(zt::read_text(zt::testdata_dir() / "h264/reference.md5"));
  // The size goes unused, but must be read to keep the three fields of each entry in step.
  std::string md5, name, size;
  while (in >> md5 >> name >> size) refs[name] = md5;
  for (const char* stream : {"BA1_FT_C.264", "LS_SVA_D.264"}) {
    SCOPED_TRACE(stream);
    const auto order = h264hp_test::Decode(zt::read_file(zt::testdata_dir() / "h264" / stream));
    std::string all;
    for (const auto& p : order.pictures) {
      EXPECT_FALSE(p.info.is_broken);
      all.append(p.i420.begin(), p.i420.end());
    }
    const auto r = zt::run({"md5sum"}, all);
    ASSERT_EQ(r.status, 0);
    // md5sum prints 32 hex digits before the file name; at() throws for a stream the list lacks.
    EXPECT_EQ(r.out.substr(0, 32), refs.at(stream));
  }
}

}  // namespace
