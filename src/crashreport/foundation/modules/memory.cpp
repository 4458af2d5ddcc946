/*
 * Reads this process's own memory without faulting, and answers questions about how that memory is
 * laid out. Bytes come through process_vm_readv, which returns a short count at an unmapped page,
 * or through /proc/self/mem for code mapped execute-only. Which of the two applies is decided from
 * /proc/self/maps, either parsed fresh, taken once as a snapshot of merged regions (TDATryRead),
 * or taken from a per-thread list that a TMappingsScope keeps open. On top of these reads sit the
 * module helpers: program headers, dynamic sections, string tables, and the code or unwind
 * (eh_frame_hdr) range that covers an address.
 */
#include "crashreport/foundation/modules/memory.h"

#include "crashreport/foundation/modules/elf_module.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace txdv::vel {
namespace {

using elfmod::ForEachModule;
using elfmod::kPage;
using elfmod::ProgramHeaders;
using elfmod::ReadValue;
// The Fetch cache holds this many pages, starting at the page of the requested address, so a read
// that crosses into the next page is still served by one refill.
constexpr std::size_t kCachePages = 2;

// One line of /proc/self/maps: the range [start, end) and its r, w and x permission letters.
struct MapsRegion {
    std::uintptr_t start, end;
    bool r, w, x;
};

// Readable maps are read through process_vm_readv, and executable but unreadable ones only through
// /proc/self/mem; a write-only or no-access mapping is never read.
std::uint8_t KindOfPerms(const MapsRegion& m) {
    if (m.r) return rkReadable;
    if (m.x) return rkExecOnly;
    return rkNone;
}

// Plain open and read without stdio buffering, appending to out until end of file; a read error
// fails the whole call, and the bytes appended so far stay in out.
bool ReadWholeFile(const char* path, std::string& out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Accepts lowercase hex digits only, as /proc/self/maps writes them, and leaves p on the first
// other character; with no digits the result is 0 and p does not move.
std::uintptr_t ParseHex(const char*& p, const char* end) {
    std::uintptr_t v = 0;
    while (p < end) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else break;
        v = v * 16 + static_cast<std::uintptr_t>(d);
        ++p;
    }
    return v;
}

// Appends one region per line of the form start-end, then a space and four permission characters;
// for example '7f00a000-7f00c000 r-xp' sets r and x. Lines that do not match, or whose end is not
// above start, are skipped. The kernel lists the lines in ascending address order, and the binary
// searches below rely on that order.
bool ReadMaps(std::vector<MapsRegion>& out) {
    std::string text;
    if (!ReadWholeFile("/proc/self/maps", text)) return false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lineEnd == nullptr) lineEnd = end;
        MapsRegion m{};
        m.start = ParseHex(p, lineEnd);
        if (p < lineEnd && *p == '-') ++p;
        m.end = ParseHex(p, lineEnd);
        // p + 4 < lineEnd makes sure the space and the three letters r, w and x exist before they
        // are read.
        if (p + 4 < lineEnd && *p == ' ') {
            m.r = p[1] == 'r';
            m.w = p[2] == 'w';
            m.x = p[3] == 'x';
            if (m.end > m.start) out.push_back(m);
        }
        p = lineEnd + 1;
    }
    return true;
}

// The id of this process, asked once per process: a read costs one system call instead of two.
// A forked child forgets the parent's.
// Registered at load time, so that reads from a signal handler never register it.
std::atomic<pid_t> ownPid{0};
[[maybe_unused]] const int forgetPidInChild =
    ::pthread_atfork(nullptr, nullptr, [] { ownPid.store(0, std::memory_order_relaxed); });

} // namespace

