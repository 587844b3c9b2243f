/*
 * Creates one stream engine graph per process, shares it between the layers of a receiver and
 * makes the clients that work on it. Initialize finds or builds the shared builder, the Create
 * calls then query the graph or its players for interfaces and wrap them, and Terminate gives the
 * share back. Ownership lies with the layers' shared pointers, since the global pointer is weak.
 * One global lock covers creation and sharing, while a lock in each builder covers the streaming
 * count and the segment mode.
 */
#include "native/control/PD/common/SLClient/SLClientBuilder.h"

#include <new>

#include "native/control/PD/LocalTuner/SLClient/LocalTunerClient.h"
#include "native/control/PD/common/PdResult.h"
#include "native/control/PD/common/SLClient/RecControlClients.h"
#include "native/control/PD/common/SLClient/SLClientResult.h"
#include "native/control/PD/common/SLClient/StreamLayerClient.h"
#include "platform/log/log.h"

using namespace zeph::slclient;

namespace {

std::mutex g_mutex;  // the instance and the halves holding it
// Weak, so that the layers alone keep the builder alive; a strong pointer here would hold the
// graph after the last Terminate.
std::weak_ptr<SLClientBuilder> g_instance;
SLClientBuilder::GraphFactory g_factory = nullptr;

// The one-segment half of the composite receiver plays on the sub player.
bool wantsSubPlayer(const ReceiverInitParam& param) {
  // A one-segment receiver of its own (257) fails the second test and plays on the main player, as
  // does the full-segment half of 259.
  return param.fullSegment == 0 && param.sourceType == 259;
}

}  // namespace

// Takes over the caller's reference to the graph without adding one; the destructor releases it.
SLClientBuilder::SLClientBuilder(IStream* graph, uint32_t source_type)
    : graph_(graph), source_type_(source_type) {}

SLClientBuilder::~SLClientBuilder() {
  if (graph_) graph_->Release();
}

// Takes effect at the next graph creation; a graph that already exists stays as it is.
void SLClientBuilder::setGraphFactory(GraphFactory factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_factory = factory;
}

// An unlisted type gives kStreamLayerModeNone, which Initialize still hands to the factory.
StreamLayerMode SLClientBuilder::ModeOfSourceType(uint32_t source_type) {
  switch (source_type) {
    case 257:
      return kStreamLayerModeOneseg;
    case 258:
      return kStreamLayerModeFullseg;
    case 259:
      return kStreamLayerModeFullsegWithSub;
    case 260:
      return kStreamLayerModeTmm;
    case 1284:
      return kStreamLayerModeOnesegSub;
    case 4097:
      return kStreamLayerModeOnesegFile;
    case 4098:
      return kStreamLayerModeFullsegFile;
    case 20485:
      return kStreamLayerModeFullseg101;
    default:
      return kStreamLayerModeNone;
  }
}

// The lock is held from the lookup to the publishing of the new builder, so two halves that start
// at the same time cannot each create a graph.
uint32_t SLClientBuilder::Initialize(const ReceiverInitParam& param,
                                     std::shared_ptr<SLClientBuilder>* out) {
  if (!out) return kBadArgument;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Bit value 2 stands for the full-segment half and 1 for the one-segment half, so a complete
  // composite receiver has halves_ == 3.
  uint32_t half = 1u << (param.fullSegment ? 1 : 0);
  // With the full-segment half present halves_ is 2: the one-segment half has bit 1, 2 & 1 is 0,
  // and it joins. A second full-segment layer gives 2 & 2 and is refused.
  if (auto existing = g_instance.lock()) {
    // Only the other half of the composite receiver shares the graph.
    if (existing->source_type_ != 259 || param.sourceType != 259 || (existing->halves_ & half))
      return zeph::pd::kInitFailed;
    existing->halves_ |= half;
    *out = existing;
    return kOk;
  }
  // Comes after the lookup because a sub half may join an existing builder but may not create one.
  if (param.sub == 1) return kNotFound;
  IStream* graph = nullptr;
  const GraphFactory factory = g_factory ? g_factory : &IStream::CreateInstance;
  uint32_t r = factory(ModeOfSourceType(param.sourceType), &graph);
  if (isError(r) || !graph) {
    zeph::log::writef(zeph::log::Level::Debug, "SLClientBuilder",
                      "VantorIStream::CreateInstance Error. status:0x%08x, pIStream_:%p\n", r,
                      static_cast<void*>(graph));
    // A factory that reports an error may still have delivered an object, and no builder will own
    // it.
    if (graph) graph->Release();
    return kGraphFailed;
  }
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<SLClientBuilder> builder(new (std::nothrow)
                                               SLClientBuilder(graph, param.sourceType));
  if (!builder) {
    graph->Release();
    return kNoMemory;
  }
  builder->halves_ = half;
  g_instance = builder;
  *out = std::move(builder);
  return kOk;
}

