#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"

namespace {

struct Received {
  std::vector<unsigned char> bytes;
  int type;
  int segment;
};
std::vector<Received> g_received;

}  // namespace

// The application's entry, as the test sees it.
extern "C" void ReceivePesPacketFrom_vantor_lt_kv_stream(const unsigned char* bytes,
                                                         unsigned length, int caption_type,
                                                         int segment) {
  g_received.push_back({std::vector<unsigned char>(bytes, bytes + length), caption_type, segment});
}

namespace {

using namespace caption_decoder_result;

// A sample holding a copy of bytes.
struct PesSample {
  std::vector<unsigned char> data;
  IMediaSample* sample = nullptr;
  explicit PesSample(std::vector<unsigned char> bytes) : data(std::move(bytes)) {
    IMediaBuffer* buffer = nullptr;
    CreateMediaBuffer(&buffer, data.empty() ? nullptr : data.data(), data.size(), nullptr);
    buffer->SetCurrentLength(data.size());
    CreateMediaSample(&sample, buffer);
    buffer->Release();
  }
  ~PesSample() { sample->Release(); }
};

TEST(CaptionDecoder, PresentHandsThePacketOnWithTypeAndSegment) {
  struct Case {
    int type;
    int segment;  // 0: never set
    std::vector<unsigned char> pes;
  };
  const Case cases[] = {
      {1, 1, {0x00, 0x00, 0x01, 0xBD, 0x00, 0x03, 0x80, 0x80, 0x05}},  // main player subtitle
      {1, 2, {0x00, 0x00, 0x01, 0xBD, 0x00, 0x00}},                    // sub player subtitle
      {2, 1, {0x00, 0x00, 0x01, 0xBF, 0x00, 0x01, 0xAA}},              // superimpose
      {1, 0, {0x00, 0x00, 0x01, 0xBD}},                                // segment never set
      {1, 1, {}},                                                      // empty buffer
  };
  for (const Case& c : cases) {
    std::unique_ptr<ICaptionDecoder> decoder(ICaptionDecoder::CreateInstance());
    auto* vantori = static_cast<CCaptionDecoderVantori*>(decoder.get());
    vantori->setCaptionType(c.type);
    if (c.segment) vantori->setSegment(c.segment);
    g_received.clear();
    PesSample s(c.pes);
    EXPECT_TRUE(IsStreamSuccess(decoder->Present(s.sample)));  // the buffer lock's result
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].bytes, c.pes);
    EXPECT_EQ(g_received[0].type, c.type);
    EXPECT_EQ(g_received[0].segment, c.segment);
  }
}

TEST(CaptionDecoder, SampleWithoutBufferIsRefusedAndNotPassed) {
  std::unique_ptr<ICaptionDecoder> decoder(ICaptionDecoder::CreateInstance());
  g_received.clear();
  IMediaSample* sample = nullptr;
  CreateMediaSample(&sample, nullptr);
  EXPECT_FALSE(IsStreamSuccess(decoder->Present(sample)));
  sample->Release();
  EXPECT_EQ(decoder->Present(nullptr), kBadArgument);
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(ICaptionDecoder::DestroyInstance(nullptr), kOk);
}

}  // namespace
