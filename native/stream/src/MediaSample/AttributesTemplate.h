// The GUID-keyed attribute store behind media samples: one ordered map per value kind.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MediaSampleInterfaces.h"
#include "RefCountedObject.h"

// Each value kind has its own map, so one GUID can hold, say, a uint32 and a string at once:
// setting one kind leaves the others alone, and a getter of the wrong kind reports
// MEDIA_E_NOT_FOUND. Getters write their outputs only on success. The class takes no lock of its
// own.
template <class Interface>
class AttributesTemplate : public Interface, public RefCountedObject {
 public:
  AttributesTemplate() = default;
  // Gives back the references taken in SetBaseObject. The raw addresses in pointers_ are not
  // freed.
  ~AttributesTemplate() override {
    for (auto& [key, object] : objects_) {
      if (object) object->Release();
    }
  }
  // A member-wise copy would duplicate the object pointers without adding references, and both
  // destructors would then release them.
  AttributesTemplate(const AttributesTemplate&) = delete;
  AttributesTemplate& operator=(const AttributesTemplate&) = delete;

  // Routes the interface's counting to RefCountedObject, so both bases share one count.
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  // Success adds a reference that the caller must release. For an id other than IID_IAttributes,
  // out is left untouched.
  uint32_t QueryInterface(GUID const& iid, void** out) override {
    if (!out) return MEDIA_E_INVALID_ARGUMENT;
    if (iid != IID_IAttributes) return MEDIA_E_NO_INTERFACE;
    AddRef();
    *out = static_cast<IAttributes*>(this);
    return MEDIA_S_OK;
  }

  uint32_t GetUint32(GUID const& key, uint32_t* value) override { return Get(u32_, key, value); }
  uint32_t GetUint64(GUID const& key, uint64_t* value) override { return Get(u64_, key, value); }
  uint32_t GetDouble(GUID const& key, double* value) override { return Get(doubles_, key, value); }
  uint32_t GetGuid(GUID const& key, GUID* value) override { return Get(guids_, key, value); }
  uint32_t GetPointer(GUID const& key, void** value) override { return Get(pointers_, key, value); }

  // The length leaves out the terminating zero, so a buffer for GetString needs one byte more.
  uint32_t GetStringLength(GUID const& key, uint32_t* length) override {
    if (!length) return MEDIA_E_INVALID_ARGUMENT;
    auto it = strings_.find(key);
    if (it == strings_.end()) return MEDIA_E_NOT_FOUND;
    *length = static_cast<uint32_t>(it->second.size());
    return MEDIA_S_OK;
  }

  uint32_t GetString(GUID const& key, char* destination, uint32_t capacity,
                     uint32_t* length) override {
    if (!destination || !length) return MEDIA_E_INVALID_ARGUMENT;
    auto it = strings_.find(key);
    if (it == strings_.end()) return MEDIA_E_NOT_FOUND;
    const std::string& s = it->second;
    // Capacity must include the terminating zero: "abc" needs 4, while the reported length is 3.
    // On failure length is not written, so the needed size has to come from GetStringLength.
    if (static_cast<uint64_t>(capacity) < s.size() + 1) return MEDIA_E_BUFFER_TOO_SMALL;
    std::memcpy(destination, s.c_str(), s.size() + 1);
    *length = static_cast<uint32_t>(s.size());
    return MEDIA_S_OK;
  }

  uint32_t GetBaseObject(GUID const& key, IBaseObject** object) override {
    if (!object) return MEDIA_E_INVALID_ARGUMENT;
    auto it = objects_.find(key);
    if (it == objects_.end()) return MEDIA_E_NOT_FOUND;
    // The reference is added for the caller, who must release it; the map keeps its own. A stored
    // null comes back as success with a null object.
    if (it->second) it->second->AddRef();
    *object = it->second;
    return MEDIA_S_OK;
  }

  uint32_t GetBlobSize(GUID const& key, uint32_t* size) override {
    if (!size) return MEDIA_E_INVALID_ARGUMENT;
    auto it = blobs_.find(key);
    if (it == blobs_.end()) return MEDIA_E_NOT_FOUND;
    *size = static_cast<uint32_t>(it->second.size());
    return MEDIA_S_OK;
  }

  uint32_t GetBlob(GUID const& key, uint8_t* destination, uint32_t capacity,
                   uint32_t* size) override {
    if (!destination || !size) return MEDIA_E_INVALID_ARGUMENT;
    auto it = blobs_.find(key);
    if (it == blobs_.end()) return MEDIA_E_NOT_FOUND;
    // Blobs have no terminator, so a capacity equal to the size is enough.
    if (capacity < it->second.size()) return MEDIA_E_BUFFER_TOO_SMALL;
    std::memcpy(destination, it->second.data(), it->second.size());
    *size = static_cast<uint32_t>(it->second.size());
    return MEDIA_S_OK;
  }

