// Elementary-stream handlers: each lists the PMT's components of its kind, chooses a
// default by component tag, keeps the current component its caller chose and tells the
// platform-device decoder and recorder the PIDs.
#pragma once

#include <cstdint>

#include "CPESComponent.h"
#include "native/control/PD/common/IPDDecoder.h"
#include "native/control/tessel/Core/CCoreComponentBase.h"
#include "native/control/tessel/CoreArib/SectionServer/CSection.h"
#include "native/control/tessel/CoreArib/SectionServer/ISectionManager.h"
#include "native/control/tessel/Tessel/CTesselChannel.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUNotification.h"

class CCoreAribFactory;
class CSectionServer;
class CUNotificationCenter;
class IUNotificationCenter;
class IUVector;
class IPDDecoder;
class IPDAudioDecoder;
class IPDVideoDecoder;
class IPDCaptionDecoder;
class IPDRecorder;
class IPDAudioOutControl;
class IPDVideoOutControl;
class CPmt;
class CCorePesHandlerBase;

// The face of a handler towards its users. CCorePesHandlerBase does not derive from it;
// CPesHandlerInterfaceT joins the two by forwarding, so a method added here needs a forwarder
// there as well.
class ICorePesHandlerBase : public ICoreComponentBase {
 public:
  virtual uint32_t setPDLayer(IPDLayer* layer) = 0;
  virtual uint32_t unsetPDLayer() = 0;
  virtual uint32_t start() = 0;
  virtual uint32_t stop() = 0;
  virtual uint32_t setCurrentComponent(ITesselComponent const* component) = 0;
  virtual ITesselComponent const* getCurrentComponent() = 0;
  virtual IUVector* getComponentList() = 0;
  virtual ITesselComponent const* getDefaultComponent() = 0;
  virtual IUNotificationCenter* getNotificationCenter() = 0;
};

class ICoreAudioPesHandler : public ICorePesHandlerBase {
 public:
  virtual uint32_t getAudioChannelInfo(TesselAudioChannelInfo* info) = 0;
  virtual uint32_t setNeedsDisplay(bool show) = 0;
  virtual uint32_t setDualMono(TesselDualMonoMode mode) = 0;
};
// Adds no methods; it gives the AAC handler an interface type of its own, which
// CAacAudioPesHandlerInterface passes to the template.
class IAacAudioPesHandler : public ICoreAudioPesHandler {};

class ICoreVideoPesHandler : public ICorePesHandlerBase {
 public:
  virtual uint32_t getVideoPictureInfo(CTesselVideoPictureInfo* info) = 0;
  virtual uint32_t setNeedsDisplay(bool show) = 0;
};
class IAribVideoPesHandler : public ICoreVideoPesHandler {};

// Shared by subtitles and superimposed text; only the latter adds methods, for the prefecture.
class ICoreCaptionPesHandler : public ICorePesHandlerBase {
 public:
  virtual uint32_t getLanguageInfo(TesselCaptionLanguage* entries, unsigned char* count) = 0;
  virtual uint32_t setNeedsDisplay(bool show) = 0;
  virtual uint32_t setCurrentLanguageByIndex(unsigned char index) = 0;
};
class ISubtitlePesHandler : public ICoreCaptionPesHandler {};
class ITextSuperPesHandler : public ICoreCaptionPesHandler {
 public:
  virtual uint32_t setPrefectureCode(ePrefectureCode code) = 0;
  virtual uint32_t getPrefectureCode(ePrefectureCode* code) = 0;
};

// Stands between the section server and the handler, so that the handler need not be an observer
// itself. The handler creates it in init, subscribes it in start and deletes it in fin.
class CCorePesHandlerBaseEventListener : public IEventObserver {
 public:
  explicit CCorePesHandlerBaseEventListener(CCorePesHandlerBase* handler) : handler_(handler) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override;
  // Timeout, recovery and partial events do not touch the handler: the list stays as the last
  // handled PMT left it.
  uint32_t timeout(ISectionManager*, unsigned short, unsigned char) override { return 1; }
  uint32_t recovery(ISectionManager*, unsigned short, unsigned char) override { return 1; }
  uint32_t partial(ISectionManager*, unsigned short, unsigned char) override { return 1; }

 private:
  // Not owned. The handler owns this listener and so outlives it.
  CCorePesHandlerBase* handler_;
};

