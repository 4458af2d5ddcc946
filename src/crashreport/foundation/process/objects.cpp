#include "crashreport/foundation/process/objects.h"

#include <cxxabi.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace txdv::vel {
namespace {

// Classes whose type_info objects show the runtime's three class-type-info vtables: no base,
// one public base at offset 0, and several bases.
struct NoBase {
    virtual ~NoBase() = default;
};
struct OneBase : NoBase {};
struct OtherBase {
    virtual ~OtherBase() = default;
};
struct TwoBases : NoBase, OtherBase {};

std::uintptr_t VptrOf(const std::type_info& ti) {
    std::uintptr_t v;
    std::memcpy(&v, &ti, sizeof v);
    return v;
}

struct TypeInfoVtables {
    std::uintptr_t Class, SingleInheritance, MultipleInheritance;
    bool Knows(std::uintptr_t v) const { return v == Class || v == SingleInheritance || v == MultipleInheritance; }
};

const TypeInfoVtables& KnownVtables() {
    static const TypeInfoVtables known{VptrOf(typeid(NoBase)), VptrOf(typeid(OneBase)), VptrOf(typeid(TwoBases))};
    return known;
}

constexpr std::size_t kMaxSegments = 8;
constexpr std::size_t kCachedModules = 4;
constexpr std::size_t kMaxName = 1024;
constexpr std::uintptr_t kMaxOffsetToTop = 1u << 20;
constexpr int kMaxAncestors = 256;

// The readable PT_LOAD segments of one module.
struct ModuleSegments {
    std::array<std::pair<std::uintptr_t, std::uintptr_t>, kMaxSegments> Segments{};
    std::size_t Count = 0;
    // Bytes readable from a up to the end of its segment; 0 when no segment holds a.
    std::size_t Remaining(std::uintptr_t a) const {
        for (std::size_t i = 0; i < Count; ++i)
            if (a >= Segments[i].first && a < Segments[i].second) return Segments[i].second - a;
        return 0;
    }
};

// The modules where the last classes were found (a class and its ancestors often live in the
// program and the C++ runtime), per thread, so no lock is needed.
struct ModuleCache {
    std::array<ModuleSegments, kCachedModules> Modules{};
    std::size_t Next = 0;
};
thread_local ModuleCache moduleCache;

std::size_t ReadableInModule(std::uintptr_t a) {
    for (const ModuleSegments& m : moduleCache.Modules)
        if (const std::size_t n = m.Remaining(a)) return n;
    ModuleSegments found;
    ForEachLoadedModule([&](const TLoadedModule& m) {
        if (!m.Holds(a)) return false;
        const auto* ph = static_cast<const ElfW(Phdr)*>(m.Phdrs);
        for (int i = 0; i < m.PhdrCount && found.Count < kMaxSegments; ++i) {
            if (ph[i].p_type != PT_LOAD || (ph[i].p_flags & PF_R) == 0) continue;
            const std::uintptr_t s = m.Bias + ph[i].p_vaddr;
            found.Segments[found.Count++] = {s, s + ph[i].p_memsz};
        }
        return true;
    });
    const std::size_t n = found.Remaining(a);
    if (n > 0) {
        moduleCache.Modules[moduleCache.Next] = found;
        moduleCache.Next = (moduleCache.Next + 1) % kCachedModules;
    }
    return n;
}

// Reads of memory a loaded module maps readable: direct, or through the snapshot when one is
// given. Sanitizers stay out: a candidate vtable may point next to another global.
class ObjectReader {
public:
    explicit ObjectReader(const TDATryRead* snapshot) : snapshot_(snapshot) {}

    bool Word(std::uintptr_t a, std::uintptr_t& v) const { return Read(a, &v, sizeof v); }

    bool Read(std::uintptr_t a, void* out, std::size_t n) const {
        if (ReadableInModule(a) < n) return false;
        if (snapshot_ != nullptr) return SafeRead(a, out, n, snapshot_);
        Copy(a, out, n);
        return true;
    }

