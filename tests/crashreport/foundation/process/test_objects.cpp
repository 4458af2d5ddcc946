// The C++ object check: class names against typeid, ancestry, std::exception, and pointers
// that are no objects (null, misaligned, random, freed, into a vtable) answered without a fault.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <typeinfo>

#include "crashreport/foundation/process/objects.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {
namespace {

// The simplest polymorphic class: its first word is the vtable pointer that VptrOf reads.
struct Plain {
    virtual ~Plain() = default;
    int x = 1;
};
struct Derived : Plain {
    int y = 2;
};
struct Second {
    virtual ~Second() = default;
    long z = 3;
};
// Second sits after Derived inside Multi, so a Second* points past the object's start and must
// still name the whole Multi.
struct Multi : Derived, Second {};
struct VBase {
    virtual ~VBase() = default;
};
// With a virtual base, the VBase part lies at an offset that is stored in the vtable, not fixed in
// the layout.
struct VirtualDerived : virtual VBase {
    int w = 4;
};
template <class T>
struct Box {
    virtual ~Box() = default;
    T value{};
};
// Lets the ancestry cases find a library exception class by its short name, its full name and its
// "Exception" ending.
struct MyError : VelException {
    MyError() : VelException("mine") {}
};
// std::exception sits behind another base here.
struct MixedError : Second, std::runtime_error {
    MixedError() : std::runtime_error("mixed") {}
};
// It has no vtable, so its first word holds the plain number 0x1234 and not a vtable address.
struct NotPolymorphic {
    long a = 0x1234;
};

// __cxa_demangle returns null when it fails, and the mangled name is used then; std::free of null
// does nothing, so the free needs no check.
std::string TypeidName(const std::type_info& ti) {
    int status = 0;
    char* plain = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
    std::string name = plain != nullptr ? plain : ti.name();
    std::free(plain);
    return name;
}

// memcpy reads the first word without alignment or aliasing trouble; in a polymorphic object that
// word is the vtable pointer.
std::uintptr_t VptrOf(const void* object) {
    std::uintptr_t v;
    std::memcpy(&v, object, sizeof v);
    return v;
}

TEST(VelObjects, ClassNamesAreTheTypeidNames) {
    Plain plain;
    Derived derived;
    Multi multi;
    VirtualDerived virtualDerived;
    Box<std::string> box;
    MyError mine;
    MixedError mixed;
    std::runtime_error runtime("x");
    // A local class's typeid name carries its enclosing function, so the expected text comes from
    // typeid rather than being written out.
    struct Local : Plain {} local;
    const struct {
        const void* object;
        std::string expected;
    } cases[] = {
        {&plain, TypeidName(typeid(plain))},
        {&derived, TypeidName(typeid(derived))},
        {static_cast<Second*>(&multi), TypeidName(typeid(multi))},  // a base part names the whole object
        {static_cast<VBase*>(&virtualDerived), TypeidName(typeid(virtualDerived))},
        {&box, TypeidName(typeid(box))},
        {&mine, TypeidName(typeid(mine))},
        {&mixed, TypeidName(typeid(mixed))},
        {static_cast<std::exception*>(&mixed), TypeidName(typeid(mixed))},
        {&runtime, "std::runtime_error"},
        {&local, TypeidName(typeid(local))},
    };
    // The snapshot is taken after every case object exists, so each one lies in memory it records.
    TSnapshot snapshot = SnapshotAddressSpace();
    for (const auto& c : cases) {
        std::string name, careful;
        // The plain check and the snapshot-based check must agree on both the verdict and the
        // name.
        EXPECT_TRUE(IsLiveObject(c.object, &name)) << c.expected;
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(CheckObjectEx(c.object, &careful, snapshot.get(), {})) << c.expected;
        EXPECT_EQ(careful, c.expected);
    }
}

TEST(VelObjects, AncestryAndException) {
    Plain plain;
    Derived derived;
    Multi multi;
    VirtualDerived virtualDerived;
    MyError mine;
    MixedError mixed;
    std::runtime_error runtime("x");
    const struct {
        const void* object;
        std::string find;
        bool expected;
    } cases[] = {
        {&derived, "Plain", true},
        {&derived, TypeidName(typeid(Plain)), true},
        {&derived, typeid(Plain).name(), true},
        {&derived, "lain", false},  // a name ends at a scope
        {&plain, "Derived", false},
        {static_cast<Second*>(&multi), "Plain", true},
        {static_cast<Second*>(&multi), "Second", true},
        {&multi, "Multi", true},
        {&virtualDerived, "VBase", true},
        {&mine, "Exception", true},
        {&mine, "VelException", true},
        {&mine, "txdv::vel::VelException", true},
        {&mixed, "Exception", true},
        {&mixed, "std::runtime_error", true},
        {&runtime, "Exception", true},
        {&plain, "Exception", false},
        {&derived, "", false},
        // Names the mangling abbreviates (So, Si) and spells out (St8ios_base).
        {&std::cout, "ostream", true},
        {&std::cin, "istream", true},
        {&std::cout, "ios_base", true},
        {&std::cout, "iostream", false},
    };
    // Each case passes or fails on its own, and the message names the class and the text that was
    // searched for.
    for (const auto& c : cases)
        EXPECT_EQ(IsObjectOfClass(c.object, c.find), c.expected) << TypeidName(typeid(c.object)) << " " << c.find;

    // The std::exception part, wherever the class keeps it.
    ASSERT_NE(AsStdException(&mixed), nullptr);
    // The std::runtime_error part lies behind Second, so the returned pointer has to be moved to
    // that base, not taken as the object's start.
    EXPECT_STREQ(AsStdException(&mixed)->what(), "mixed");
    EXPECT_STREQ(AsStdException(static_cast<Second*>(&mixed))->what(), "mixed");
    EXPECT_STREQ(AsStdException(&mine)->what(), "mine");
    EXPECT_EQ(AsStdException(&derived), nullptr);
}

TEST(VelObjects, PointersThatAreNoObjects) {
    Derived derived;
    NotPolymorphic notPolymorphic;
    const char* text = "not an object at all";
    const auto vptr = VptrOf(&derived);
    // Words that point into a real vtable other than at its start (Derived's holds its offset,
    // its type_info and two destructors around the start), and random words, in readable memory.
    std::mt19937_64 rng(7);
    // Each word is stored in the vector, so &words[i] is readable memory that holds an address
    // near Derived's vtable. The -16, -8 and +8 offsets hit the parts around the start; +1 and +3
    // are misaligned.
    std::vector<std::uintptr_t> words = {vptr - 16, vptr - 8, vptr + 8, vptr + 1, vptr + 3};
    while (words.size() < 4096) words.push_back(rng());
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_FALSE(IsLiveObject(&words[i])) << i << " " << std::hex << words[i];

    // The address is kept as an integer after reset, so it names memory that held a Derived and is
    // now freed.
    auto freed = std::make_unique<Derived>();
    const auto dangling = reinterpret_cast<std::uintptr_t>(freed.get());
    freed.reset();
    const void* cases[] = {
        nullptr,
        reinterpret_cast<const char*>(&derived) + 1,
        reinterpret_cast<const char*>(&derived) + 4,
        &notPolymorphic,
        text,
        reinterpret_cast<const void*>(&TypeidName),
        reinterpret_cast<const void*>(vptr),
        reinterpret_cast<const void*>(vptr - 16),
        reinterpret_cast<const void*>(dangling),
    };
    for (const void* p : cases) {
        EXPECT_FALSE(IsLiveObject(p)) << p;
        EXPECT_FALSE(IsObjectOfClass(p, "Exception")) << p;
        EXPECT_EQ(AsStdException(p), nullptr);
    }
    TSnapshot snapshot = SnapshotAddressSpace();
    for (int i = 0; i < 4096; ++i) {
        // Clearing the low three bits gives 8-aligned addresses, so they pass any alignment test
        // and reach the deeper checks.
        const std::uintptr_t a = rng() & ~std::uintptr_t{7};
        EXPECT_FALSE(CheckObjectEx(reinterpret_cast<const void*>(a), nullptr, snapshot.get(), {})) << std::hex << a;
        // The mask also clears every bit from 47 up, so the addresses stay 8-aligned and fall in
        // the lower half of the x86-64 address space, where user memory lies.
        EXPECT_FALSE(IsLiveObject(reinterpret_cast<const void*>(a & 0x00007FFFFFFFFFF8))) << std::hex << a;
    }
}

} // namespace
} // namespace txdv::vel
