// The engine's owning smart pointer over reference-counted interfaces.
#pragma once

#include <cstddef>

template <class T>
class CComPtrBase {
 public:
  CComPtrBase() = default;
  explicit CComPtrBase(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CComPtrBase(const CComPtrBase& other) : CComPtrBase(other.p_) {}
  ~CComPtrBase() {
    if (p_) p_->Release();
  }
  CComPtrBase& operator=(const CComPtrBase& other) {
    Assign(other.p_);
    return *this;
  }

  // Takes over one reference the caller holds, releasing the previous pointer.
  void Attach(T* p) {
    T* old = p_;
    p_ = p;
    if (old) old->Release();
  }
  // Gives up the reference without releasing it.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Release() { Attach(nullptr); }

  T* get() const { return p_; }
  operator T*() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  // For out-parameters of factories: the pointer must be empty.
  T** operator&() { return &p_; }
  explicit operator bool() const { return p_ != nullptr; }

 protected:
  // AddRef the new pointer before releasing the old one; the same pointer changes nothing.
  void Assign(T* p) {
    if (p == p_) return;
    if (p) p->AddRef();
    T* old = p_;
    p_ = p;
    if (old) old->Release();
  }

  T* p_ = nullptr;
};

template <class T>
class CComPtr : public CComPtrBase<T> {
 public:
  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* p) : CComPtrBase<T>(p) {}
  CComPtr(const CComPtr& other) : CComPtrBase<T>(other) {}
  CComPtr& operator=(T* p) {
    this->Assign(p);
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) {
    this->Assign(other.p_);
    return *this;
  }
};
