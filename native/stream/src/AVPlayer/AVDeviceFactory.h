// Device factories and device handles of the AV player. A factory creates, per stream mode, the
// parts an AV player is built from; the handles stand for devices this system does not have and
// answer success without doing anything.
#pragma once

#include <cstdint>

#include "native/stream/src/AVSync/AVSync.h"
#include "native/stream/src/AudioDecoder/common/AudioDecoder.h"
#include "native/stream/src/AudioRenderer/AudioRenderer.h"
#include "native/stream/src/CaptionDecoder/ICaptionDecoder.h"
#include "native/stream/src/MediaSample/RefCountedObject.h"
#include "native/stream/src/Stream/StreamTypes.h"
#include "native/stream/src/VideoDecoder/common/VideoDecoder.h"
#include "native/stream/src/VideoRenderer/VideoRenderer.h"

// Both types are plain int32_t aliases: the compiler does not stop one from being passed as the
// other, and two overloads that differ only in them would clash.
typedef int32_t DeviceInitType;
typedef int32_t ServiceNotifyType;
// The context comes back as the first argument, so a plain function can find its object.
typedef void (*AVDeviceEventCallback)(void* context, int32_t event, void* data);

// A forward declaration is enough here, because the init info holds only a pointer to it.
class AVSharedLibraryHandle;

// Raw pointers without ownership: the struct adds no reference to the library and frees nothing.
// Left at its defaults it names no library and no callback.
struct AVDeviceInitInfo {
  DeviceInitType type = 0;
  AVSharedLibraryHandle* library = nullptr;
  AVDeviceEventCallback callback = nullptr;
  void* context = nullptr;
};

namespace av_device_result {
// Used by the handles and factories for success. Facility and code are both part of the value, so
// it does not equal the success of another facility.
constexpr uint32_t kOk = MakeStreamSuccess(kStreamFacilityAVPlayer, kStreamCodeOk);
constexpr uint32_t kNotSupported =
    MakeStreamError(kStreamFacilityAVPlayer, kStreamCodeNotSupported);
// A success in spite of the code it is built from: MakeStreamSuccess makes it one, and the
// not-supported code only tells that nothing was done. It differs from kOk in facility and in
// code.
constexpr uint32_t kDemuxOk = MakeStreamSuccess(kStreamFacilityDemux, kStreamCodeNotSupported);
}  // namespace av_device_result

// Reference counted, so it is given up with Release or DestroyInstance and not deleted. The four
// operations are pure, which leaves this class abstract.
class AVSharedLibraryHandle : public RefCountedObject {
 public:
  virtual uint32_t Init() = 0;
  virtual uint32_t Terminate() = 0;
  virtual uint32_t GetLibraryHandle(void** handle) = 0;
  virtual uint32_t GetFunctionTable(void** table) = 0;
  // The count itself is kept by RefCountedObject; these two only give it a public name. Each
  // AddRef needs one Release.
  uint32_t AddRef() { return AddRefImpl(); }
  uint32_t Release() { return ReleaseImpl(); }
  static uint32_t DestroyInstance(AVSharedLibraryHandle* handle);
};

class AVSharedLibraryHandleKorvel : public AVSharedLibraryHandle {
 public:
  uint32_t Init() override;
  uint32_t Terminate() override;
  uint32_t GetLibraryHandle(void** handle) override;
  uint32_t GetFunctionTable(void** table) override;
  // Static and so not virtual: the class named in the call decides which version runs. Both come
  // down to one Release.
  static uint32_t DestroyInstance(AVSharedLibraryHandleKorvel* handle);
};