// Holds the behaviour common to the stream kinds. A subclass must supply isDefaultComponent and
// getDecoder; the other virtual hooks have defaults that accept or do nothing. Work on the
// components runs under the component lock, since PMTs arrive on another thread than the callers'
// requests.
class CCorePesHandlerBase : public CCoreComponentBase {
 public:
  // Used both as the size given to list_ and as the length of the PID array in updateComponents. A
  // 33rd matching stream is not put in the array, so the recorder is not told of it.
  static constexpr unsigned kMaxRecorderPids = 32;
  // The values index notifications_. A third one would need a longer array and changes to the loop
  // in init, the count given to the notification center and the limit in post.
  enum eNotification : uint32_t { NOTIFY_COMPONENTS = 0, NOTIFY_DECODER_INFO = 1 };

  uint32_t init() override;
  uint32_t fin() override;
  // The object must come from new, and no pointer to it may be used after this call.
  void release() override { delete this; }
  bool isRunning() override;

  virtual uint32_t start();
  virtual uint32_t stop();
  virtual uint32_t setCurrentComponent(ITesselComponent const* component);
  // Gives the handler's own object, not a copy, and takes no lock. The object stays the same from
  // init to fin while its contents change in place, so a caller sees later choices through the
  // same pointer. It is null outside that span.
  virtual ITesselComponent const* getCurrentComponent() { return current_; }
  // The live list, handed out without the lock; each PMT that is handled clears and refills it.
  virtual IUVector* getComponentList() { return list_; }
  virtual ITesselComponent const* getDefaultComponent() { return default_; }
  // Rebuilds the list from a PMT (dispatch thread).
  virtual uint32_t updateComponents(CPmt const* pmt);
  // Called under the lock with the tag of each stream just added to the list; true copies that
  // stream into default_.
  virtual bool isDefaultComponent(unsigned char tag) = 0;
  // The default is an exact match. As setCurrentComponent can change media_type_, the type
  // accepted from the next PMT changes with it. The AAC and ARIB video handlers replace this test.
  virtual bool isSupportedMediaType(TesselMediaType type) { return type == media_type_; }
  // Called under the lock when the chosen component has a new media type, before its PID is sent.
  // A result with both top bits set abandons the choice; the default 0 lets it go on.
  virtual uint32_t queryDecoder(TesselMediaType) { return 0; }
  // May give null, for which stop and setCurrentComponent check; they then send no PID.
  virtual IPDDecoder* getDecoder() = 0;
  // Runs after the media type test. A stream refused here reaches neither the list, the default
  // nor the recorder.
  virtual bool isTargetPrefecture(CPmt const*, LoopHandle*) { return true; }
  // Called only while a recorder is held: from stop under the lock with 0 and null, and from
  // updateComponents after its locked block. The array lives on the caller's stack, so an override
  // must not keep the pointer, and must go by the count before reading it.
  virtual uint32_t setPidListToRecorder(unsigned int, unsigned short*) { return 0; }
  virtual eComponentQualityLevel getQualityLevel(CPmt const* pmt, LoopHandle* handle);

  IUNotificationCenter* getNotificationCenter();
  // Reads without the lock. The value is the constructor's until a component of another valid type
  // is chosen.
  TesselMediaType mediaType() const { return media_type_; }

  // Further operations over the list (the engine calls none of them).
  ITesselComponent const* findComponent(ITesselComponent const* component);
  ITesselComponent const* getComponentAt(unsigned int index);
  uint32_t clearComponents();
  uint32_t startPMTWaiting();
  uint32_t stopPMTWaiting();

 protected:
  CCorePesHandlerBase(const CCoreComponentType& type, CreateInterfaceFunc create,
                      DestroyInterfaceFunc destroy, CSectionServer* server,
                      TesselMediaType mediaType);
  ~CCorePesHandlerBase() override;

  // Takes one of the eNotification values.
  void post(uint32_t type);
  // The list element with the component's tag, or null.
  CPESComponent* listed(ITesselComponent const* component) const;
  // Recorder and layer hand-over shared by the subclasses' setPDLayer and unsetPDLayer.
  uint32_t takeRecorder(IPDLayer* layer);
  // The counterpart of takeRecorder, which refuses a second recorder while one is held. fin calls
  // it as well.
  void dropRecorder();
  // Called at the end of stop: the audio and video handlers give their decoder back.
  virtual void stopped() {}

