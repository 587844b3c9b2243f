// Linked descriptions (LDT) of the tuned transport stream, kept per original service id: the
// collector hands over every complete LDT, which replaces that service's descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/lib/base/CLMutex.h"
#include "native/control/tessel/lib/base/CUList.h"
#include "native/control/tessel/lib/descriptor/CDescriptor.h"

class CLdt;

// Told which service's descriptions were replaced.
class CTesselLdtUpdateHandler {
 public:
  virtual ~CTesselLdtUpdateHandler() {}
  virtual void update(unsigned short originalServiceId) = 0;
};

// One description: its id and copies of its extended event descriptors (at most 16).
class CTesselLdtDescription : public IUContainerContent {
 public:
  static constexpr uint32_t kMaxDescriptors = 16;

  explicit CTesselLdtDescription(unsigned short descriptionId) : description_id_(descriptionId) {}
  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  unsigned short getDescriptionId() const { return description_id_; }
  uint32_t getCountOfDescriptor() const { return static_cast<uint32_t>(descriptors_.size()); }
  const CExtendedEventDescriptor* getDescriptorAt(uint32_t i) const {
    return i < descriptors_.size() ? descriptors_[i].get() : nullptr;
  }
  // Copies one descriptor's bytes; false when the description is full or memory ran out.
  bool add(const CExtendedEventDescriptor& descriptor);

 private:
  unsigned short description_id_;
  std::vector<std::unique_ptr<CExtendedEventDescriptor>> descriptors_;
};

// The descriptions of one original service id.
class CTesselLdtArray : public IUContainerContent {
 public:
  explicit CTesselLdtArray(unsigned short originalServiceId)
      : original_service_id_(originalServiceId) {}
  ~CTesselLdtArray() override { fin(); }
  bool operator==(IUContainerContent const& other) const override { return this == &other; }

  unsigned short getOriginalServiceId() const { return original_service_id_; }
  CLMutex* getLock() { return &lock_; }
  // Makes the description list (0xC004000A); empties one already made.
  long init();
  void fin();
  // Rebuilds the descriptions from the sections in order; a description entry without an
  // extended event descriptor gives 0xC0040008 and leaves the array empty.
  long set(const CLdt** sections, uint32_t count);
  uint32_t getCountOfLdtDescription() const;
  const CTesselLdtDescription* getLdtDescriptionAt(uint32_t index) const;
  // The first description with that id; null when none (or no list).
  const CTesselLdtDescription* getDescriptionWith(unsigned short descriptionId) const;

 private:
  unsigned short original_service_id_;
  CLMutex lock_;
  std::unique_ptr<CUList> list_;  // owning
};

class CTesselLdtScan : public CCoreAribLdtCollectionObserver {
 public:
  explicit CTesselLdtScan(CTesselLdtUpdateHandler* handler) : handler_(handler) {}
  ~CTesselLdtScan() override { finalize(); }
  CTesselLdtScan(const CTesselLdtScan&) = delete;
  CTesselLdtScan& operator=(const CTesselLdtScan&) = delete;

  long initialize();
  long finalize();
  // The collector's call on the dispatch thread; ignored while not scanning.
  uint32_t update(unsigned short originalServiceId, const CLdt** sections, uint32_t count) override;
  // The array of a service; read it only while not scanning (no rebuild then).
  CTesselLdtArray* getLdtArray(unsigned short originalServiceId);
  void clear();
  void setScanning(bool scanning);
  bool isScanning();

 private:
  CTesselLdtUpdateHandler* handler_;  // not owned
  CLMutex flag_lock_;
  bool scanning_ = false;
  CLMutex list_lock_;
  std::unique_ptr<CUList> list_;  // owning, of CTesselLdtArray
};
