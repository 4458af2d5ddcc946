#include "crashreport/foundation/debuginfo/debug_elf.h"

#include <dwarf.h>
#include <elf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "crashreport/foundation/codecs/zip.h"
#include "crashreport/foundation/debuginfo/debug_map_text.h"
#include "crashreport/foundation/text/texts.h"

namespace txdv::vel {

namespace {

// One reader at a time: the counterpart of the original's cross-process lock around its
// debug-information library.
std::mutex& LibdwLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

struct ExecRange {
    GElf_Addr Start = 0, End = 0;  // file virtual addresses of the executable PT_LOAD segments
    bool Holds(GElf_Addr a) const { return a >= Start && a < End; }
};

ExecRange ExecutableRange(Elf* elf) {
    ExecRange r;
    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) return r;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0)
            continue;
        if (r.End == 0) r.Start = ph.p_vaddr;
        r.Start = std::min(r.Start, ph.p_vaddr);
        r.End = std::max(r.End, ph.p_vaddr + ph.p_memsz);
    }
    return r;
}

bool HasSection(Elf* elf, Elf64_Word type) {
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        if (gelf_getshdr(scn, &sh) != nullptr && sh.sh_type == type) return true;
    }
    return false;
}

Elf_Scn* SectionNamed(Elf* elf, const char* name, GElf_Shdr& sh) {
    std::size_t strndx = 0;
    if (elf_getshdrstrndx(elf, &strndx) != 0) return nullptr;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        if (gelf_getshdr(scn, &sh) == nullptr) continue;
        const char* n = elf_strptr(elf, strndx, sh.sh_name);
        if (n != nullptr && std::strcmp(n, name) == 0) return scn;
    }
    return nullptr;
}

// Reads one value of the unwind header's encodings (absolute, pc-relative or data-relative,
// 2/4/8 bytes signed or unsigned); false for anything else or a value past the end.
bool ReadEncoded(const std::uint8_t* base, std::size_t size, std::size_t& p, std::uint8_t enc, GElf_Addr sectionAddr,
                 GElf_Addr& value) {
    if (enc == 0xFF) return false;
    std::size_t width = 0;
    switch (enc & 0x0F) {
    case 0x02: case 0x0A: width = 2; break;
    case 0x03: case 0x0B: width = 4; break;
    case 0x00: case 0x04: case 0x0C: width = 8; break;
    default: return false;
    }
    if (p > size || size - p < width) return false;
    std::uint64_t raw = 0;
    std::memcpy(&raw, base + p, width);
    if ((enc & 0x08) != 0 && width < 8 && (raw >> (8 * width - 1)) != 0) raw |= ~std::uint64_t{0} << (8 * width);
    const GElf_Addr field = sectionAddr + p;
    p += width;
    switch (enc & 0x70) {
    case 0x00: value = raw; return true;
    case 0x10: value = field + raw; return true;
    case 0x30: value = sectionAddr + raw; return true;
    default: return false;
    }
}

// The function starts of the unwind table's search index.
std::vector<GElf_Addr> UnwindStarts(Elf* elf) {
    std::vector<GElf_Addr> starts;
    GElf_Shdr sh;
    Elf_Scn* scn = SectionNamed(elf, ".eh_frame_hdr", sh);
    Elf_Data* data = scn != nullptr ? elf_getdata(scn, nullptr) : nullptr;
    if (data == nullptr || data->d_buf == nullptr || data->d_size < 4) return starts;
    const auto* b = static_cast<const std::uint8_t*>(data->d_buf);
    const std::size_t size = data->d_size;
    if (b[0] != 1) return starts;
    std::size_t p = 4;
    GElf_Addr ehFrame, count;
    if (!ReadEncoded(b, size, p, b[1], sh.sh_addr, ehFrame) || !ReadEncoded(b, size, p, b[2], sh.sh_addr, count))
        return starts;
    for (GElf_Addr i = 0; i < count; ++i) {
        GElf_Addr start, fde;
        if (!ReadEncoded(b, size, p, b[3], sh.sh_addr, start) || !ReadEncoded(b, size, p, b[3], sh.sh_addr, fde)) break;
        starts.push_back(start);
    }
    return starts;
}

struct Row {
    GElf_Addr Address;
    int Line;
    bool End;  // end of a sequence: no line from here on
};

WideString UnitOfDie(Dwarf_Die* cu) {
    const char* name = dwarf_diename(cu);
    return name != nullptr ? PathFileNameW(Utf8ToWide(name)) : WideString();
}