// Returns the cached id and calls getpid only when nothing is cached yet, or after fork cleared
// the cache; two threads racing here both store the same value.
pid_t OwnPid() {
    pid_t pid = ownPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        ownPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

namespace {

// process_vm_readv on the own process: a bad address gives a short count instead of a fault.
// Split at page boundaries so that a partial read stops exactly at the first bad page.
std::size_t VmRead(std::uintptr_t address, std::uint8_t* destination, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        iovec local[16];
        iovec remote[16];
        int n = 0;
        std::size_t batch = 0;
        std::uintptr_t a = address + done;
        // Builds up to 16 pieces, none of them crossing a page boundary. With 4096-byte pages,
        // address 0x1FF0 and count 0x30 give a piece of 0x10 bytes up to 0x2000 and a piece of
        // 0x20 bytes after it.
        while (n < 16 && done + batch < count) {
            const std::size_t inPage = static_cast<std::size_t>(kPage - (a % kPage));
            const std::size_t part = std::min(inPage, count - done - batch);
            local[n] = {destination + done + batch, part};
            remote[n] = {reinterpret_cast<void*>(a), part};
            batch += part;
            a += part;
            ++n;
        }
        const ssize_t got = ::process_vm_readv(OwnPid(), local, static_cast<unsigned long>(n), remote,
                                               static_cast<unsigned long>(n), 0);
        // The kernel stops at the first piece it cannot read, so a short count means the remaining
        // bytes start on a bad page. In the example above, with page 0x2000 unmapped, got is 0x10
        // and 0x10 is returned; zero or an error also ends the read.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < batch) break;
    }
    return done;
}

// Execute-only code cannot be read by process_vm_readv; /proc/self/mem reads it without
// changing the protection of code other threads may be running.
std::size_t MemFileRead(std::uintptr_t address, std::uint8_t* destination, std::size_t count) {
    // The descriptor is opened once per process, on first use, and never closed; if that open
    // fails, every later call returns 0 without trying again. The address itself serves as the
    // pread file offset.
    static const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop goes on until an error or an
        // unreadable address gives 0 or less.
        const ssize_t got = ::pread(fd, destination + done, count - done, static_cast<off_t>(address + done));
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Dispatches on a kind from KindOfPerms; rkNone reads nothing and returns 0.
std::size_t ReadKind(std::uint8_t kind, std::uintptr_t address, std::uint8_t* destination, std::size_t count) {
    if (kind == rkReadable) return VmRead(address, destination, count);
    if (kind == rkExecOnly) return MemFileRead(address, destination, count);
    return 0;
}

// The mappings of the scope open on this thread, if any.
thread_local const std::vector<TMapping>* scopeMappings = nullptr;

// Binary search in the open scope's list: the first mapping that ends above address is the only
// one that can hold it. This needs the list sorted by address, as ListMappings leaves it, and it
// fails on a thread with no open scope.
bool ListedMapping(std::uintptr_t address, TMapping& mapping) {
    if (scopeMappings == nullptr) return false;
    const auto it = std::upper_bound(scopeMappings->begin(), scopeMappings->end(), address,
                                     [](std::uintptr_t a, const TMapping& m) { return a < m.End; });
    if (it == scopeMappings->end() || address < it->Start) return false;
    mapping = *it;
    return true;
}

// Merged runs of one kind over the maps, without the unreadable ones.
std::vector<TDARegion> MergedRegions(const std::vector<MapsRegion>& maps) {
    std::vector<TDARegion> out;
    out.reserve(64);
    for (const MapsRegion& m : maps) {
        const std::uint8_t kind = KindOfPerms(m);
        if (kind == rkNone) continue;
        // Adjacent maps of the same kind are joined: [0x1000,0x2000) r-x and [0x2000,0x3000) rw-
        // are both rkReadable and become [0x1000,0x3000). A gap or a change of kind starts a new
        // region, and rkNone maps are dropped, so no region ever spans unreadable memory.
        if (!out.empty() && out.back().End == m.start && out.back().Kind == kind) out.back().End = m.end;
        else out.push_back({m.start, m.end, kind});
    }
    return out;
}

// Reads a DWARF exception-header encoded value; false for encodings we do not meet on x86-64.
bool ReadEncoded(std::uintptr_t& p, std::uint8_t encoding, std::uintptr_t dataBase, std::uintptr_t& value) {
    // 0xFF is DW_EH_PE_omit, which means no value is stored at all.
    if (encoding == 0xFF) return false;
    const std::uintptr_t field = p;
    std::uint64_t raw = 0;
    // The low four bits give the stored format: absptr and udata8 take 8 bytes, udata2 and udata4
    // are zero-extended, and sdata2, sdata4 and sdata8 are sign-extended; p moves past the field.
    switch (encoding & 0x0F) {
    case 0x00: { std::uint64_t v; if (!ReadValue(p, v)) return false; raw = v; p += 8; break; }
    case 0x02: { std::uint16_t v; if (!ReadValue(p, v)) return false; raw = v; p += 2; break; }
    case 0x03: { std::uint32_t v; if (!ReadValue(p, v)) return false; raw = v; p += 4; break; }
    case 0x04: { std::uint64_t v; if (!ReadValue(p, v)) return false; raw = v; p += 8; break; }
    case 0x0A: { std::int16_t v; if (!ReadValue(p, v)) return false; raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); p += 2; break; }
    case 0x0B: { std::int32_t v; if (!ReadValue(p, v)) return false; raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); p += 4; break; }
    case 0x0C: { std::int64_t v; if (!ReadValue(p, v)) return false; raw = static_cast<std::uint64_t>(v); p += 8; break; }
    default: return false;
    }
    // Bits 0x70 say what the value is relative to: nothing, the field's own address (pcrel) or
    // dataBase (datarel). For example, 0x1B (pcrel sdata4) at a field at 0x5000 holding -0x100
    // gives 0x4F00.
    switch (encoding & 0x70) {
    case 0x00: break;
    case 0x10: raw += field; break;
    case 0x30: raw += dataBase; break;
    default: return false;
    }
    value = static_cast<std::uintptr_t>(raw);
    return true;
}