  // Made in init and deleted in fin. updateComponents hands it each component it adds, and deletes
  // one itself only when adding fails.
  IUVector* list_ = nullptr;
  // One object for the whole span from init to fin; choices are copied into it and stop only
  // invalidates it.
  CPESComponent* current_ = nullptr;
  CCorePesHandlerBaseEventListener* listener_ = nullptr;
  // Not owned. It has to outlive a started handler, because fin unsubscribes through it.
  CSectionServer* server_;
  CPESComponent* default_ = nullptr;
  // stop does not reset it, so a restarted handler goes on with the type chosen last.
  TesselMediaType media_type_;
  IPDLayer* layer_ = nullptr;
  // A held reference, given back by dropRecorder. Null means that the recorder steps are skipped.
  IPDRecorder* recorder_ = nullptr;
  CUNotificationCenter* center_ = nullptr;
  CUNotification* notifications_[2] = {};
  // Set once the subscription has succeeded and cleared only when it has ended, so isRunning stays
  // true while a stop is under way.
  uint8_t started_ = 0;
  // Set under the lock from the start of a stop until it ends; the PMT listener and
  // setCurrentComponent leave the decoder alone meanwhile.
  bool stopping_ = false;
};

// ---- audio

class CCoreAudioPesHandler;
// An observer object for the audio decoder, tied to one handler by a pointer that it does not own.
class CCoreAudioPesHandlerDecoderEventListener : public IPDAudioDecoderObserver {
 public:
  explicit CCoreAudioPesHandlerDecoderEventListener(CCoreAudioPesHandler* handler)
      : handler_(handler) {}
  void notifyChannelInfo(TesselAudioChannelInfo info);

 private:
  CCoreAudioPesHandler* handler_;
};

// The audio part that does not depend on the codec. It leaves isDefaultComponent open, so only a
// subclass such as CAacAudioPesHandler can be created.
class CCoreAudioPesHandler : public CCorePesHandlerBase {
 public:
  uint32_t init() override;
  uint32_t fin() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  // Replaces the base's empty hook, so choosing a component with another media type arrives here
  // before the new PID is sent.
  uint32_t queryDecoder(TesselMediaType type) override;
  IPDDecoder* getDecoder() override;
  uint32_t getAudioChannelInfo(TesselAudioChannelInfo* info);
  uint32_t setNeedsDisplay(bool show);
  uint32_t setDualMono(TesselDualMonoMode mode);
  void channelInfoChanged(TesselAudioChannelInfo info);

 protected:
  using CCorePesHandlerBase::CCorePesHandlerBase;
  ~CCoreAudioPesHandler() override;
  // The base's stop calls this under the lock as its last step, after the list is emptied and
  // started_ cleared. A failed unsubscribe returns earlier and does not get here.
  void stopped() override;

  IPDAudioDecoder* decoder_ = nullptr;
  CCoreAudioPesHandlerDecoderEventListener* decoder_listener_ = nullptr;
  IPDAudioOutControl* out_control_ = nullptr;
  TesselAudioChannelInfo channel_info_ = 0;
};

// The concrete audio handler. Its constructor is private, so outside code obtains one through
// create.
class CAacAudioPesHandler : public CCoreAudioPesHandler {
 public:
  static const CCoreComponentType kType;  // {0, 19, "CoreArib::PesHandler::AacAudio"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  bool isDefaultComponent(unsigned char tag) override;
  bool isSupportedMediaType(TesselMediaType type) override;
  uint32_t setPidListToRecorder(unsigned int count, unsigned short* pids) override;

 private:
  explicit CAacAudioPesHandler(CSectionServer* server);
};

// ---- video

class CCoreVideoPesHandler;
// The video counterpart of the audio decoder's observer; it receives picture information by
// pointer.
class CCoreVideoPesHandlerDecoderEventListener : public IPDVideoDecoderObserver {
 public:
  explicit CCoreVideoPesHandlerDecoderEventListener(CCoreVideoPesHandler* handler)
      : handler_(handler) {}
  void notifyPictureInfo(CTesselVideoPictureInfo const* info);

 private:
  CCoreVideoPesHandler* handler_;
};

// Built like the audio handler, with its own queryDecoder and stopped, but it keeps picture
// information and has no dual mono setting.
class CCoreVideoPesHandler : public CCorePesHandlerBase {
 public:
  uint32_t init() override;
  uint32_t fin() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  uint32_t queryDecoder(TesselMediaType type) override;
  IPDDecoder* getDecoder() override;
  uint32_t getVideoPictureInfo(CTesselVideoPictureInfo* info);
  uint32_t setNeedsDisplay(bool show);
  void pictureInfoChanged(CTesselVideoPictureInfo const* info);

 protected:
  using CCorePesHandlerBase::CCorePesHandlerBase;
  ~CCoreVideoPesHandler() override;
  void stopped() override;

  IPDVideoDecoder* decoder_ = nullptr;
  CCoreVideoPesHandlerDecoderEventListener* decoder_listener_ = nullptr;
  IPDVideoOutControl* out_control_ = nullptr;
  CTesselVideoPictureInfo picture_info_;
};

