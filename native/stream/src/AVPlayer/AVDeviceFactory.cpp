/*
 * Builds the parts of an AV player and answers for devices with fixed codes. CreateInstance picks
 * one of two factories by stream mode; they share all creation methods but the one for the video
 * decoder. Nearly all objects come from one helper that turns a failed construction into null, so
 * callers have to check what they get. The only shared state is the audio output factory: it is
 * set under a mutex and copied into each audio renderer as that is created, so it must be in place
 * before then. The handle and demultiplexer methods keep no state and need no order of calls.
 */
#include "native/stream/src/AVPlayer/AVDeviceFactory.h"

#include <mutex>
#include <new>

#include "native/stream/src/AudioDecoder/AudioDecoderKorvel/AudioDecoderKorvel.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpu/VideoDecoderKorvelCpu.h"
#include "native/stream/src/VideoDecoder/VideoDecoderKorvelCpuH264MPHP/VideoDecoderKorvelCpuH264MPHP.h"

namespace {
// Guards g_output_factory, which one thread may replace while another creates a renderer.
std::mutex g_output_mutex;
// Stays in force for the whole process until it is replaced; a test that sets its own has to reset
// it or later players use it too.
AudioOutputFactory g_output_factory;

// A new object, or null when memory runs out or its construction throws.
template <class T, class... A>
T* make(A&&... args) {
  // The nothrow form covers only the allocation of the object itself. An exception from the
  // constructor, such as a member running out of memory, ends in the handler, and the language has
  // freed the object's memory by then.
  try {
    return new (std::nothrow) T(std::forward<A>(args)...);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

namespace zeph::avplayer {
void setAudioOutputFactory(AudioOutputFactory factory) {
  std::lock_guard lock(g_output_mutex);
  // Takes effect for renderers created from now on; those already made were given their own copy.
  g_output_factory = std::move(factory);
}
}  // namespace zeph::avplayer

// ---- shared-library handle ----

uint32_t AVSharedLibraryHandle::DestroyInstance(AVSharedLibraryHandle* handle) {
  // Null is accepted and also answers kOk. Release drops one reference, so the object lives on
  // while others hold it.
  if (handle) handle->Release();
  return av_device_result::kOk;
}
// Hides the base version of the same name: a call through this class takes only the derived
// pointer, while a base pointer needs the call through AVSharedLibraryHandle.
uint32_t AVSharedLibraryHandleKorvel::DestroyInstance(AVSharedLibraryHandleKorvel* handle) {
  if (handle) handle->Release();
  return av_device_result::kOk;
}
uint32_t AVSharedLibraryHandleKorvel::Init() { return av_device_result::kOk; }
uint32_t AVSharedLibraryHandleKorvel::Terminate() { return av_device_result::kOk; }
// Success does not mean a handle was given: the output is not written, so a caller has to set it
// to null beforehand. The same goes for the function table.
uint32_t AVSharedLibraryHandleKorvel::GetLibraryHandle(void**) { return av_device_result::kOk; }
uint32_t AVSharedLibraryHandleKorvel::GetFunctionTable(void**) { return av_device_result::kOk; }

// ---- device handle: success, outputs untouched ----

uint32_t AVDeviceHandle::DestroyInstance(AVDeviceHandle* handle) {
  if (handle) handle->Release();
  return av_device_result::kOk;
}
uint32_t AVDeviceHandle::SetupDtvHandle(AVSharedLibraryHandle*, StreamLayerMode) {
  return av_device_result::kOk;
}
// Nothing was opened by SetupDtvHandle, so closing is valid without it and may be repeated.
uint32_t AVDeviceHandle::CloseDtvHandle(void*) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::SetVideoSurface(void*) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::SetAudioSource(AudioSourceType, bool) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::ChangeAudioSource(AudioSourceType) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_Start(unsigned long, bool) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_Stop() { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_Pause() { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_Resume() { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_SeekTo(unsigned long) { return av_device_result::kOk; }
// This is a status code and no yes or no: it is the same before PlayBack_Start and after
// PlayBack_Stop.
uint32_t AVDeviceHandle::PlayBack_IsPlaying() { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_SetContent(unsigned long) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::PlayBack_Speed(int) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::Grabber_StartRecord(long) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::Grabber_StopRecord() { return av_device_result::kOk; }
uint32_t AVDeviceHandle::Grabber_SetPID(unsigned, unsigned*, unsigned, unsigned*) {
  return av_device_result::kOk;
}
// The count keeps whatever the caller put in. One that starts at 0 reads as no recordings; an
// uninitialised one would be garbage in spite of the kOk.
uint32_t AVDeviceHandle::Content_GetFileNum(unsigned*) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::Content_GetFileList(unsigned*, void*) { return av_device_result::kOk; }
// No content id is written, so the variable must not be taken for a new recording's id on the
// strength of the result.
uint32_t AVDeviceHandle::Content_CreateContent(void*, unsigned long*) {
  return av_device_result::kOk;
}
uint32_t AVDeviceHandle::Content_Delete(unsigned long) { return av_device_result::kOk; }
uint32_t AVDeviceHandle::Content_CloseContent(unsigned long, void*) {
  return av_device_result::kOk;
}
uint32_t AVDeviceHandle::Content_SetResumeMarker(unsigned long, unsigned long) {
  return av_device_result::kOk;
}
// The marker is left as it was, so a marker stored with Content_SetResumeMarker does not come
// back.
uint32_t AVDeviceHandle::Content_GetResumeMarker(unsigned long, unsigned long*) {
  return av_device_result::kOk;
}
uint32_t AVDeviceHandle::Content_UpdateMetaData(unsigned long, void*) {
  return av_device_result::kOk;
}
uint32_t AVDeviceHandle::Content_SetNewTitleName(unsigned long, char*) {
  return av_device_result::kOk;
}
uint32_t AVDeviceHandle::Content_SetProtect(unsigned long, bool) { return av_device_result::kOk; }
// Leaves the flag as it was, whatever Content_SetProtect was given before.
uint32_t AVDeviceHandle::Content_GetProtect(unsigned long, bool*) { return av_device_result::kOk; }
bool AVDeviceHandle::IsRecordStartNotified() { return false; }
// Unlike the calls above, the three PID setters report an error, so a caller learns that the PID
// was not taken.
uint32_t AVDeviceHandle::SetVideoPid(unsigned short) { return av_device_result::kNotSupported; }
uint32_t AVDeviceHandle::SetAudioPid(unsigned short) { return av_device_result::kNotSupported; }
uint32_t AVDeviceHandle::SetPcrPid(unsigned short) { return av_device_result::kNotSupported; }

// The init info is not read: its callback and context are not kept, and a null pointer does no
// harm.
uint32_t AVDeviceHandleKorvel::Init(AVDeviceInitInfo*) { return av_device_result::kOk; }
uint32_t AVDeviceHandleKorvel::Terminate(DeviceInitType) { return av_device_result::kOk; }
uint32_t AVDeviceHandleKorvel::GetAVDeviceHandleInfo(void**) { return av_device_result::kOk; }
uint32_t AVDeviceHandleKorvel::StartStreaming(DeviceInitType) { return av_device_result::kOk; }
uint32_t AVDeviceHandleKorvel::StopStreaming(DeviceInitType) { return av_device_result::kOk; }

// ---- factories ----

AVDeviceFactory* AVDeviceFactory::CreateInstance(StreamLayerMode mode) {
  // These two modes get the H.264 high-profile decoder. Any other value, an unknown one included,
  // falls through to the general factory, so a new mode needs a line here only if it wants that
  // decoder.
  if (mode == kStreamLayerModeTmm || mode == kStreamLayerModeOnesegFile)
    return make<AVDeviceFactoryKorvelTmm>();
  return make<AVDeviceFactoryKorvel>();
}

uint32_t AVDeviceFactory::DestroyInstance(AVDeviceFactory* factory) {
  // Null is allowed, so the result of a failed CreateInstance can be passed straight in.
  if (factory) factory->Release();
  return av_device_result::kOk;
}

// The factory has no state to prepare, so the Create methods work without Init and after
// Terminate.
uint32_t AVDeviceFactory::Init() { return av_device_result::kOk; }
uint32_t AVDeviceFactory::Terminate() { return av_device_result::kOk; }
AVSharedLibraryHandle* AVDeviceFactory::CreateAVSharedLibraryHandle() {
  return make<AVSharedLibraryHandleKorvel>();
}
AVDeviceHandle* AVDeviceFactory::CreateAVDeviceHandle() { return make<AVDeviceHandleKorvel>(); }
AVSync* AVDeviceFactory::CreateAVSync() { return make<AVSyncKorvel>(); }
VideoRenderer* AVDeviceFactory::CreateVideoRenderer() { return make<VideoRendererX>(); }
AudioDecoder* AVDeviceFactory::CreateAudioDecoder() { return make<AudioDecoderKorvel>(); }
AudioRenderer* AVDeviceFactory::CreateAudioRenderer() {
  // The local copy lets the renderer be constructed with the mutex free. The mutex is not
  // recursive, so a constructor that called setAudioOutputFactory under the lock would block
  // itself.
  AudioOutputFactory output;
  {
    std::lock_guard lock(g_output_mutex);
    // A copy and not a move, because later renderers need the same factory.
    output = g_output_factory;
  }
  return make<AudioRendererX>(std::move(output));
}
ICaptionDecoder* AVDeviceFactory::CreateICaptionDecoder() {
  // Goes through the decoder's own creation method, so the null on failure that make promises does
  // not extend to it.
  return ICaptionDecoder::CreateInstance();
}

VideoDecoder* AVDeviceFactoryKorvel::CreateVideoDecoder() { return make<VideoDecoderKorvelCpu>(); }
VideoDecoder* AVDeviceFactoryKorvelTmm::CreateVideoDecoder() {
  // If this decoder's constructor throws, make turns that into null and the player has no video
  // decoder.
  return make<VideoDecoderKorvelCpuH264MPHP>();
}

// ---- demultiplexer device: success, nothing filtered ----

DemuxDeviceHandle* DemuxDeviceHandle::CreateInstance() { return make<DemuxDeviceHandleKorvel>(); }
// The demultiplexer answers kDemuxOk throughout, which is not equal to kOk: code that compares
// with the wrong one of the two takes a success for a failure.
uint32_t DemuxDeviceHandle::Init(InitInfo) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::Term() { return av_device_result::kDemuxOk; }
// Callback and context are dropped, so no section is ever delivered and the context need not
// outlive the call.
uint32_t DemuxDeviceHandle::CreateSectionFilter(unsigned short, SectionParam, Callback, void*) {
  return av_device_result::kDemuxOk;
}
// Succeeds for a PID that has no filter, since none are recorded. This holds for the start, stop
// and destroy calls of the other filter kinds too.
uint32_t DemuxDeviceHandle::StartSectionFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StopSectionFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::DestroySectionFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::CreateVideoPesFilter(unsigned short, VideoPesParam, Callback, void*) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StartVideoPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StopVideoPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::DestroyVideoPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::CreateAudioPesFilter(unsigned short, PesParam, Callback, void*) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StartAudioPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StopAudioPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::DestroyAudioPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::CreateSubtitlePesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StartSubtitlePesFilter(unsigned short, PesParam) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StopSubtitlePesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::DestroySubtitlePesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::CreateTextSuperPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StartTextSuperPesFilter(unsigned short, PesParam) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StopTextSuperPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::DestroyTextSuperPesFilter(unsigned short) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::CreatePcrFilter(unsigned short, PcrParam, Callback, void*) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StartPcrFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::StopPcrFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::DestroyPcrFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::CreateTsFilter(unsigned short, TsParam, Callback, void*) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandle::StartTsFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::StopTsFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::DestroyTsFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::AddTsFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::RemoveTsFilter(unsigned short) { return av_device_result::kDemuxOk; }
uint32_t DemuxDeviceHandle::StopActiveFilters() { return av_device_result::kDemuxOk; }
// The callback is not stored, so no system error is reported through it.
uint32_t DemuxDeviceHandle::SetTSFilterSystemErrorCallback(void (*)(void*), void*) {
  return av_device_result::kDemuxOk;
}
// The handler info takes the place of the PID and its parameters. It is not read and no reference
// to it is kept.
uint32_t DemuxDeviceHandleKorvel::CreateSectionFilter(const IsdbDemuxerSectionHandlerInfo&,
                                                      Callback, void*) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandleKorvel::StartSectionFilter(const IsdbDemuxerSectionHandlerInfo&) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandleKorvel::StopSectionFilter(const IsdbDemuxerSectionHandlerInfo&) {
  return av_device_result::kDemuxOk;
}
uint32_t DemuxDeviceHandleKorvel::DestroySectionFilter(const IsdbDemuxerSectionHandlerInfo&) {
  return av_device_result::kDemuxOk;
}