// Unsigned LEB128 uses seven bits per byte, low groups first, and a clear top bit ends it. Bytes
// 0xE5 0x8E 0x26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. More than ten bytes, or an
// unreadable byte, fails; p ends after the last byte read.
bool ReadUleb(std::uintptr_t& p, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        std::uint8_t b;
        if (!ReadValue(p++, b)) return false;
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// The pointer encoding of the FDEs that belong to the CIE at cie ('R' of the augmentation).
bool CieFdeEncoding(std::uintptr_t cie, std::uint8_t& encoding) {
    std::uint32_t length;
    // A zero length marks a terminator and 0xFFFFFFFF announces 64-bit DWARF; neither one is
    // parsed.
    if (!ReadValue(cie, length) || length == 0 || length == 0xFFFFFFFF) return false;
    std::uintptr_t p = cie + 8;  // length, CIE id
    std::uint8_t version;
    if (!ReadValue(p++, version)) return false;
    char augmentation[16];
    std::size_t n = 0;
    for (;; ++n) {
        // Augmentation strings of 16 or more bytes, counting the zero, are refused.
        if (n == sizeof augmentation) return false;
        if (!ReadValue(p++, augmentation[n])) return false;
        if (augmentation[n] == 0) break;
    }
    std::uint64_t skip;
    // The data alignment is a signed LEB128, but skipping it as unsigned consumes the same number
    // of bytes.
    if (!ReadUleb(p, skip) || !ReadUleb(p, skip)) return false;  // code and data alignment
    // The return-address register is one byte in CIE version 1 and a ULEB128 in later versions.
    if (version == 1) ++p;
    else if (!ReadUleb(p, skip)) return false;
    encoding = 0;  // absolute pointers unless the augmentation says otherwise
    // Without a leading 'z' there is no augmentation data, so the FDE pointers stay absolute.
    if (augmentation[0] != 'z') return true;
    // Skips the augmentation data length, then walks the letters in order, because the 'R' byte
    // follows the data of every letter before it. 'L' carries one encoding byte and 'P' carries an
    // encoding byte plus a pointer in that encoding; any other letter is taken to carry no data.
    if (!ReadUleb(p, skip)) return false;
    for (std::size_t i = 1; i < n; ++i) {
        std::uint8_t e;
        switch (augmentation[i]) {
        case 'R':
            return ReadValue(p, encoding);
        case 'L':
            ++p;
            break;
        case 'P': {
            if (!ReadValue(p++, e)) return false;
            std::uintptr_t ignored;
            if (!ReadEncoded(p, e & 0x7F, 0, ignored)) return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

// One FDE: its pc_begin and pc_range.
bool FdeRange(std::uintptr_t fde, std::uintptr_t& start, std::uintptr_t& end) {
    std::uint32_t length;
    std::int32_t ciePointer;
    // The same terminator and 64-bit refusals apply as for the CIE; a zero CIE pointer would make
    // this record a CIE itself.
    if (!ReadValue(fde, length) || length == 0 || length == 0xFFFFFFFF) return false;
    if (!ReadValue(fde + 4, ciePointer) || ciePointer == 0) return false;
    std::uint8_t encoding;
    // The CIE pointer counts backwards from its own field at fde + 4: a value of 0x40, with the
    // FDE at 0x9000, names the CIE at 0x8FC4.
    if (!CieFdeEncoding(fde + 4 - static_cast<std::uintptr_t>(static_cast<std::intptr_t>(ciePointer)), encoding)) return false;
    std::uintptr_t p = fde + 8;
    std::uintptr_t begin, range;
    if (!ReadEncoded(p, encoding, 0, begin)) return false;
    // pc_range is a length, so only the format bits of the encoding apply and never the pcrel
    // base.
    if (!ReadEncoded(p, encoding & 0x0F, 0, range)) return false;
    start = begin;
    end = begin + range;
    return true;
}

// Looks address up in an .eh_frame_hdr at hdr. The header holds version byte 1, then the encodings
// of eh_frame_ptr, fde_count and the table; both leading values are datarel to hdr.
bool UnwindRangeIn(std::uintptr_t hdr, std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end) {
    std::uint8_t head[4];
    if (!SafeRead(hdr, head, 4, nullptr) || head[0] != 1) return false;
    std::uintptr_t p = hdr + 4;
    std::uintptr_t ignored, count;
    if (!ReadEncoded(p, head[1], hdr, ignored) || !ReadEncoded(p, head[2], hdr, count)) return false;
    if (head[3] != 0x3B || count == 0) return false;  // a sorted table of signed 4-byte offsets from hdr
    const std::uintptr_t table = p;
    std::size_t lo = 0, hi = count;
    // Binary search for the last entry whose initial location is not above address. With locations
    // hdr+0x100, +0x200, +0x300, +0x400 and address hdr+0x250, mid 2 sets hi to 2, mid 1 sets lo
    // to 1, and entry 1 is chosen. lo stays 0 when every entry lies above address, and the final
    // range check then rejects it.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        std::int32_t loc;
        if (!ReadValue(table + mid * 8, loc)) return false;
        if (hdr + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(loc)) <= address) lo = mid;
        else hi = mid;
    }
    std::int32_t entry[2];
    if (!SafeRead(table + lo * 8, entry, sizeof entry, nullptr)) return false;
    // The second word of the pair is the FDE's offset from hdr. The FDE's own range decides the
    // result, since the address may lie in a gap after the preceding function.
    if (!FdeRange(hdr + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(entry[1])), start, end)) return false;
    return address >= start && address < end;
}

// Dynamic-section pointers are relocated by the loader in most objects, not in the vDSO.
std::uintptr_t DynPointer(std::uintptr_t value, std::uintptr_t bias, std::uintptr_t handle) {
    // A value below the module's lowest mapped page is taken as an unrelocated offset. With bias
    // and handle 0x7FFF0000, 0x3A0 becomes 0x7FFF03A0, while 0x7FFF03A0 stays as it is.
    return value < handle ? value + bias : value;
}

} // namespace

TLoadedModule elfmod::LoadedModule(const dl_phdr_info& info) {
    TLoadedModule m;
    m.Bias = info.dlpi_addr;
    m.Name = info.dlpi_name != nullptr ? info.dlpi_name : "";
    m.Phdrs = info.dlpi_phdr;
    m.PhdrCount = info.dlpi_phnum;
    // The handle is where the ELF header is mapped: the lowest PT_LOAD page.
    std::uintptr_t lowest = UINTPTR_MAX;
    for (const ElfW(Phdr)& ph : ProgramHeaders(m))
        if (ph.p_type == PT_LOAD) lowest = std::min<std::uintptr_t>(lowest, m.Bias + (ph.p_vaddr & ~(kPage - 1)));
    // A module without any PT_LOAD header keeps Bias as its handle.
    m.Handle = lowest == UINTPTR_MAX ? m.Bias : lowest;
    return m;
}

std::string elfmod::ModuleFileName(const TLoadedModule& m) {
    // An empty module name is resolved through /proc/self/exe.
    if (m.Name[0] != 0) return m.Name;
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink writes no terminating zero, hence the explicit length. A result that fills the
    // whole buffer may have been cut short, so it gives an empty name.
    return n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string elfmod::ModuleFile(const TLoadedModule& m) {
    std::string name = ModuleFileName(m);
    // Only absolute paths count as files; any other name, or an empty one, gives an empty string.
    return name[0] == '/' ? name : std::string();
}

bool elfmod::ReadDynamicSection(const TLoadedModule& module, TDynamicSection& t) {
    t = {};
    std::uintptr_t dyn = 0;
    for (const ElfW(Phdr)& ph : ProgramHeaders(module))
        if (ph.p_type == PT_DYNAMIC) dyn = module.Bias + ph.p_vaddr;
    if (dyn == 0) return false;
    const std::uintptr_t bias = module.Bias, handle = module.Handle;
    // Read a run of entries at a time: one system call for most modules.
    ElfW(Dyn) run[32];
    // At most 4096 entries are read, which bounds the walk over a section that has no DT_NULL.
    for (std::size_t i = 0; i < 4096;) {
        // SafeFetch stops at the first unreadable page, and only whole entries are kept. The next
        // call resumes after them, so a section running into a bad page ends at its last whole
        // readable entry.
        const std::size_t got = SafeFetch(dyn + i * sizeof run[0], reinterpret_cast<std::uint8_t*>(run), sizeof run) / sizeof run[0];
        if (got == 0) break;
        for (std::size_t k = 0; k < got && i < 4096; ++k, ++i) {
            const ElfW(Dyn)& d = run[k];
            // Computed for every tag, but only the pointer tags use it; size and count tags keep
            // d_val unchanged.
            const std::uintptr_t p = DynPointer(d.d_un.d_ptr, bias, handle);
            switch (d.d_tag) {
            // Success needs both the symbol and the string tables; any other table that is absent
            // stays 0.
            case DT_NULL: return t.SymTab != 0 && t.StrTab != 0;
            case DT_JMPREL: t.JmpRel = p; break;
            case DT_PLTRELSZ: t.PltRelSize = d.d_un.d_val; break;
            case DT_RELA: t.Rela = p; break;
            case DT_RELASZ: t.RelaSize = d.d_un.d_val; break;
            case DT_RELACOUNT: t.RelaCount = d.d_un.d_val; break;
            case DT_SYMTAB: t.SymTab = p; break;
            case DT_STRTAB: t.StrTab = p; break;
            case DT_STRSZ: t.StrSize = d.d_un.d_val; break;
            case DT_VERSYM: t.VerSym = p; break;
            case DT_VERNEED: t.VerNeed = p; break;
            case DT_VERNEEDNUM: t.VerNeedCount = d.d_un.d_val; break;
            case DT_GNU_HASH: t.GnuHash = p; break;
            case DT_HASH: t.Hash = p; break;
            default: break;
            }
        }
    }
    return t.SymTab != 0 && t.StrTab != 0;
}

std::string elfmod::DynamicString(const TDynamicTables& t, std::uintptr_t offset) {
    std::string text;
    char chunk[128];
    // Reads at most 1024 characters, in chunks of up to 128, and never past StrSize, so a string
    // without its zero near the end of the table is cut there. A short read means an unreadable
    // page, and the text read so far is returned.
    while (offset < t.StrSize && text.size() < 1024) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uintptr_t>({sizeof chunk, t.StrSize - offset, 1024 - text.size()}));
        const std::size_t got = SafeFetch(t.StrTab + offset, reinterpret_cast<std::uint8_t*>(chunk), want);
        const void* end = std::memchr(chunk, 0, got);
        if (end != nullptr) return text.append(chunk, static_cast<const char*>(end) - chunk);
        text.append(chunk, got);
        if (got < want) break;
        offset += got;
    }
    return text;
}