void ReadDwarf(TMapFile& mf, Dwfl_Module* mod, const ExecRange& exec, GElf_Addr bias) {
    std::vector<Row> rows;
    Dwarf_Addr dwbias = 0;
    for (Dwarf_Die* cu = dwfl_module_nextcu(mod, nullptr, &dwbias); cu != nullptr;
         cu = dwfl_module_nextcu(mod, cu, &dwbias)) {
        const WideString unit = UnitOfDie(cu);
        Dwarf_Addr base, start, end;
        for (ptrdiff_t off = 0; (off = dwarf_ranges(cu, off, &base, &start, &end)) > 0;) {
            if (end > start && exec.Holds(start + dwbias))
                mf.AddSegment(mcCode, false, false, false, unit, end - start, start + dwbias + bias);
        }
        Dwarf_Lines* lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(cu, &lines, &count) != 0) continue;
        for (std::size_t i = 0; i < count; ++i) {
            Dwarf_Line* l = dwarf_onesrcline(lines, i);
            Dwarf_Addr a;
            int no = 0;
            bool endSeq = false;
            if (l == nullptr || dwarf_lineaddr(l, &a) != 0 || dwarf_lineno(l, &no) != 0) continue;
            dwarf_lineendsequence(l, &endSeq);
            // Code dropped at link time keeps its sequences at address 0: outside the code.
            if (!exec.Holds(a + dwbias) && !(endSeq && a + dwbias == exec.End)) continue;
            rows.push_back({a + dwbias, endSeq ? 0 : no, endSeq});
        }
    }
    mf.SortSegments();
    // One row per address: a sequence's end gives way to a sequence starting there.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.Address != b.Address) return a.Address < b.Address;
        return a.End && !b.End;
    });
    mf.Lines.reserve(mf.Lines.size() + rows.size() / 2);
    bool ended = false;  // a sequence ended at this row's address: the row starts another, maybe of another unit
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ended = ended || rows[i].End;
        if (i + 1 < rows.size() && rows[i + 1].Address == rows[i].Address) continue;
        const bool starts = ended && !rows[i].End;
        ended = false;
        if (!starts && !mf.Lines.empty() && mf.Lines.back().Line == rows[i].Line) continue;  // same line goes on
        mf.AddLine(rows[i].Line, rows[i].Address + bias, false);
    }
}

void ReadSymbols(TMapFile& mf, Dwfl_Module* mod, Elf* elf, const ExecRange& exec, GElf_Addr bias) {
    const int count = dwfl_module_getsymtab(mod);
    std::unordered_set<GElf_Addr> known;
    for (int i = 1; i < count; ++i) {
        GElf_Sym sym;
        GElf_Addr addr = 0;
        GElf_Word shndx = 0;
        const char* name = dwfl_module_getsym_info(mod, i, &sym, &addr, &shndx, nullptr, nullptr);
        if (name == nullptr || name[0] == '\0' || shndx == SHN_UNDEF || shndx == SHN_ABS || addr == 0) continue;
        const int type = GELF_ST_TYPE(sym.st_info);
        std::uint8_t cls;
        if ((type == STT_FUNC || type == STT_GNU_IFUNC) && exec.Holds(addr))
            cls = mcCode;
        else if (type == STT_OBJECT && addr + bias >= mf.BaseOfData && addr + bias < mf.TopOfData)
            cls = mcData;
        else
            continue;
        known.insert(addr);
        const GElf_Addr absolute = addr + bias;
        mf.AddPublic(cls, Utf8ToWide(DemangledName(name)), false,
                     absolute - (cls == mcCode ? mf.BaseOfCode : mf.BaseOfData));
    }
    // Without the full symbol table, the unwind table still knows where the other functions start.
    if (HasSection(elf, SHT_SYMTAB)) return;
    for (GElf_Addr start : UnwindStarts(elf)) {
        if (!exec.Holds(start) || !known.insert(start).second) continue;
        const AnsiString hex = Int64ToHexPadA(static_cast<std::int64_t>(start), 8, '0').substr(1);
        mf.AddPublic(mcCode, u"sub_" + Utf8ToWide(hex), false, start + bias - mf.BaseOfCode);
    }
}

// The CRC-32 of a whole file, as a debug link records it; false when it cannot be read.
bool FileCrc32(int fd, std::uint32_t& crc) {
    std::vector<char> buffer(1u << 16);
    std::uint32_t c = 0xFFFFFFFF;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) return false;
        if (n == 0) break;
        c = Crc32Update(c, buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    crc = ~c;
    return true;
}