// The concrete video handler, which settles the default tag, the accepted stream types and the
// recorder's PID list.
class CAribVideoPesHandler : public CCoreVideoPesHandler {
 public:
  static const CCoreComponentType kType;  // {0, 20, "CoreArib::PesHandler::AribVideo"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  bool isDefaultComponent(unsigned char tag) override;
  bool isSupportedMediaType(TesselMediaType type) override;
  uint32_t setPidListToRecorder(unsigned int count, unsigned short* pids) override;

 private:
  explicit CAribVideoPesHandler(CSectionServer* server);
};

// ---- captions and superimposed text

class CCoreCaptionPesHandler;
class CCoreCaptionPesHandlerDecoderEventListener : public IPDCaptionDecoderObserver {
 public:
  explicit CCoreCaptionPesHandlerDecoderEventListener(CCoreCaptionPesHandler* handler)
      : handler_(handler) {}
  void notifyLanguageInfo(TesselCaptionLanguage* entries, unsigned char count);

 private:
  CCoreCaptionPesHandler* handler_;
};

// Unlike audio and video, this class overrides neither queryDecoder nor stopped, so a new media
// type asks for no other decoder and stop runs no extra step at its end. The subclasses differ in
// the decoder that queryCaptionDecoder fetches.
class CCoreCaptionPesHandler : public CCorePesHandlerBase {
 public:
  // Sets the length of languages_, so an index into that array must be 0 or 1.
  static constexpr unsigned kLanguages = 2;
  uint32_t init() override;
  uint32_t fin() override;
  uint32_t setPDLayer(IPDLayer* layer) override;
  uint32_t unsetPDLayer() override;
  IPDDecoder* getDecoder() override;
  // The PMT listener calls updateComponents virtually, so for captions each PMT enters here, on
  // the dispatch thread.
  uint32_t updateComponents(CPmt const* pmt) override;
  virtual void notifyLanguageInfo(TesselCaptionLanguage* entries, unsigned char count);
  uint32_t getLanguageInfo(TesselCaptionLanguage* entries, unsigned char* count);
  uint32_t setNeedsDisplay(bool show);
  uint32_t setCurrentLanguageByIndex(unsigned char index);

 protected:
  using CCorePesHandlerBase::CCorePesHandlerBase;
  ~CCoreCaptionPesHandler() override;
  // The subtitle or superimpose decoder of the layer, with a reference.
  virtual uint32_t queryCaptionDecoder(IPDLayer* layer, IPDCaptionDecoder** out) = 0;

  IPDCaptionDecoder* decoder_ = nullptr;
  CCoreCaptionPesHandlerDecoderEventListener* decoder_listener_ = nullptr;
  TesselCaptionLanguage languages_[kLanguages] = {};
  // Starts at 0, meaning that no entry of languages_ is filled yet.
  unsigned char language_count_ = 0;
  CLMutex* caption_lock_ = nullptr;
};

// Keeps the base's exact media type match and its acceptance of every prefecture; streams are told
// apart by what isDefaultComponent makes of the tag.
class CSubtitlePesHandler : public CCoreCaptionPesHandler {
 public:
  static const CCoreComponentType kType;  // {0, 21, "CoreArib::PesHandler::Subtitle"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  bool isDefaultComponent(unsigned char tag) override;
  uint32_t setPidListToRecorder(unsigned int count, unsigned short* pids) override;

 protected:
  uint32_t queryCaptionDecoder(IPDLayer* layer, IPDCaptionDecoder** out) override;

 private:
  explicit CSubtitlePesHandler(CSectionServer* server);
};

// The one handler here that filters by prefecture: a stream for another area is dropped before it
// is listed.
class CTextSuperPesHandler : public CCoreCaptionPesHandler {
 public:
  static const CCoreComponentType kType;  // {0, 22, "CoreArib::PesHandler::TextSuper"}
  static CCoreComponentBase* create(CCoreAribFactory* factory, CSectionServer* server);
  uint32_t init() override;
  bool isDefaultComponent(unsigned char tag) override;
  // updateComponents calls this with the component lock held, which is the lock that prefecture_
  // needs.
  bool isTargetPrefecture(CPmt const* pmt, LoopHandle* handle) override;
  uint32_t setPidListToRecorder(unsigned int count, unsigned short* pids) override;
  virtual uint32_t setPrefectureCode(ePrefectureCode code);
  virtual uint32_t getPrefectureCode(ePrefectureCode* code);