    // The zero-terminated text at a, at most kMaxName characters, within its segment.
    bool Text(std::uintptr_t a, std::string& text) const {
        text.clear();
        const std::size_t readable = ReadableInModule(a);
        char chunk[64];
        while (text.size() <= kMaxName && text.size() < readable) {
            const std::size_t n = std::min(sizeof chunk, readable - text.size());
            if (!Read(a + text.size(), chunk, n)) return false;
            const char* end = static_cast<const char*>(std::memchr(chunk, 0, n));
            text.append(chunk, end != nullptr ? static_cast<std::size_t>(end - chunk) : n);
            if (end != nullptr) return text.size() <= kMaxName;
        }
        return false;
    }

private:
    __attribute__((no_sanitize("address", "undefined"))) static void Copy(std::uintptr_t a, void* out, std::size_t n) {
        const volatile auto* src = reinterpret_cast<const volatile std::uint8_t*>(a);
        auto* dst = static_cast<std::uint8_t*>(out);
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }

    const TDATryRead* snapshot_;
};

bool IsMangledNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$';
}

// A type_info of a class: its vtable is one of the runtime's class-type-info vtables and its
// name a mangled name (a leading '*' marks a type local to its unit; type_info::name skips it).
bool ReadClassTypeInfo(const ObjectReader& r, std::uintptr_t ti, std::uintptr_t& kind, std::string& name) {
    std::uintptr_t namePtr;
    if (ti % alignof(std::type_info) != 0 || !r.Word(ti, kind) || !KnownVtables().Knows(kind) ||
        !r.Word(ti + sizeof(void*), namePtr) || !r.Text(namePtr, name))
        return false;
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    if (name.empty()) return false;
    for (char c : name)
        if (!IsMangledNameChar(c)) return false;
    return true;
}

// A class whose name ends with the plain identifier find spells it out in its mangled name,
// unless the name is one the mangling abbreviates (St for std:: keeps the rest spelled out).
bool MayEndWith(const std::string& mangled, std::string_view find) {
    const auto identifierChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if (!std::all_of(find.begin(), find.end(), identifierChar)) return true;
    if (mangled.find(find) != std::string::npos) return true;
    static constexpr std::string_view abbreviated[] = {"allocator", "basic_string", "string",
                                                       "istream",   "ostream",      "iostream"};
    return std::find(std::begin(abbreviated), std::end(abbreviated), find) != std::end(abbreviated);
}

bool NameMatches(const std::string& mangled, std::string_view find) {
    if (find == kExceptionClass) return mangled == "St9exception";
    if (mangled == find) return true;
    // Demangling every ancestor costs more than the thread a QThread test is made for.
    if (!MayEndWith(mangled, find)) return false;
    const std::string plain = DemangledTypeName(mangled.c_str());
    if (plain == find) return true;
    return plain.size() > find.size() + 2 && plain.compare(plain.size() - find.size(), find.size(), find) == 0 &&
           plain.compare(plain.size() - find.size() - 2, 2, "::") == 0;
}

// Walks the class and its ancestors (single and multiple inheritance) for a matching name.
bool HasAncestor(const ObjectReader& r, std::uintptr_t ti, std::string_view find) {
    std::uintptr_t pending[kMaxAncestors];
    int count = 0, visited = 0;
    pending[count++] = ti;
    const TypeInfoVtables& known = KnownVtables();
    while (count > 0 && visited++ < kMaxAncestors) {
        const std::uintptr_t t = pending[--count];
        std::uintptr_t kind;
        std::string name;
        if (!ReadClassTypeInfo(r, t, kind, name)) return false;
        if (NameMatches(name, find)) return true;
        if (kind == known.SingleInheritance) {
            std::uintptr_t base;
            if (!r.Word(t + 2 * sizeof(void*), base)) return false;
            if (count < kMaxAncestors) pending[count++] = base;
        } else if (kind == known.MultipleInheritance) {
            std::uint32_t header[2];  // flags, base count
            if (!r.Read(t + 2 * sizeof(void*), header, sizeof header) || header[1] > kMaxAncestors) return false;
            for (std::uint32_t i = 0; i < header[1] && count < kMaxAncestors; ++i) {
                std::uintptr_t base;
                if (!r.Word(t + 3 * sizeof(void*) + i * 2 * sizeof(void*), base)) return false;
                pending[count++] = base;
            }
        }
    }
    return false;
}