// A module's separate debug file, looked for on this machine only: by build id under
// /usr/lib/debug/.build-id, then by its debug link (CRC checked) beside the module, in the
// .debug folder there and under /usr/lib/debug. libdw's standard search ends by asking a
// debuginfod server: that loads libcurl and OpenSSL into the process on the thread that reads the
// module (a report's own thread, which leaves OpenSSL's thread state behind when it ends) and may
// download for minutes while a crash waits for its report.
int FindLocalDebugInfo(Dwfl_Module* mod, void** userdata, const char* modname, GElf_Addr base, const char* fileName,
                       const char* debugLink, GElf_Word debugLinkCrc, char** foundName) {
    const int byId =
        dwfl_build_id_find_debuginfo(mod, userdata, modname, base, fileName, debugLink, debugLinkCrc, foundName);
    // Without a CRC the link is a dwz file's, which the build id search has looked for already.
    if (byId >= 0 || debugLink == nullptr || debugLink[0] == '\0' || debugLinkCrc == 0 || fileName == nullptr)
        return byId;
    const std::string file = fileName;
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, slash);
    std::vector<std::string> candidates;
    if (debugLink[0] == '/') {
        candidates.emplace_back(debugLink);
    } else {
        candidates.push_back(folder + "/" + debugLink);
        candidates.push_back(folder + "/.debug/" + debugLink);
        if (folder.front() == '/') candidates.push_back("/usr/lib/debug" + folder + "/" + debugLink);
    }
    for (const std::string& path : candidates) {
        if (path == file) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::uint32_t crc = 0;
        if (FileCrc32(fd, crc) && crc == debugLinkCrc) {
            *foundName = ::strdup(path.c_str());
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace

bool ElfFileRanges(const std::string& path, TMapFile& mf) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    Elf64_Ehdr eh;
    bool ok = ::pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
              eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_phentsize == sizeof(Elf64_Phdr) && eh.e_phnum <= 4096;
    if (ok) {
        std::vector<Elf64_Phdr> ph(eh.e_phnum);
        const auto bytes = static_cast<ssize_t>(ph.size() * sizeof(Elf64_Phdr));
        ok = ::pread(fd, ph.data(), static_cast<std::size_t>(bytes), static_cast<off_t>(eh.e_phoff)) == bytes;
        std::uintptr_t codeBase = 0, codeTop = 0, dataBase = 0, dataTop = 0;
        for (const Elf64_Phdr& p : ph) {
            if (!ok || p.p_type != PT_LOAD) continue;
            const std::uintptr_t start = mf.ModuleHandle + p.p_vaddr, end = start + p.p_memsz;
            if ((p.p_flags & PF_X) != 0) {
                if (codeTop == 0) codeBase = start;
                codeBase = std::min(codeBase, start);
                codeTop = std::max(codeTop, end);
            }
            if ((p.p_flags & PF_W) != 0) {
                dataBase = dataTop == 0 ? start : std::min(dataBase, start);
                dataTop = std::max(dataTop, end);
            }
        }
        if (ok) {
            mf.BaseOfCode = codeBase;
            mf.TopOfCode = codeTop;
            mf.BaseOfData = dataTop != 0 ? dataBase : codeTop;
            mf.TopOfData = dataTop != 0 ? dataTop : codeTop;
        }
    }
    ::close(fd);
    return ok;
}

bool ReadElfDebugInfo(TMapFile& mf, const std::string& path) {
    if (path.empty()) return false;
    std::lock_guard<std::mutex> hold(LibdwLock());
    static const Dwfl_Callbacks callbacks = {
        dwfl_build_id_find_elf, FindLocalDebugInfo, dwfl_offline_section_address, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl == nullptr) return false;
    bool ok = false;
    try {
        dwfl_report_begin(dwfl);
        Dwfl_Module* mod = dwfl_report_elf(dwfl, "module", path.c_str(), -1, 0, false);
        dwfl_report_end(dwfl, nullptr, nullptr);
        GElf_Addr elfBias = 0;
        Elf* elf = mod != nullptr ? dwfl_module_getelf(mod, &elfBias) : nullptr;
        if (elf != nullptr) {
            const ExecRange exec = ExecutableRange(elf);
            if (exec.End > exec.Start) {
                if (mf.BaseOfCode == 0) {
                    mf.BaseOfCode = exec.Start;
                    mf.TopOfCode = exec.End;
                }
                // Where the module lies in memory relative to the file's own addresses.
                const GElf_Addr bias = mf.BaseOfCode - exec.Start;
                const std::size_t publicsBefore = mf.Publics.size(), linesBefore = mf.Lines.size();
                ReadDwarf(mf, mod, exec, bias);
                ReadSymbols(mf, mod, elf, exec, bias);
                GElf_Ehdr eh;
                if (gelf_getehdr(elf, &eh) != nullptr && eh.e_entry != 0) mf.EntryPoint = eh.e_entry + bias;
                ok = mf.Publics.size() > publicsBefore || mf.Lines.size() > linesBefore;
            }
        }
    } catch (...) {
        ok = false;
    }
    dwfl_end(dwfl);
    return ok;
}

} // namespace txdv::vel
