#pragma once
// The operating-system description, drive and short-path texts, tick differences, the routines of
// Windows 9x systems (which give 0 here) and the hook that gives system exceptions an exception
// object. Nothing here raises.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

// The description of the running system, filled once by GetOsText.
struct TOS {
    std::uint32_t MajorVersion = 0;  // the kernel release's numbers: "6.1.0-18-amd64" gives 6, 1, 0
    std::uint32_t MinorVersion = 0;
    std::uint32_t BuildNumber = 0;
    WideString ServicePackText;      // always empty here
    std::uint8_t IsWin9x = 0;
    std::uint8_t IsWinNT = 0;        // set: the system counts as the NT family everywhere
    std::uint8_t Win9xKind = 0;
    std::uint8_t WinNTKind = 0;
    std::uint8_t OsKind = 0;         // 0: none of the names of OsKindName
    std::uint8_t IsX64 = 0;          // the machine is x86_64
    std::uint32_t ServicePack = 0;
    WideString Description;          // the text of GetOsText
    WideString BuildText;            // the whole kernel release ("6.1.0-18-amd64")
};

// Fills os from the process-wide cache, building it on first use (or while its text is empty)
// from uname() and /etc/os-release (else /usr/lib/os-release).
void GetOsText(TOS& os);

// The pure steps of the description, so that each can be checked on its own.
// The name of an OsKind: 0 "None", 1 "Windows 95" ... 22 "Windows NT New"; "None" past the table.
AnsiString OsKindName(unsigned kind);
// The kind of a Windows 9x version (major, minor, build).
unsigned Win9xKind(std::uint32_t major, std::uint32_t minor, std::uint32_t build);
// The kind of an NT version; product type 1 is a workstation.
unsigned NtKind(std::uint32_t major, std::uint32_t minor, std::uint32_t productType);
// The service-pack number of a service-pack text without one in the record: the decimal value of
// the text from its 14th character on when it is longer than 13 characters, else 0.
std::uint32_t ServicePackOfText(const WideString& text);
// What the description says beyond the name.
struct TOsTextFlags {
    bool IsWinNT = true;
    bool R2 = false, TabletPc = false, Starter = false, MediaCenter = false;
    bool IsX64 = false;
};
// The description: the name, on the NT family " R2", " Tablet PC", " Starter", " Media Center"
// (this one only for kinds below 12), " x64", and a blank and the service-pack text when there is
// one.
WideString ComposeOsText(const WideString& name, unsigned kind, const TOsTextFlags& flags,
                         const WideString& servicePackText);
// The system's name from the text of an os-release file: PRETTY_NAME, else NAME and VERSION;
// quotes and backslash escapes of the shell-like syntax removed. Empty when it names nothing.
AnsiString OsReleaseName(std::string_view osRelease);
// The first three numbers of a kernel release ("6.1.0-18-amd64" -> 6, 1, 0); missing ones are 0.
void KernelReleaseNumbers(std::string_view release, std::uint32_t& major, std::uint32_t& minor, std::uint32_t& build);
// The description built from what uname() and the os-release file say (GetOsText's cache).
TOS BuildOs(std::string_view sysname, std::string_view release, std::string_view machine, std::string_view osRelease);

// 'a.b.c.d': the high and low 16 bits of the most significant version dword ms, then of the least
// significant one ls, in decimal.
AnsiString VersionNumbersTextA(std::uint32_t ls, std::uint32_t ms);
WideString VersionNumbersTextW(std::uint32_t ls, std::uint32_t ms);

// The drive part of a path: its first three characters when the second is ':' ("C:\"); for a path
// starting with two separators, the text up to and including the separator after the share name
// (all of it when there is none, empty when no separator follows the server name); "/" for a path
// starting with one "/"; otherwise, and for texts under 2 characters, empty. "\" and "/" both
// separate.
AnsiString PathDriveA(const AnsiString& path);

// The path with each component as the file system has it: a trailing separator is dropped; each
// component after the drive part without '*' or '?' is looked up in the folder the path names up
// to it, exactly, else ignoring case, and replaced by the name found (Linux has no 8.3 names); a
// component not found, or with wildcards, stays. The ANSI form takes Windows-1252 text.
AnsiString ShortPathA(const AnsiString& path);
WideString ShortPathW(const WideString& path);

// The tick counter: milliseconds of CLOCK_MONOTONIC, wrapping at 32 bits.
std::uint32_t TickCount();
// Milliseconds from start to now: now - start, or, when the counter has wrapped (now < start),
// now + (0xFFFFFFFF - start), one less than the modular difference.
std::uint32_t TicksBetween(std::uint32_t start, std::uint32_t now);
// Milliseconds since the TickCount value start.
std::uint32_t TicksSince(std::uint32_t start);

// Routines of Windows 9x systems. This system is no Windows 9x: they give 0 (false).
std::uint32_t QueryFreeSystemResources(std::uint32_t kind);
std::uint32_t GetWin9xIdXorValue();
bool IsWin95IdLayout();

// The exception record a system exception (a signal) arrives with; made by the catching code.
struct TExceptRecord;
// The routine that makes the exception object for a system exception.
using TExceptObjectProc = std::unique_ptr<VelException> (*)(const TExceptRecord* record);
// The routine the catching code calls for that; nullptr until InstallExceptObjectHook.
extern std::atomic<TExceptObjectProc> ExceptObjProc;

// When the exception-class hook (vel_strings.h) is empty: sets it to make VelException objects and
// installs MakeUnknownExceptObject in ExceptObjProc. Otherwise changes nothing.
void InstallExceptObjectHook();
// NewVelException("Unknown exception. If you want to know more, you have to add SysUtils to your
// project.").
std::unique_ptr<VelException> MakeUnknownExceptObject(const TExceptRecord* record);

} // namespace txdv::vel