// A read of count bytes is allowed only when every byte lies in the single merged region holding
// address, which may span several same-kind mappings. With region [0x1000,0x3000), address 0x2FF8
// and count 16 give rkNone, since only 8 bytes remain.
std::uint8_t TDATryRead::KindOf(std::uintptr_t address, std::size_t count) const {
    const TDARegion* r = RegionOf(address);
    if (r == nullptr) return rkNone;
    if (count > r->End - address) return rkNone;
    return r->Kind;
}

// Regions are sorted and disjoint: upper_bound finds the first region starting above address, and
// the region before it is the only candidate.
const TDARegion* TDATryRead::RegionOf(std::uintptr_t address) const {
    auto it = std::upper_bound(Regions.begin(), Regions.end(), address,
                               [](std::uintptr_t a, const TDARegion& r) { return a < r.Start; });
    if (it == Regions.begin()) return nullptr;
    --it;
    return address < it->End ? &*it : nullptr;
}

std::size_t TDATryRead::Fetch(std::uintptr_t address, std::uint8_t* destination, std::size_t max) const {
    // The cached bytes serve the call only when all of max fits in them. Otherwise the cache is
    // refilled from the page of address, even if part of the request was already cached.
    if (!(address >= cacheBase_ && address - cacheBase_ < cacheValid_ && max <= cacheValid_ - (address - cacheBase_))) {
        if (!cache_) cache_ = std::make_unique<std::uint8_t[]>(kPage * kCachePages);
        cacheBase_ = address & ~(kPage - 1);
        cacheValid_ = 0;
        for (std::size_t i = 0; i < kCachePages; ++i) {
            const std::uintptr_t page = cacheBase_ + i * kPage;
            // Stops at the top of the address space instead of wrapping around to page 0.
            if (page < cacheBase_) break;
            // Each page is read by its kind in these regions, and an rkNone page reads 0 bytes. A
            // short page ends the fill, so cacheValid_ counts only contiguous good bytes.
            const std::size_t got = ReadKind(KindOf(page, kPage), page, cache_.get() + i * kPage, kPage);
            cacheValid_ += got;
            if (got < kPage) break;
        }
    }
    if (address < cacheBase_ || address - cacheBase_ >= cacheValid_) return 0;
    // Fewer than max bytes come back when the cache ends first, and a request is never served
    // beyond two pages. With address 0x1FF8, max 16 and page 0x2000 unreadable, cacheValid_ is
    // 0x1000 and 8 bytes are returned.
    const std::size_t n = std::min(max, cacheValid_ - (address - cacheBase_));
    std::memcpy(destination, cache_.get() + (address - cacheBase_), n);
    return n;
}