bool ReadVtableHead(const ObjectReader& r, std::uintptr_t vptr, std::intptr_t& offsetToTop, std::uintptr_t& ti) {
    std::uintptr_t offset;
    if (vptr % sizeof(void*) != 0 || !r.Word(vptr - 2 * sizeof(void*), offset) || !r.Word(vptr - sizeof(void*), ti))
        return false;
    offsetToTop = static_cast<std::intptr_t>(offset);
    return true;
}

bool ReadFirstWord(std::uintptr_t a, std::uintptr_t& v, const TDATryRead* snapshot) {
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory keeps its contents for a while under ASan; its poisoning tells it apart.
    if (__asan_region_is_poisoned(reinterpret_cast<void*>(a), sizeof v) != nullptr) return false;
#endif
    return SafeRead(a, &v, sizeof v, snapshot);
}

// The complete object (top) and the type_info of a live object; false when it is none.
bool ValidateObject(const ObjectReader& r, const void* object, const TDATryRead* snapshot, std::uintptr_t& top,
                    std::uintptr_t& ti, std::string& mangled) {
    const auto a = reinterpret_cast<std::uintptr_t>(object);
    if (a == 0 || a % alignof(void*) != 0) return false;
    std::uintptr_t vptr;
    std::intptr_t offsetToTop;
    if (!ReadFirstWord(a, vptr, snapshot) || !ReadVtableHead(r, vptr, offsetToTop, ti)) return false;
    top = a;
    if (offsetToTop != 0) {
        // A base part of a larger object: the complete object must agree on the class.
        const std::uintptr_t magnitude = offsetToTop < 0 ? 0 - static_cast<std::uintptr_t>(offsetToTop)
                                                         : static_cast<std::uintptr_t>(offsetToTop);
        std::uintptr_t topVptr, topTi;
        std::intptr_t topOffset;
        top = a + static_cast<std::uintptr_t>(offsetToTop);
        if (magnitude > kMaxOffsetToTop || magnitude % alignof(void*) != 0 || !ReadFirstWord(top, topVptr, snapshot) ||
            !ReadVtableHead(r, topVptr, topOffset, topTi) || topOffset != 0 || topTi != ti)
            return false;
    }
    std::uintptr_t kind;
    return ReadClassTypeInfo(r, ti, kind, mangled);
}

} // namespace

std::string DemangledTypeName(const char* typeidName) {
    if (typeidName == nullptr) return {};
    if (*typeidName == '*') ++typeidName;
    int status = 0;
    char* plain = abi::__cxa_demangle(typeidName, nullptr, nullptr, &status);
    std::string name = status == 0 && plain != nullptr ? plain : typeidName;
    std::free(plain);
    return name;
}

bool CheckObjectEx(const void* object, std::string* className, const TDATryRead* snapshot,
                   std::string_view classToFind) {
    const ObjectReader r(snapshot);
    std::uintptr_t top, ti;
    std::string mangled;
    if (!ValidateObject(r, object, snapshot, top, ti, mangled)) return false;
    if (!classToFind.empty() && !HasAncestor(r, ti, classToFind)) return false;
    if (className != nullptr) *className = DemangledTypeName(mangled.c_str());
    return true;
}

const std::exception* AsStdException(const void* object) {
    const ObjectReader r(nullptr);
    std::uintptr_t top, ti;
    std::string mangled;
    if (!ValidateObject(r, object, nullptr, top, ti, mangled) || !HasAncestor(r, ti, kExceptionClass)) return nullptr;
    // The runtime's catch matching finds the std::exception part, wherever the class keeps it.
    void* p = reinterpret_cast<void*>(top);
    if (!typeid(std::exception).__do_catch(reinterpret_cast<const std::type_info*>(ti), &p, 1)) return nullptr;
    return static_cast<const std::exception*>(p);
}

bool IsLiveObject(const void* object, std::string* className) { return CheckObjectEx(object, className, nullptr, {}); }

bool IsObjectOfClass(const void* object, std::string_view classToFind) {
    return !classToFind.empty() && CheckObjectEx(object, nullptr, nullptr, classToFind);
}

} // namespace txdv::vel