// Five operations are pure: Init, Terminate, GetAVDeviceHandleInfo, StartStreaming and
// StopStreaming. The rest have a default body, so a subclass for a real device overrides just what
// it supports.
class AVDeviceHandle : public RefCountedObject {
 public:
  uint32_t AddRef() { return AddRefImpl(); }
  uint32_t Release() { return ReleaseImpl(); }
  virtual uint32_t SetupDtvHandle(AVSharedLibraryHandle* library, StreamLayerMode mode);
  virtual uint32_t CloseDtvHandle(void* library);
  virtual uint32_t Init(AVDeviceInitInfo* info) = 0;
  virtual uint32_t Terminate(DeviceInitType type) = 0;
  virtual uint32_t GetAVDeviceHandleInfo(void** info) = 0;
  virtual uint32_t StartStreaming(DeviceInitType type) = 0;
  virtual uint32_t StopStreaming(DeviceInitType type) = 0;
  virtual uint32_t SetVideoSurface(void* surface);
  virtual uint32_t SetAudioSource(AudioSourceType source, bool on);
  virtual uint32_t ChangeAudioSource(AudioSourceType source);
  virtual uint32_t PlayBack_Start(unsigned long position, bool flag);
  virtual uint32_t PlayBack_Stop();
  virtual uint32_t PlayBack_Pause();
  virtual uint32_t PlayBack_Resume();
  virtual uint32_t PlayBack_SeekTo(unsigned long position);
  // Gives a status code, not a truth value. Testing it as a condition says nothing about playback.
  virtual uint32_t PlayBack_IsPlaying();
  virtual uint32_t PlayBack_SetContent(unsigned long content);
  virtual uint32_t PlayBack_Speed(int speed);
  virtual uint32_t Grabber_StartRecord(long content);
  virtual uint32_t Grabber_StopRecord();
  virtual uint32_t Grabber_SetPID(unsigned video_count, unsigned* video, unsigned audio_count,
                                  unsigned* audio);
  // The methods with output pointers do not write them, so callers set their variables first.
  virtual uint32_t Content_GetFileNum(unsigned* count);
  virtual uint32_t Content_GetFileList(unsigned* count, void* list);
  virtual uint32_t Content_CreateContent(void* info, unsigned long* content);
  virtual uint32_t Content_Delete(unsigned long content);
  virtual uint32_t Content_CloseContent(unsigned long content, void* info);
  virtual uint32_t Content_SetResumeMarker(unsigned long content, unsigned long marker);
  virtual uint32_t Content_GetResumeMarker(unsigned long content, unsigned long* marker);
  virtual uint32_t Content_UpdateMetaData(unsigned long content, void* meta);
  virtual uint32_t Content_SetNewTitleName(unsigned long content, char* title);
  virtual uint32_t Content_SetProtect(unsigned long content, bool on);
  virtual uint32_t Content_GetProtect(unsigned long content, bool* on);
  virtual bool IsRecordStartNotified();
  // The PID setters are the part of this interface that answers kNotSupported by default.
  virtual uint32_t SetVideoPid(unsigned short pid);
  virtual uint32_t SetAudioPid(unsigned short pid);
  virtual uint32_t SetPcrPid(unsigned short pid);
  static uint32_t DestroyInstance(AVDeviceHandle* handle);
};

// Fills in just the pure operations and inherits every other answer. Its own answers are kOk too,
// whatever the arguments.
class AVDeviceHandleKorvel : public AVDeviceHandle {
 public:
  uint32_t Init(AVDeviceInitInfo* info) override;
  uint32_t Terminate(DeviceInitType type) override;
  uint32_t GetAVDeviceHandleInfo(void** info) override;
  uint32_t StartStreaming(DeviceInitType type) override;
  uint32_t StopStreaming(DeviceInitType type) override;

 private:
  [[maybe_unused]] uint64_t reserved_ = 0;
};

// Abstract because of CreateVideoDecoder alone, the one part that depends on the stream mode. A
// new kind of factory needs only that method and a branch in CreateInstance; the other parts come
// from here.
class AVDeviceFactory : public RefCountedObject {
 public:
  uint32_t AddRef() { return AddRefImpl(); }
  uint32_t Release() { return ReleaseImpl(); }
  virtual uint32_t Init();
  virtual uint32_t Terminate();
  // The Create methods return raw pointers which the factory does not keep. They may be null, and
  // the parts do not need the factory once they are made.
  virtual AVSharedLibraryHandle* CreateAVSharedLibraryHandle();
  virtual AVDeviceHandle* CreateAVDeviceHandle();
  virtual AVSync* CreateAVSync();
  virtual VideoRenderer* CreateVideoRenderer();
  virtual VideoDecoder* CreateVideoDecoder() = 0;
  virtual AudioDecoder* CreateAudioDecoder();
  // Uses the output factory that is set at the time of the call, so setAudioOutputFactory has to
  // come first.
  virtual AudioRenderer* CreateAudioRenderer();
  virtual ICaptionDecoder* CreateICaptionDecoder();

  // Modes 4 and 50 give the factory of the high-profile H.264 stage; null when out of memory.
  static AVDeviceFactory* CreateInstance(StreamLayerMode mode);
  // Releases one reference, accepts null and answers kOk in either case.
  static uint32_t DestroyInstance(AVDeviceFactory* factory);
};

// Chosen for all modes but the two that CreateInstance sends to the Tmm factory.
class AVDeviceFactoryKorvel : public AVDeviceFactory {
 public:
  VideoDecoder* CreateVideoDecoder() override;  // MPEG-2 and H.264 baseline
};

class AVDeviceFactoryKorvelTmm : public AVDeviceFactory {
 public:
  // The high-profile H.264 stage; none until its decoder's handle functions exist.
  VideoDecoder* CreateVideoDecoder() override;
};

// The demultiplexer device of a stream graph: every filter operation answers success and
// filters nothing (the graph's own demultiplexer does the work).
class DemuxDeviceHandle {
 public:
  // The parameter types are empty but distinct, so a video PES parameter cannot be passed where a
  // section parameter is expected.
  struct InitInfo {};
  struct SectionParam {};
  struct VideoPesParam {};
  struct PesParam {};
  struct PcrParam {};
  struct TsParam {};
  // The shape a filter callback must have. The device here never calls one, as its Create methods
  // drop both callback and context.
  typedef void (*Callback)(unsigned short pid, const uint8_t* bytes, uint32_t length,
                           void* context);