// Returns null when /proc/self/maps cannot be read. The regions are a copy of the layout at this
// moment, so later mmap or munmap calls do not show in them.
TSnapshot SnapshotAddressSpace() {
    std::vector<MapsRegion> maps;
    if (!ReadMaps(maps)) return nullptr;
    auto snapshot = std::make_unique<TDATryRead>();
    snapshot->Regions = MergedRegions(maps);
    return snapshot;
}

void EndSafeReads(TSnapshot& snapshot) { snapshot.reset(); }

bool SafeRead(std::uintptr_t address, void* destination, std::size_t count, const TDATryRead* snapshot) {
    if (count == 0) return true;
    // A range that wraps past the top of the address space fails.
    if (address + count < address) return false;
    auto* out = static_cast<std::uint8_t*>(destination);
    if (snapshot != nullptr) {
        // With a snapshot no maps are read: the range must lie in one region and is read by that
        // region's kind, and any short read fails.
        const std::uint8_t kind = snapshot->KindOf(address, count);
        return kind != rkNone && ReadKind(kind, address, out, count) == count;
    }
    // Without a snapshot, process_vm_readv is tried first, and the maps are read only when it
    // falls short. A range lying wholly in execute-only code is then read through /proc/self/mem.
    // On false, destination may still hold bytes from the first attempt.
    if (VmRead(address, out, count) == count) return true;
    std::vector<MapsRegion> maps;
    if (!ReadMaps(maps)) return false;
    TDATryRead fresh;
    fresh.Regions = MergedRegions(maps);
    return fresh.KindOf(address, count) == rkExecOnly && MemFileRead(address, out, count) == count;
}