 protected:
  uint32_t queryCaptionDecoder(IPDLayer* layer, IPDCaptionDecoder** out) override;

 private:
  explicit CTextSuperPesHandler(CSectionServer* server);
  ePrefectureCode prefecture_ = ePrefectureCode_None;  // guarded by the component lock
};

// ---- interface objects

template <class I, class C>
class CPesHandlerInterfaceT : public CCoreComponentInterfaceT<I, C> {
 public:
  using CCoreComponentInterfaceT<I, C>::CCoreComponentInterfaceT;
  // The forwarders add no lock and no check; both are left to the component. Its methods are
  // virtual, so a subclass override is reached. The this-> is required, since component_ sits in a
  // base that depends on the template arguments.
  uint32_t setPDLayer(IPDLayer* layer) override { return this->component_->setPDLayer(layer); }
  uint32_t unsetPDLayer() override { return this->component_->unsetPDLayer(); }
  uint32_t start() override { return this->component_->start(); }
  uint32_t stop() override { return this->component_->stop(); }
  uint32_t setCurrentComponent(ITesselComponent const* c) override {
    return this->component_->setCurrentComponent(c);
  }
  // Passes on the handler's own object, so the pointer must not be used after the handler's fin.
  ITesselComponent const* getCurrentComponent() override {
    return this->component_->getCurrentComponent();
  }
  IUVector* getComponentList() override { return this->component_->getComponentList(); }
  ITesselComponent const* getDefaultComponent() override {
    return this->component_->getDefaultComponent();
  }
  IUNotificationCenter* getNotificationCenter() override {
    return this->component_->getNotificationCenter();
  }
};

class CAacAudioPesHandlerInterface
    : public CPesHandlerInterfaceT<IAacAudioPesHandler, CAacAudioPesHandler> {
 public:
  using CPesHandlerInterfaceT::CPesHandlerInterfaceT;
  // With destroyInterface, this forms the kind of pair that the CCorePesHandlerBase constructor
  // takes as create and destroy. Both are static, as no interface object exists yet when one is to
  // be made.
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t getAudioChannelInfo(TesselAudioChannelInfo* info) override {
    return component_->getAudioChannelInfo(info);
  }
  uint32_t setNeedsDisplay(bool show) override { return component_->setNeedsDisplay(show); }
  uint32_t setDualMono(TesselDualMonoMode mode) override { return component_->setDualMono(mode); }
};

// Adds only the video calls; starting, stopping and component choice come from the template.
class CAribVideoPesHandlerInterface
    : public CPesHandlerInterfaceT<IAribVideoPesHandler, CAribVideoPesHandler> {
 public:
  using CPesHandlerInterfaceT::CPesHandlerInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t getVideoPictureInfo(CTesselVideoPictureInfo* info) override {
    return component_->getVideoPictureInfo(info);
  }
  uint32_t setNeedsDisplay(bool show) override { return component_->setNeedsDisplay(show); }
};

// Holds the language and display forwarders once for both caption kinds, on top of the common
// ones.
template <class I, class C>
class CCaptionHandlerInterfaceT : public CPesHandlerInterfaceT<I, C> {
 public:
  using CPesHandlerInterfaceT<I, C>::CPesHandlerInterfaceT;
  uint32_t getLanguageInfo(TesselCaptionLanguage* entries, unsigned char* count) override {
    return this->component_->getLanguageInfo(entries, count);
  }
  uint32_t setNeedsDisplay(bool show) override { return this->component_->setNeedsDisplay(show); }
  uint32_t setCurrentLanguageByIndex(unsigned char index) override {
    return this->component_->setCurrentLanguageByIndex(index);
  }
};

class CSubtitlePesHandlerInterface
    : public CCaptionHandlerInterfaceT<ISubtitlePesHandler, CSubtitlePesHandler> {
 public:
  using CCaptionHandlerInterfaceT::CCaptionHandlerInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
};

// Adds the prefecture calls, which the subtitle interface does not offer.
class CTextSuperPesHandlerInterface
    : public CCaptionHandlerInterfaceT<ITextSuperPesHandler, CTextSuperPesHandler> {
 public:
  using CCaptionHandlerInterfaceT::CCaptionHandlerInterfaceT;
  static ICoreComponentBase* createInterface(CCoreComponentBase* component);
  static uint32_t destroyInterface(ICoreComponentBase* object);
  uint32_t setPrefectureCode(ePrefectureCode code) override {
    return component_->setPrefectureCode(code);
  }
  uint32_t getPrefectureCode(ePrefectureCode* code) override {
    return component_->getPrefectureCode(code);
  }
};