// A null or already emptied share is ignored, so a repeated call does nothing. `param` must carry
// the same full-segment flag as at Initialize, because it selects the bit to clear: with both
// halves present, the full-segment one leaves 3 & ~2 = 1.
void SLClientBuilder::Terminate(std::shared_ptr<SLClientBuilder>* share,
                                const ReceiverInitParam& param) {
  if (!share || !*share) return;
  std::shared_ptr<SLClientBuilder> last;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    (*share)->halves_ &= ~(1u << (param.fullSegment ? 1 : 0));
    last = std::move(*share);
    share->reset();
  }
  last.reset();  // the graph goes with the last share, outside the lock
}

// The answer may be out of date once the lock is released; a caller that goes on to use the
// builder should take getInstance and test the pointer.
bool SLClientBuilder::IsAvailable() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return !g_instance.expired();
}

// Empty when no builder exists. The returned share keeps the graph alive like any other but sets
// no bit in halves_.
std::shared_ptr<SLClientBuilder> SLClientBuilder::getInstance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_instance.lock();
}

// Succeeds without creating anything, so callers have to test the pointer and not just the result.
uint32_t SLClientBuilder::CreateNolletClient(INolletClient** out) {
  if (out) *out = nullptr;
  return kOk;
}

uint32_t SLClientBuilder::CreateLocalTunerClient(ILocalTunerClient** out) {
  if (!out) return kBadArgument;
  if (!graph_) return kNoObject;
  ILocalTuner* tuner = nullptr;
  uint32_t r = graph_->QueryInterface(IID_ILocalTuner, reinterpret_cast<void**>(&tuner));
  // Catches results with either of the two top bits set, where isError wants both. Setting both
  // makes the status negative for the conversion: 0x80000003 becomes 0xC0000003 and comes back as
  // 0xC0110003.
  if (r > 0x3FFFFFFF) return GetTesselErrorCode(static_cast<int32_t>(r | 0xC0000000u));
  if (!tuner) return kNoObject;
  auto* client = new (std::nothrow) LocalTunerClient(tuner);
  // Released before the null check, so a failed allocation gives the queried reference back too.
  tuner->Release();  // the client holds its own reference
  if (!client) return kNoMemory;
  *out = client;
  return kOk;
}

uint32_t SLClientBuilder::playerFor(const ReceiverInitParam& param, IStreamPlayer** player) {
  *player = nullptr;
  if (!graph_) return kNoObject;
  uint32_t r = graph_->GetStreamPlayer(player, wantsSubPlayer(param));
  // The engine's own code is not passed on: an error and a missing player both read as kNoMemory.
  if (isError(r) || !*player) return kNoMemory;
  return kOk;
}

uint32_t SLClientBuilder::CreateStreamLayerClient(IStreamLayerClient** out,
                                                  const ReceiverInitParam& param) {
  if (!out) return kBadArgument;
  IStreamPlayer* player = nullptr;
  uint32_t r = playerFor(param, &player);
  if (r != kOk) return r;
  *out = new (std::nothrow) StreamLayerClient(player, param, this);
  return kOk;
}

uint32_t SLClientBuilder::CreateSdControlClient(ISdControlClient** out,
                                                const ReceiverInitParam& param) {
  if (!out) return kBadArgument;
  if (!graph_) return kNoObject;
  ISdControl* recorder = nullptr;
  uint32_t r = graph_->QueryInterface(IID_ISdControl, reinterpret_cast<void**>(&recorder));
  if (isError(r)) return GetTesselErrorCode(static_cast<int32_t>(r));
  IStreamPlayer* player = nullptr;
  IConfigRecTS* config = nullptr;
  // The configuration object is optional. If the player or its interface is missing, `config`
  // stays null and the client is still created.
  if (playerFor(param, &player) == kOk) {
    r = player->QueryInterface(IID_IConfigRecTS, reinterpret_cast<void**>(&config));
    if (isError(r)) config = nullptr;
  }
  uint32_t result = kOk;
  if (recorder) {
    auto* client = new (std::nothrow) SdControlClient(recorder, config);
    if (client)
      *out = client;
    else
      result = kNoMemory;
  }
  // The objects live as long as the graph.
  if (recorder) recorder->Release();
  // Reached whether or not the client was allocated, so the references from the queries are given
  // back on both paths.
  if (config) config->Release();
  return result;
}