// Gives what process_vm_readv returns, up to the first unreadable page, without looking at the
// maps; execute-only code gives 0 here.
std::size_t SafeFetch(std::uintptr_t address, std::uint8_t* destination, std::size_t max) {
    return VmRead(address, destination, max);
}

// True only for readable memory, not execute-only code, and only when all count bytes lie in one
// merged readable run.
bool IsReadableMem(std::uintptr_t address, std::size_t count) {
    std::vector<MapsRegion> maps;
    if (!ReadMaps(maps)) return false;
    TDATryRead fresh;
    fresh.Regions = MergedRegions(maps);
    return fresh.KindOf(address, count) == rkReadable;
}

// With a snapshot, any readable or execute-only region counts. Without one, any mapping with at
// least one of r, w or x counts, so a write-only mapping counts only here, and a no-access mapping
// counts in neither case.
bool IsCommittedMem(std::uintptr_t address, const TDATryRead* snapshot) {
    if (snapshot != nullptr) return snapshot->RegionOf(address) != nullptr;
    std::vector<MapsRegion> maps;
    if (!ReadMaps(maps)) return false;
    for (const MapsRegion& m : maps)
        if (address >= m.start && address < m.end) return m.r || m.w || m.x;
    return false;
}

// An executable PT_LOAD segment of a loaded module comes first and gives that segment's full
// p_memsz extent. Failing that, the result is the merged region holding address, from the given
// snapshot or a fresh one, which may be any readable run and not only code.
bool FindCodeRange(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end, const TDATryRead* snapshot) {
    bool found = false;
    ForEachModule([&](const TLoadedModule& m) {
        for (const ElfW(Phdr)& ph : ProgramHeaders(m)) {
            if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
            const std::uintptr_t s = m.Bias + ph.p_vaddr;
            if (address >= s && address - s < ph.p_memsz) {
                start = s;
                end = s + ph.p_memsz;
                found = true;
                return true;
            }
        }
        return false;
    });
    if (found) return true;
    TSnapshot fresh;
    if (snapshot == nullptr) {
        fresh = SnapshotAddressSpace();
        snapshot = fresh.get();
        if (snapshot == nullptr) return false;
    }
    const TDARegion* r = snapshot->RegionOf(address);
    if (r == nullptr) return false;
    start = r->Start;
    end = r->End;
    return true;
}

