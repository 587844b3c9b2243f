// The transport's device recording writing through the store: the writer
// comes from the transport, is initialised by the recorder, fed by the
// transport's buffer thread from the record queue, and finished on stop.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "native/control/NativeTransportInterface/NativeTransportImpl.h"
#include "native/control/RecordingStore/LocalContentsCreater.h"
#include "native/control/RecordingStore/LocalContentsParser.h"
#include "native/control/RecordingStore/RecordingStoreTransport.h"
#include "store_test_util.h"
#include "zeph_test.h"

namespace {

namespace fs = std::filesystem;
using namespace recstore_test;

TEST(RecordingStoreTransport, DeviceRecordingWritesCompleteFiles) {
  TsBuilder ts;
  ts.pat({{1, 0x100}});
  ts.pmt(0x100, 1, 0x101);
  for (int k = 0; k < 300; ++k) {
    ts.pcr(0x101, uint64_t(k) * 9000);
    ts.payload(0x111);
    ts.payload(0x112);
  }
  while (ts.bytes.size() % 3008 != 0) ts.payload(0x1FFF);

  zeph::test::TempDir dir;
  NativeTransportImpl transport;
  EXPECT_EQ(transport.startRecord(), nullptr);  // no store attached yet
  transport.setRecordWriterOps(recstore::transportWriterOps());
  LocalContentsCreater* writer = transport.startRecord();
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(transport.isRecording());
  SdRecordStartInfo info = startInfo(1600000000);
  ASSERT_TRUE(writer->Init(dir.path().c_str(), dir.path().string().size(), &info));
  // Stream data as the run-loop thread queues it, in pieces of any size.
  for (size_t pos = 0; pos < ts.bytes.size();) {
    const size_t n = std::min<size_t>(1000 + pos % 777, ts.bytes.size() - pos);
    ASSERT_EQ(transport.recordQueue()->addData(ts.bytes.data() + pos, n, true), 0u);
    pos += n;
  }
  SdRecordEndInfo end{1600000030};
  EXPECT_EQ(transport.stopRecord(&end), nullptr);
  EXPECT_FALSE(transport.isRecording());

  EXPECT_EQ(zeph::test::read_file(dir / "rec1600000000.bin"), ts.bytes);
  LocalContentsParser parser;
  SdProgramInfo back{};
  const std::string index = (dir / "rec1600000000.xml").string();
  ASSERT_TRUE(parser.Init(index.c_str(), index.size(), &back));
  EXPECT_EQ(back.endTime, 1600000030u);
  EXPECT_EQ(back.durationMsec, 299u * 100 / 500 * 500);
}

// The transport's thread may feed the writer while the recorder's thread is
// still initialising it: what arrives before Init is refused, nothing races.
TEST(RecordingStoreTransport, FeedingWhileInitialising) {
  TsBuilder ts;
  for (int i = 0; i < 64; ++i) ts.payload(0x100);
  zeph::test::TempDir dir;
  LocalContentsCreater writer;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread feeder([&] {
    uint64_t pcr = 0;
    while (!stop.load()) {
      if (writer.setRawStream(ts.bytes.data(), ts.bytes.size(), &pcr) == 0) ++accepted;
    }
  });
  SdRecordStartInfo info = startInfo(1600000100);
  const bool ok = writer.Init(dir.path().c_str(), dir.path().string().size(), &info);
  while (ok && accepted.load() < 3) std::this_thread::yield();
  stop = true;
  feeder.join();
  ASSERT_TRUE(ok);
  SdRecordEndInfo end{1600000101};
  ASSERT_EQ(writer.finishStream(&end), 0);
  const auto bin = zeph::test::read_file(dir / "rec1600000100.bin");
  EXPECT_EQ(bin.size() % 3008, 0u);
  EXPECT_GE(bin.size(), 3u * ts.bytes.size());
}

}  // namespace
