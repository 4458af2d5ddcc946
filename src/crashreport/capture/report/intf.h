#pragma once
// Reference-counted interfaces of the crash reporter. An object starts with a count of 0; every
// TIntf holding it counts one, and the last release deletes it. Interfaces derive virtually from
// IInterface (and interfaces that others extend, virtually from those), so an object that answers
// several interfaces has one count and one set of settings operations.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace txdv::vel {

struct TGuid {
    std::uint32_t D1;
    std::uint16_t D2;
    std::uint16_t D3;
    std::uint8_t D4[8];

    friend constexpr bool operator==(const TGuid& a, const TGuid& b) {
        if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
        for (int i = 0; i < 8; ++i) {
            if (a.D4[i] != b.D4[i]) return false;
        }
        return true;
    }
};

class IInterface {
public:
    static constexpr TGuid IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // On success *out holds the interface asked for, counted once.
    virtual bool QueryInterface(const TGuid& iid, void** out) = 0;
    virtual int AddRef() = 0;
    virtual int Release() = 0;

protected:
    virtual ~IInterface() = default;
};

// A counted reference to an interface (or to an object answering interfaces).
template <class T>
class TIntf {
public:
    TIntf() = default;
    TIntf(std::nullptr_t) {}
    explicit TIntf(T* p) : p_(p) {
        if (p_ != nullptr) p_->AddRef();
    }
    TIntf(const TIntf& other) : TIntf(other.p_) {}
    TIntf(TIntf&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    TIntf(const TIntf<U>& other) : TIntf(static_cast<T*>(other.get())) {}
    ~TIntf() { reset(); }

    TIntf& operator=(TIntf other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // The object's interface U, or null when it has none.
    template <class U>
    TIntf<U> As() const {
        TIntf<U> result;
        void* out = nullptr;
        if (p_ != nullptr && p_->QueryInterface(U::IID, &out)) result.Adopt(static_cast<U*>(out));
        return result;
    }
    // Takes over a reference that is already counted.
    void Adopt(T* p) {
        reset();
        p_ = p;
    }

private:
    T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const TIntf<T>& a, const TIntf<U>& b) {
    return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}

// The count shared by every interface an object answers.
template <class... Interfaces>
class TInterfacedObject : public Interfaces... {
public:
    int AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int Release() override {
        const int left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    int RefCount() const { return refCount_.load(std::memory_order_relaxed); }

protected:
    TInterfacedObject() = default;
    ~TInterfacedObject() override = default;

    // Answers iid with the interface I when their identities match.
    template <class I, class Self>
    static bool Answer(Self* self, const TGuid& iid, void** out) {
        if (!(iid == I::IID)) return false;
        I* p = static_cast<I*>(self);
        p->AddRef();
        *out = p;
        return true;
    }

private:
    std::atomic<int> refCount_{0};
};

// A new object held by its first reference.
template <class T, class... Args>
TIntf<T> MakeIntf(Args&&... args) {
    return TIntf<T>(new T(std::forward<Args>(args)...));
}

} // namespace txdv::vel