  // Needed because CreateInstance hands out a derived object through a base pointer; deleting that
  // without a virtual destructor would be undefined behaviour.
  virtual ~DemuxDeviceHandle() = default;
  // Init and Term return kDemuxOk and not kOk, as the filter operations do.
  virtual uint32_t Init(InitInfo info);
  virtual uint32_t Term();
  virtual uint32_t CreateSectionFilter(unsigned short pid, SectionParam param, Callback callback,
                                       void* context);
  virtual uint32_t StartSectionFilter(unsigned short pid);
  virtual uint32_t StopSectionFilter(unsigned short pid);
  virtual uint32_t DestroySectionFilter(unsigned short pid);
  virtual uint32_t CreateVideoPesFilter(unsigned short pid, VideoPesParam param, Callback callback,
                                        void* context);
  virtual uint32_t StartVideoPesFilter(unsigned short pid);
  virtual uint32_t StopVideoPesFilter(unsigned short pid);
  virtual uint32_t DestroyVideoPesFilter(unsigned short pid);
  virtual uint32_t CreateAudioPesFilter(unsigned short pid, PesParam param, Callback callback,
                                        void* context);
  virtual uint32_t StartAudioPesFilter(unsigned short pid);
  virtual uint32_t StopAudioPesFilter(unsigned short pid);
  virtual uint32_t DestroyAudioPesFilter(unsigned short pid);
  // Subtitle and text super filters take their parameter at the start and have no callback; the
  // section, PES, PCR and TS filters take both at creation.
  virtual uint32_t CreateSubtitlePesFilter(unsigned short pid);
  virtual uint32_t StartSubtitlePesFilter(unsigned short pid, PesParam param);
  virtual uint32_t StopSubtitlePesFilter(unsigned short pid);
  virtual uint32_t DestroySubtitlePesFilter(unsigned short pid);
  virtual uint32_t CreateTextSuperPesFilter(unsigned short pid);
  virtual uint32_t StartTextSuperPesFilter(unsigned short pid, PesParam param);
  virtual uint32_t StopTextSuperPesFilter(unsigned short pid);
  virtual uint32_t DestroyTextSuperPesFilter(unsigned short pid);
  virtual uint32_t CreatePcrFilter(unsigned short pid, PcrParam param, Callback callback,
                                   void* context);
  virtual uint32_t StartPcrFilter(unsigned short pid);
  virtual uint32_t StopPcrFilter(unsigned short pid);
  virtual uint32_t DestroyPcrFilter(unsigned short pid);
  virtual uint32_t CreateTsFilter(unsigned short pid, TsParam param, Callback callback,
                                  void* context);
  virtual uint32_t StartTsFilter(unsigned short pid);
  virtual uint32_t StopTsFilter(unsigned short pid);
  virtual uint32_t DestroyTsFilter(unsigned short pid);
  virtual uint32_t AddTsFilter(unsigned short pid);
  virtual uint32_t RemoveTsFilter(unsigned short pid);
  // No list of running filters is kept, so this has nothing to stop and may be called at any time.
  virtual uint32_t StopActiveFilters();
  virtual uint32_t SetTSFilterSystemErrorCallback(void (*callback)(void*), void* context);
  // Not virtual, so a derived device cannot change the answer for callers that hold a base
  // pointer.
  bool IsTsXferSupported() const { return false; }

  // The caller owns the result, which is null when memory runs out. It is really a
  // DemuxDeviceHandleKorvel, but the handler-info overloads cannot be reached through this pointer
  // type.
  static DemuxDeviceHandle* CreateInstance();
};

// Adds a second set of section filter calls that are keyed by handler info. They are not virtual
// and overload the PID versions without overriding them.
class DemuxDeviceHandleKorvel : public DemuxDeviceHandle {
 public:
  // Declaring this name hides the base method of the same name, as with the three below. The using
  // declarations bring the PID versions back; without them a call with a PID would not compile on
  // this class.
  uint32_t CreateSectionFilter(const IsdbDemuxerSectionHandlerInfo& info, Callback callback,
                               void* context);
  uint32_t StartSectionFilter(const IsdbDemuxerSectionHandlerInfo& info);
  uint32_t StopSectionFilter(const IsdbDemuxerSectionHandlerInfo& info);
  uint32_t DestroySectionFilter(const IsdbDemuxerSectionHandlerInfo& info);
  using DemuxDeviceHandle::CreateSectionFilter;
  using DemuxDeviceHandle::DestroySectionFilter;
  using DemuxDeviceHandle::StartSectionFilter;
  using DemuxDeviceHandle::StopSectionFilter;
};

// Exists so that callers can ask for a device in the same way as elsewhere; they have to handle
// null as the normal answer.
class DvrDeviceHandle {
 public:
  // There is no DVR device: always null.
  static DvrDeviceHandle* CreateInstance() { return nullptr; }
};

namespace zeph::avplayer {
// The output the audio renderers of later players open (null: the ALSA device). Tests and
// drivers put their own in place.
void setAudioOutputFactory(AudioOutputFactory factory);
}  // namespace zeph::avplayer
