/*
 * Checks the wire protocol from both ends without a device: incoming bytes through the frame
 * assembler, the receiver and the response and event parsers, and outgoing commands through a
 * socket pair. The receiver tests build frames with frame(), pass them through ntfeed::feed() or
 * processRead() and look at what the callbacks left in a Sink. The parser and tuner-state tests
 * work on hand-written byte arrays, with lengths just below the valid minimum among them. The
 * commander test compares the bytes its peer thread read with literal frames, so a change to the
 * wire layout has to be made here too.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "native/control/NativeTransportInterface/Commander/NativeTransportCommander.h"
#include "native/control/NativeTransportInterface/DataFormatParser/NativeTransportDataFormatParser.h"
#include "native/control/NativeTransportInterface/EventParser/NativeTransportEventParser.h"
#include "native/control/NativeTransportInterface/ResponceParser/NativeTransportResponceParser.h"
#include "native/control/NativeTransportInterface/ResponceParser/TunerStateCommon.h"
#include "native/control/NativeTransportInterface/Thread/SendRecvThread.h"
#include "native/control/NativeTransportInterface/tests/receiver_feed.h"

namespace {

// Puts the four header bytes in front of a body: 0xAC, the total length with its high byte first,
// and the type. The length counts the header, so a 6-byte body gives 10, sent as 00 0A.
std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
  const size_t total = 4 + body.size();
  std::vector<uint8_t> f = {0xAC, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                            type};
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

TEST(FrameAssembler, StatesAndRequiredLengths) {
  NativeTransportDataFormatParser p;
  bool header = false;
  // With nothing stored the state is 103 and the whole 4-byte header is asked for; the total
  // length stays 0xFFFFFFFF until the header has been read.
  EXPECT_EQ(p.parse(), 103);
  EXPECT_EQ(p.getRequiredDataLength(&header), 4u);
  EXPECT_TRUE(header);
  EXPECT_EQ(p.getTheoriticalLength(), 0xFFFFFFFFu);
  const uint8_t h1[] = {0xAC, 0x00};
  ASSERT_EQ(p.addData(h1, 2), 0u);
  EXPECT_EQ(p.parse(), 101);
  EXPECT_EQ(p.getRequiredDataLength(&header), 2u);
  EXPECT_TRUE(header);
  // The type is the fourth header byte, so it reads as 0 while only two have come.
  EXPECT_EQ(p.getMessageType(), 0);
  const uint8_t h2[] = {0x0A, 0x8A};
  // Two bytes are outstanding, so a length of 3 is refused. h2 holds only two bytes, so the
  // refusal must come before any copy, and it must leave the stored half header usable for the
  // next call.
  EXPECT_EQ(p.addData(h2, 3), kNtErrBadParameter);  // more than asked for
  ASSERT_EQ(p.addData(h2, 2), 0u);
  EXPECT_EQ(p.parse(), 102);
  // The length bytes 00 0A give 10 in total; 4 are already held, which leaves the 6 body bytes
  // asked for next.
  EXPECT_EQ(p.getTheoriticalLength(), 10u);
  EXPECT_EQ(p.getRequiredDataLength(&header), 6u);
  EXPECT_FALSE(header);
  const uint8_t body[] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(p.addData(body, 6), 0u);
  EXPECT_EQ(p.parse(), 0);
  EXPECT_EQ(p.getRequiredDataLength(&header), 0u);
  EXPECT_EQ(p.getMessageType(), 0x8A);
  uint8_t out[6];
  uint32_t n = 0;
  // A buffer one byte too small is refused rather than given a cut-off body.
  EXPECT_EQ(p.getMessageBody(out, 5, &n), kNtErrBadParameter);
  ASSERT_EQ(p.getMessageBody(out, 6, &n), 0u);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(out[5], 6);
  // A complete frame asks for 0 more bytes, so the assembler has to be emptied before the next
  // frame can go in.
  p.clean();
  const uint8_t bad[] = {0x47};
  ASSERT_EQ(p.addData(bad, 1), 0u);
  // One wrong first byte is enough for state 100; the assembler does not wait for a full header.
  // The required length 0xFFFF then marks unusable data and is not a byte count, which is why
  // feed() replaces it with 4.
  EXPECT_EQ(p.parse(), 100);
  EXPECT_EQ(p.getRequiredDataLength(&header), 0xFFFFu);
  EXPECT_FALSE(header);
  p.clean();
  // A header whose total length leaves no body is refused instead of waiting forever.
  const uint8_t empty[] = {0xAC, 0x00, 0x04, 0x81};
  ASSERT_EQ(p.addData(empty, 4), 0u);
  EXPECT_EQ(p.parse(), 104);
  EXPECT_EQ(p.getRequiredDataLength(&header), 0xFFFFu);
}

// Records what the receiver hands over, so that a test can look at it after feeding. attach()
// registers this object as the context of all four callbacks, so it must outlive the feeding.
struct Sink {
  std::vector<std::vector<uint8_t>> stream;
  std::vector<std::pair<uint16_t, uint16_t>> responses;  // id, tag
  std::vector<uint16_t> events;
  int invalid = 0;
  static NtErrorCode_t onStream(void* c, const uint8_t* b, uint32_t n) {
    // The bytes are copied, as b is only looked at during the callback.
    static_cast<Sink*>(c)->stream.emplace_back(b, b + n);
    return 0;
  }
  static NtErrorCode_t onResponce(void* c, NativeTransportResponceParser* r) {
    static_cast<Sink*>(c)->responses.emplace_back(r->getResponceId(), r->getTagValue());
    return 0;
  }
  static NtErrorCode_t onEvent(void* c, NativeTransportEventParser* e) {
    static_cast<Sink*>(c)->events.push_back(e->getEventId());
    return 0;
  }
  static NtErrorCode_t onInvalid(void* c) {
    static_cast<Sink*>(c)->invalid++;
    return 0;
  }
  void attach(NativeTransportReceiver& r) {
    r.setStreamReceiveCallBack(this, onStream);
    r.setResponceReceiveCallBack(this, onResponce);
    r.setEventReceiveCallBack(this, onEvent);
    r.setInvalidPacketCallBack(this, onInvalid);
  }
};

TEST(FrameReceiver, ReassemblesAcrossReadsAndResynchronises) {
  std::vector<uint8_t> payload(5000);
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats. Lost or shifted
  // bytes therefore show, and the body holds 0xAC many times without that being taken for a new
  // frame.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  std::vector<uint8_t> input = {0x01, 0x02, 0x03};  // garbage, then a frame
  auto f1 = frame(0x8A, payload);
  input.insert(input.end(), f1.begin(), f1.end());
  // The body is the id 0x0101, the length 9, the tag 5, the status 0 and one data byte, each field
  // two bytes with the high byte first.
  auto f2 = frame(0x81, {0x01, 0x01, 0x00, 0x09, 0x00, 0x05, 0x00, 0x00, 0x01});
  input.insert(input.end(), f2.begin(), f2.end());
  auto f3 = frame(0x82, {0x81, 0x04, 0x00, 0x09, 0x00, 0x00, 0x0E, 0xD8, 0x00});
  input.insert(input.end(), f3.begin(), f3.end());
  auto f4 = frame(0x77, {1, 2, 3});  // an unknown type is ignored
  input.insert(input.end(), f4.begin(), f4.end());
  // Small slices split the header and the fields, while 65535 leaves the assembler's own request
  // as the only limit. The three garbage bytes make three bad reads at slice 1 and one at slices 2
  // and 3. From 7 on, the first read takes 4 bytes and already holds the start code, so nothing is
  // reported.
  for (size_t slice : {1, 2, 3, 7, 100, 65535}) {
    NativeTransportReceiver r;
    Sink s;
    s.attach(r);
    ntfeed::feed(r, input.data(), input.size(), slice);
    ASSERT_EQ(s.stream.size(), 1u) << slice;
    EXPECT_EQ(s.stream[0], payload);
    ASSERT_EQ(s.responses.size(), 1u);
    EXPECT_EQ(s.responses[0], std::make_pair(uint16_t{0x0101}, uint16_t{5}));
    EXPECT_EQ(s.events, std::vector<uint16_t>{0x8104});
    // Reads made only of garbage are reported; garbage before a start code is not.
    EXPECT_EQ(s.invalid, static_cast<int>(3 / slice)) << slice;
  }
}

TEST(FrameReceiver, GarbageWithoutStartCodeIsOneReportAndEmptyFramesDoNotStall) {
  NativeTransportReceiver r;
  Sink s;
  s.attach(r);
  const uint8_t junk[] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_FALSE(r.processRead(junk, 4, true));
  EXPECT_EQ(s.invalid, 1);
  // Frames with a total length of 0 to 4, then a good one.
  std::vector<uint8_t> input;
  // The total includes the 4 header bytes, so none of these lengths leaves room for a body.
  for (uint8_t len : {0, 1, 3, 4}) {
    const std::vector<uint8_t> bad = {0xAC, 0x00, len, 0x8A};
    input.insert(input.end(), bad.begin(), bad.end());
  }
  auto good = frame(0x8A, {9, 9, 9});
  input.insert(input.end(), good.begin(), good.end());
  ntfeed::feed(r, input.data(), input.size(), 4);
  ASSERT_EQ(s.stream.size(), 1u);
  EXPECT_EQ(s.stream[0], (std::vector<uint8_t>{9, 9, 9}));
  // One report for the junk read and one for each of the four refused headers.
  EXPECT_EQ(s.invalid, 5);
}

TEST(FrameReceiver, StreamFramesUpTo16384BytesAreDelivered) {
  NativeTransportReceiver r;
  Sink s;
  s.attach(r);
  auto ok = frame(0x8A, std::vector<uint8_t>(16384, 0x47));
  // The limit applies to the body, not to the frame with its header. This one is a single byte
  // over and is dropped, but the small frame after it must still be found.
  auto big = frame(0x8A, std::vector<uint8_t>(16385, 0x47));
  auto after = frame(0x8A, {1});
  std::vector<uint8_t> input = ok;
  input.insert(input.end(), big.begin(), big.end());
  input.insert(input.end(), after.begin(), after.end());
  ntfeed::feed(r, input.data(), input.size(), 65535);
  ASSERT_EQ(s.stream.size(), 2u);
  EXPECT_EQ(s.stream[0].size(), 16384u);
  EXPECT_EQ(s.stream[1].size(), 1u);
}

TEST(FrameReceiver, ShortResponsesAndEventsAreInvalidNotRead) {
  // A response needs 8 bytes for its id, length, tag and status, and an event needs 4 for its id
  // and length. From 4 on, the event body is left empty, so both frames stay too short in every
  // round.
  for (size_t len = 0; len < 8; ++len) {
    NativeTransportReceiver r;
    Sink s;
    s.attach(r);
    auto resp = frame(0x81, std::vector<uint8_t>(len, 0x01));
    auto evt = frame(0x82, std::vector<uint8_t>(len < 4 ? len : 0, 0x82));
    std::vector<uint8_t> input = resp;
    input.insert(input.end(), evt.begin(), evt.end());
    ntfeed::feed(r, input.data(), input.size(), 65535);
    EXPECT_TRUE(s.responses.empty()) << len;
    EXPECT_TRUE(s.events.empty()) << len;
  }
}

TEST(ResponseAndEventParsers, ReadFieldsAndBodiesWithinBounds) {
  const std::vector<uint8_t> body = {0x02, 0x03, 0x00, 0x0C, 0x12, 0x34, 0x00, 0x07, 0xAA, 0xBB};
  NativeTransportResponceParser r(body.data(), static_cast<uint32_t>(body.size()));
  EXPECT_TRUE(r.isValid());
  EXPECT_EQ(r.getResponceId(), 0x0203);
  EXPECT_EQ(r.getTagValue(), 0x1234);
  EXPECT_EQ(r.getStatusValue(), 7);
  // The expanded tag is the first two bytes after the 8-byte header, so it overlaps the body that
  // getResponceBody() returns.
  EXPECT_EQ(r.getExpandedTagValue(), 0xAABB);
  EXPECT_EQ(r.getExpandedStatusValue(), 0);  // past the end: 0, not a read beyond it
  uint8_t out[4];
  uint32_t n = 0;
  EXPECT_EQ(r.getResponceBody(out, 1, &n), kNtErrBadParameter);
  ASSERT_EQ(r.getResponceBody(out, 4, &n), 0u);
  // 10 bytes less the 8-byte header.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(r.getResponceBody(nullptr, 4, &n), kNtErrBadParameter);
  for (uint32_t len = 0; len < 8; ++len) {
    NativeTransportResponceParser s(body.data(), len);
    EXPECT_FALSE(s.isValid());
    EXPECT_EQ(s.getResponceBody(out, 4, &n), kNtErrBadParameter);
  }
  // The vector holds 10 bytes, so the length has to be refused before the data is touched.
  NativeTransportResponceParser tooLong(body.data(), 65535);  // not copied
  EXPECT_FALSE(tooLong.isValid());

  const std::vector<uint8_t> ev = {0x82, 0x04, 0x00, 0x05, 0x01};
  NativeTransportEventParser e(ev.data(), 5);
  EXPECT_EQ(e.getEventId(), 0x8204);
  ASSERT_EQ(e.getEventBody(out, 4, &n), 0u);
  EXPECT_EQ(n, 1u);
  for (uint32_t len = 0; len < 4; ++len) {
    NativeTransportEventParser s(ev.data(), len);
    EXPECT_FALSE(s.isValid());
    EXPECT_EQ(s.getEventBody(out, 4, &n), kNtErrBadParameter);
  }
}

TEST(TunerState, ErrorRatesAndBatteryPercent) {
  uint8_t rec[64] = {};
  // Stores a value with its high byte first, as the record holds it. Each layer has an error count
  // followed by a total: bit counts start at offset 4, packet counts at 28.
  auto put = [&](int off, uint32_t v) {
    rec[off] = static_cast<uint8_t>(v >> 24);
    rec[off + 1] = static_cast<uint8_t>(v >> 16);
    rec[off + 2] = static_cast<uint8_t>(v >> 8);
    rec[off + 3] = static_cast<uint8_t>(v);
  };
  put(4, 5);
  put(8, 100);  // layer A 0.05
  put(12, 7);
  put(16, 0);  // layer B counted nothing
  put(20, 1);
  put(24, 4);  // layer C 0.25
  put(28, 3);
  put(32, 300);
  EXPECT_DOUBLE_EQ(TunerStateCommon::getBitErrorRateInLayer(rec, 0), 0.05);
  // A total of 0 gives -1.0, which tells "nothing counted" from an error rate of 0 and avoids the
  // division.
  EXPECT_DOUBLE_EQ(TunerStateCommon::getBitErrorRateInLayer(rec, 1), -1.0);
  EXPECT_DOUBLE_EQ(TunerStateCommon::getBitErrorRateInLayer(rec, 2), 0.25);
  EXPECT_DOUBLE_EQ(TunerStateCommon::getPckErrorRateInLayer(rec, 0), 0.01);
  EXPECT_DOUBLE_EQ(TunerStateCommon::getPckErrorRateInLayer(rec, 1), -1.0);
  rec[1] = 0xFF;
  rec[2] = 0xF6;
  rec[3] = 0x80;
  // 0xFFF6 is read as a signed 16-bit value, so it gives -10 and not 65526.
  EXPECT_EQ(TunerStateCommon::getCN(rec), -10);
  EXPECT_EQ(TunerStateCommon::getLevel(rec), static_cast<char>(-128));
  // 3800 mV and above count as full, and fractions are cut off: 3799 * 100 / 3800 is 99.97 and
  // gives 99. The largest value times 100 does not fit in 32 bits, yet must still give 100.
  const std::pair<uint32_t, int> battery[] = {{3800, 100}, {4200, 100}, {1900, 50},       {0, 0},
                                              {3799, 99},  {38, 1},     {0xFFFFFFFF, 100}};
  for (auto [mv, pct] : battery)
    EXPECT_EQ(TunerStateCommon::convertBatteryVoltageToRemainPercent(mv), pct) << mv;
}

TEST(Commander, FramesAndTagsWrapAfter65535) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SendRecvThread thread;
  std::unique_ptr<zrl::ReadStream> unused;
  std::unique_ptr<zrl::WriteStream> out;
  zrl::createStreamPairWithSocket(sv[0], &unused, &out);
  NativeTransportCommander c;
  uint16_t tag = 0;
  EXPECT_EQ(c.GetCurrentMode(&tag), kNtErrNoStream);  // nothing bound yet; no tag used
  ASSERT_EQ(c.setStream(out.get(), &thread), 0u);
  EXPECT_EQ(c.GetCurrentMode(nullptr), kNtErrBadParameter);
  EXPECT_EQ(c.FirmwareUpdateSendBlock(&tag, nullptr, 4), kNtErrBadParameter);
  // The peer drains and keeps the last two frames' tags.
  std::vector<uint8_t> first;
  std::atomic<size_t> total{0};
  std::vector<uint8_t> tail;
  // The peer has to read while the commands are sent, as they come to far more than a socket
  // buffer usually holds. first and tail have no lock, so the test looks at them only after
  // join().
  std::thread peer([&] {
    uint8_t buf[65536];
    while (true) {
      ssize_t n = ::read(sv[1], buf, sizeof(buf));
      if (n <= 0) break;
      if (first.size() < 21) first.insert(first.end(), buf, buf + std::min<ssize_t>(n, 21));
      tail.insert(tail.end(), buf, buf + n);
      if (tail.size() > 48) tail.erase(tail.begin(), tail.end() - 48);
      total += static_cast<size_t>(n);
    }
  });
  ASSERT_EQ(c.selectChannel(&tag, 521142857, true, false, true), 0u);
  // The refused calls above used up no tag, so the first command sent gets 1.
  EXPECT_EQ(tag, 1);
  // 65,534 commands take the tag from 2 to 0xFFFF; the next one wraps to 0, which is a valid tag
  // and is not skipped.
  for (uint32_t i = 2; i <= 65535; ++i) ASSERT_EQ(c.GetCurrentMode(&tag), 0u);
  EXPECT_EQ(tag, 0xFFFF);
  ASSERT_EQ(c.GetCurrentMode(&tag), 0u);
  EXPECT_EQ(tag, 0);  // the 65,536th command
  ASSERT_EQ(c.StartStreaming(&tag), 0u);
  EXPECT_EQ(tag, 1);
  // Frames still waiting for room in the socket go out as the peer reads.
  const size_t expected = 21u + 65535u * 12u + 13u;
  // Waits at most 30 seconds for 786,454 bytes: a 21-byte selection, 65,535 mode requests of 12
  // bytes and a 13-byte start.
  for (int i = 0; i < 3000 && total.load() < expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The commander lets go of the stream before it is destroyed. The peer's read() returns 0 only
  // once this end of the socket is closed, so both streams must go before join(), which would
  // otherwise wait for ever.
  c.setStream(nullptr, nullptr);
  out.reset();
  unused.reset();
  peer.join();
  ::close(sv[1]);
  EXPECT_EQ(total.load(), expected);
  // The total length 0x15 is 21 and the inner length 0x11 is 17, the same without the 4 header
  // bytes. The tag 1 and a zero word follow, then 521142857 as 1F 10 02 49, the three flags and
  // two zero bytes.
  const std::vector<uint8_t> select = {0xAC, 0x00, 0x15, 0x01, 0x02, 0x02, 0x00,
                                       0x11, 0x00, 0x01, 0x00, 0x00, 0x1F, 0x10,
                                       0x02, 0x49, 0x01, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(first, select);
  // The last two frames: GetCurrentMode with tag 0, StartStreaming with tag 1 and 1.
  const std::vector<uint8_t> last = {0xAC, 0x00, 0x0C, 0x01, 0x01, 0x01, 0x00, 0x08, 0x00,
                                     0x00, 0x00, 0x00, 0xAC, 0x00, 0x0D, 0x01, 0x03, 0x01,
                                     0x00, 0x09, 0x00, 0x01, 0x00, 0x00, 0x01};
  // 12 bytes for the mode request and 13 for the start make up the last 25.
  EXPECT_EQ(std::vector<uint8_t>(tail.end() - 25, tail.end()), last);
}

}  // namespace