bool FindUnwindRange(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end) {
    bool found = false;
    // Runs on the module that holds address. found comes from the eh_frame_hdr lookup of that
    // module's PT_GNU_EH_FRAME, and is false when the module has none or no FDE covers the
    // address.
    elfmod::WithModuleHolding(address, [&](const TLoadedModule& m) {
        for (const ElfW(Phdr)& ph : ProgramHeaders(m))
            if (ph.p_type == PT_GNU_EH_FRAME) found = UnwindRangeIn(m.Bias + ph.p_vaddr, address, start, end);
    });
    return found;
}

// module receives the module's lowest mapped page, as LoadedModule sets it. module and fileName
// are written only when the callback runs; the result is whatever WithModuleHolding returns.
bool FindModuleOfAddr(std::uintptr_t address, std::uintptr_t& module, std::string& fileName) {
    return elfmod::WithModuleHolding(address, [&](const TLoadedModule& m) {
        module = m.Handle;
        fileName = elfmod::ModuleFileName(m);
    });
}

// Unlike MergedRegions, every line is kept, in ascending order and with its own permissions,
// no-access mappings included.
bool ListMappings(std::vector<TMapping>& mappings) {
    std::vector<MapsRegion> maps;
    mappings.clear();
    if (!ReadMaps(maps)) return false;
    mappings.reserve(maps.size());
    for (const MapsRegion& m : maps) mappings.push_back({m.start, m.end, m.r, m.w, m.x});
    return true;
}

// Only the outermost scope on a thread publishes its list; a nested scope, or one whose listing
// fails, stays closed and leaves the thread's lookups as they were. The list lives in this object,
// so ListedMapping may use it only while the object exists.
TMappingsScope::TMappingsScope() {
    if (scopeMappings != nullptr || !ListMappings(mappings_)) return;
    scopeMappings = &mappings_;
    open_ = true;
}

// A closed scope must leave the pointer alone, since it belongs to the outer scope.
TMappingsScope::~TMappingsScope() {
    if (open_) scopeMappings = nullptr;
}