  uint32_t SetUint32(GUID const& key, uint32_t value) override { return Put(u32_, key, value); }
  uint32_t SetUint64(GUID const& key, uint64_t value) override { return Put(u64_, key, value); }
  uint32_t SetDouble(GUID const& key, double value) override { return Put(doubles_, key, value); }
  uint32_t SetGuid(GUID const& key, GUID const& value) override { return Put(guids_, key, value); }
  uint32_t SetPointer(GUID const& key, void* value) override { return Put(pointers_, key, value); }

  // Copies the text up to its first zero byte, so the caller's buffer may go away afterwards.
  uint32_t SetString(GUID const& key, const char* text) override {
    if (!text) return MEDIA_E_INVALID_ARGUMENT;
    strings_[key] = text;
    return MEDIA_S_OK;
  }

  uint32_t SetBaseObject(GUID const& key, IBaseObject* object) override {
    if (object) object->AddRef();  // before dropping the old one: it may be the same object
    // emplace changes nothing when the key exists, which leaves the old pointer at hand for the
    // swap.
    auto [it, inserted] = objects_.emplace(key, object);
    if (!inserted) {
      IBaseObject* old = it->second;
      it->second = object;
      // Released only once the map holds the new pointer, since this call may destroy the old
      // object. A null object is stored as an entry of its own and does not remove the key.
      if (old) old->Release();
    }
    return MEDIA_S_OK;
  }

  // Empty blobs are refused, not stored. For an existing key the old bytes are replaced as a
  // whole, including their length.
  uint32_t SetBlob(GUID const& key, const uint8_t* bytes, uint32_t length) override {
    if (!bytes || length == 0) return MEDIA_E_INVALID_ARGUMENT;
    blobs_[key].assign(bytes, bytes + length);
    return MEDIA_S_OK;
  }

  // Merges into the target: keys it holds that are absent here stay, and equal keys go through its
  // setters. Nothing is rolled back on failure, so the target may be left with part of the values.
  // An empty store yields MEDIA_S_OK.
  uint32_t CopyTo(IAttributes* target) override {
    if (!target) return MEDIA_E_INVALID_ARGUMENT;
    uint32_t r = MEDIA_S_OK;
    // Map by map in a fixed order; the first failing setter ends the copy.
    for (auto& [k, v] : u32_)
      if (!MediaSucceeded(r = target->SetUint32(k, v))) return r;
    for (auto& [k, v] : u64_)
      if (!MediaSucceeded(r = target->SetUint64(k, v))) return r;
    for (auto& [k, v] : doubles_)
      if (!MediaSucceeded(r = target->SetDouble(k, v))) return r;
    for (auto& [k, v] : guids_)
      if (!MediaSucceeded(r = target->SetGuid(k, v))) return r;
    for (auto& [k, v] : strings_)
      if (!MediaSucceeded(r = target->SetString(k, v.c_str()))) return r;
    // Passes the pointer without an extra AddRef here; taking a reference is up to the target's
    // setter, as SetBaseObject above does.
    for (auto& [k, v] : objects_)
      if (!MediaSucceeded(r = target->SetBaseObject(k, v))) return r;
    for (auto& [k, v] : blobs_)
      if (!MediaSucceeded(r = target->SetBlob(k, v.data(), static_cast<uint32_t>(v.size()))))
        return r;
    for (auto& [k, v] : pointers_)
      if (!MediaSucceeded(r = target->SetPointer(k, v))) return r;
    return r;
  }

 private:
  // Shared by the kinds that are read by plain assignment. It uses find because operator[] would
  // insert a default value for a missing key.
  template <class Map, class T>
  static uint32_t Get(const Map& map, GUID const& key, T* value) {
    if (!value) return MEDIA_E_INVALID_ARGUMENT;
    auto it = map.find(key);
    if (it == map.end()) return MEDIA_E_NOT_FOUND;
    *value = it->second;
    return MEDIA_S_OK;
  }
  // Inserts or overwrites without any cleanup of the old value, so it suits only kinds that own
  // nothing; counted objects need SetBaseObject.
  template <class Map, class T>
  static uint32_t Put(Map& map, GUID const& key, const T& value) {
    map[key] = value;
    return MEDIA_S_OK;
  }

  std::map<GUID, uint32_t> u32_;
  std::map<GUID, uint64_t> u64_;
  std::map<GUID, double> doubles_;
  std::map<GUID, GUID> guids_;
  std::map<GUID, std::string> strings_;
  std::map<GUID, IBaseObject*> objects_;  // each holds one reference
  std::map<GUID, std::vector<uint8_t>> blobs_;
  // Borrowed addresses, neither counted nor freed; whoever sets one must keep its target alive as
  // long as it can be read, also through stores filled by CopyTo.
  std::map<GUID, void*> pointers_;
};