uint32_t SLClientBuilder::CreateFSRecControlClient(IFSRecControlClient** out,
                                                   const ReceiverInitParam&) {
  if (!out) return kBadArgument;
  if (!graph_) return kNoObject;
  IFSRecControl* recorder = nullptr;
  uint32_t r = graph_->QueryInterface(IID_IFSRecControl, reinterpret_cast<void**>(&recorder));
  if (isError(r)) return GetTesselErrorCode(static_cast<int32_t>(r));
  IConfigRecTS* config = nullptr;
  // Asked of the graph and not of a player, which is why the receiver parameter goes unused.
  r = graph_->QueryInterface(IID_IConfigRecTS, reinterpret_cast<void**>(&config));
  if (isError(r)) config = nullptr;
  uint32_t result = kOk;
  if (recorder) {
    auto* client = new (std::nothrow) FSRecControlClient(recorder, config);
    if (client)
      *out = client;
    else
      result = kNoMemory;
    recorder->Release();
  }
  if (config) config->Release();
  return result;
}

// Counted under the lock so that two halves starting together cannot both find zero. After two
// starts the first stop lowers the count to 1 and the second one reaches the graph.
uint32_t SLClientBuilder::StartStreaming() {
  if (!graph_) return kWrongState;
  std::lock_guard<std::mutex> lock(mutex_);
  if (streaming_count_ == 0) graph_->StartStreaming();
  ++streaming_count_;
  return kOk;
}

uint32_t SLClientBuilder::StopStreaming() {
  if (!graph_) return kWrongState;
  std::lock_guard<std::mutex> lock(mutex_);
  // Without this the count would fall to -1, and the next start would not find zero and would
  // leave the graph stopped.
  if (streaming_count_ == 0) return kOk;  // a stop without a start changes nothing
  // The count drops before the engine is asked, so it stays at zero even if the stop fails, and
  // the next start calls the graph again.
  if (--streaming_count_ == 0)
    return GetTesselErrorCode(static_cast<int32_t>(graph_->StopStreaming()));
  return kOk;
}

// States 0 and 10 show the sub segment alone; a state not listed falls back to the main segment.
StreamLayerSegmentChangeMode SLClientBuilder::ToSegmentChangeMode(SegmentState state) {
  switch (state) {
    case 0:
    case 10:
      return kSegmentChangeSubOnly;
    case 11:
      return kSegmentChangeBothSubShown;
    case 12:
      return kSegmentChangeBothMainShown;
    default:
      return kSegmentChangeMainOnly;
  }
}

uint32_t SLClientBuilder::SetSegmentChangeMode(SegmentState state) {
  if (!graph_) return kWrongState;
  std::lock_guard<std::mutex> lock(mutex_);
  SegmentState previous = segment_mode_;
  // Stored ahead of the call and put back on an error. The lock spans both steps, so
  // GetSegmentChangeMode does not see a mode the engine refused.
  segment_mode_ = state;
  uint32_t r = graph_->SetSegmentChangeMode(ToSegmentChangeMode(state));
  if (isError(r)) segment_mode_ = previous;
  return GetTesselErrorCode(static_cast<int32_t>(r));
}

SegmentState SLClientBuilder::GetSegmentChangeMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return segment_mode_;
}

// Returns the graph's result unconverted, unlike SetSegmentChangeMode; the selection is cast
// without a range check. SetVolume does the same.
uint32_t SLClientBuilder::SetMute(bool mute, uint32_t selection) {
  if (!graph_) return kWrongState;
  return graph_->SetMute(mute, static_cast<StreamLayerSegmentSelection>(selection));
}

uint32_t SLClientBuilder::SetVolume(float volume, uint32_t selection) {
  if (!graph_) return kWrongState;
  return graph_->SetVolume(volume, static_cast<StreamLayerSegmentSelection>(selection));
}

// Answers true when there is no graph to receive the object.
bool SLClientBuilder::SetTunerOptionalObjectFS(void* object) {
  if (!graph_) return true;
  return graph_->SetTunerOptionalObjectFS(object) != 0;
}

// Only the sign and the low 16 bits count. Listed codes move into module 0x11 unchanged, so
// 0xC0000004 becomes 0xC0110004; 0x0306 is renumbered to 0x0302; other nonzero codes, such as
// 0x000B, become kNotFound.
uint32_t SLClientBuilder::GetTesselErrorCode(int32_t status) {
  if (status >= 0) return kOk;
  uint32_t low = static_cast<uint32_t>(status) & 0xFFFFu;
  if (low == 0) return kOk;
  if (low == 1 || (low >= 3 && low <= 10) || (low >= 32 && low <= 40) || low == 0x0300 ||
      low == 0x0301 || low == 0x0400 || low == 0xF000 || low == 0xF001)
    return 0xC0110000u | low;
  if (low == 0x0306) return 0xC0110302u;
  return kNotFound;
}