// Walks from mapping to mapping: each step must find a listed readable mapping at the end of the
// previous one. A gap between mappings fails, and so does a thread with no open scope. Example:
// [0x1000,0x2000) r and [0x2000,0x3000) r together cover address 0x1FF0 with count 0x20.
bool ListedReadable(std::uintptr_t address, std::size_t count) {
    if (count == 0 || address + count < address) return false;
    const std::uintptr_t end = address + count;
    for (TMapping m; address < end; address = m.End)
        if (!ListedMapping(address, m) || !m.Read) return false;
    return true;
}

// The open scope's list is used when it holds the address; otherwise, and also when no scope is
// open, the maps are read afresh.
bool FindMapping(std::uintptr_t address, TMapping& mapping) {
    if (ListedMapping(address, mapping)) return true;
    std::vector<MapsRegion> maps;
    if (!ReadMaps(maps)) return false;
    for (const MapsRegion& m : maps) {
        if (address >= m.start && address < m.end) {
            mapping = {m.start, m.end, m.r, m.w, m.x};
            return true;
        }
    }
    return false;
}

// Walks the maps upwards from the stack pointer and returns the first readable and writable
// mapping, passing over no-access mappings such as guard pages. A stack pointer in the gap below a
// downward-growing stack, or in a thread's guard page, thus finds the stack above it.
bool FindStackMapping(std::uintptr_t stackPointer, TMapping& mapping) {
    // The kernel's gap below a growing stack is 256 pages; a thread's guard is a page or a few.
    constexpr std::uintptr_t kGuardReach = (std::uintptr_t{256} + 16) * 4096;
    std::vector<MapsRegion> maps;
    if (stackPointer == 0 || !ReadMaps(maps)) return false;
    for (const MapsRegion& m : maps) {
        if (m.end <= stackPointer) continue;
        // kGuardReach is 272 pages of 4096 bytes, 1114112 bytes in all; a mapping that starts
        // further above the stack pointer ends the search.
        if (m.start > stackPointer && m.start - stackPointer > kGuardReach) return false;
        if (m.r && m.w) {
            mapping = {m.start, m.end, m.r, m.w, m.x};
            return true;
        }
        // A readable or executable mapping in between means the pointer lies in no stack.
        if (m.r || m.x) return false;
        // A guard page: the stack lies above it.
    }
    return false;
}

// Only PT_LOAD segments count, so a gap between segments is not held; p_memsz includes the
// zero-filled tail. The subtraction avoids overflow at the top of the address space.
bool TLoadedModule::Holds(std::uintptr_t address) const {
    for (const ElfW(Phdr)& ph : ProgramHeaders(*this)) {
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t s = Bias + ph.p_vaddr;
        if (address >= s && address - s < ph.p_memsz) return true;
    }
    return false;
}

// Passes the callback's result to ForEachModule unchanged; FindCodeRange's callback returns true
// once it has found its segment.
void ForEachLoadedModule(const std::function<bool(const TLoadedModule&)>& fn) {
    ForEachModule([&fn](const TLoadedModule& m) { return fn(m); });
}

// tables is filled even when the read fails, with whatever the dynamic section gave, so callers
// must check the result.
bool ReadDynamicTables(const TLoadedModule& module, TDynamicTables& tables) {
    elfmod::TDynamicSection section;
    const bool read = elfmod::ReadDynamicSection(module, section);
    tables = section;
    return read;
}

// Returns the symbol name of the first relocation, in the module holding cell, whose slot is cell
// and which names a symbol. The name is empty when no module holds cell or no relocation matches.
std::string ImportNameOfCell(std::uintptr_t cell) {
    std::string name;
    elfmod::WithModuleHolding(cell, [&](const TLoadedModule& module) {
        TDynamicTables t;
        if (!ReadDynamicTables(module, t)) return;
        elfmod::ForEachRelocation(t, [&](const ElfW(Rela)& r, std::uintptr_t, std::size_t) {
            if (module.Bias + r.r_offset != cell || ELF64_R_SYM(r.r_info) == 0) return false;
            ElfW(Sym) sym;
            if (ReadValue(t.SymTab + ELF64_R_SYM(r.r_info) * sizeof sym, sym)) name = elfmod::DynamicString(t, sym.st_name);
            // Returns true once the slot matches, even when the symbol could not be read, which
            // leaves the name empty.
            return true;
        });
    });
    return name;
}

} // namespace txdv::vel
