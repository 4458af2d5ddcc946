#pragma once
// Start-up and shutdown of the crash reporter. The program calls InitializeCrashReporter first in
// main() and FinalizeCrashReporter last (after the windows are gone). Start-up reads the settings
// of the module holding the crash reporter and does only what they allow: without settings it
// makes nothing; with settings whose "Enabled" is off it makes the shared thread-name map (with
// "main thread" in it) and nothing else, so the program runs exactly as it would without us; only
// with "Enabled" on does it patch, hook and start its threads.
#include <cstdint>
#include <string>

namespace txdv::vel {

// The pieces start-up switches on with "Enabled", in their order, and shutdown switches off.
// Each entry may be empty (the piece is skipped). The program's defaults come from
// DefaultReporterPieces(); tests put recording fakes in.
struct TReporterPieces {
    void (*InstallPatches)() = nullptr;       // runtime patches and signal handlers
    void (*RestorePatches)() = nullptr;
    bool (*StartHandlerThread)() = nullptr;
    void (*StopHandlerThread)() = nullptr;
    void (*RegisterSyncMessage)() = nullptr;  // the synchronised-handler message
    void (*UnregisterSyncMessage)() = nullptr;
    void (*InstallThreadHooks)() = nullptr;
    void (*RemoveThreadHooks)() = nullptr;
    bool (*StartFreezeWatch)(std::int64_t timeoutSeconds) = nullptr;
    void (*StopFreezeWatch)() = nullptr;
    void (*ReserveEmergencyMemory)() = nullptr;
    void (*ReleaseEmergencyMemory)() = nullptr;
    void (*ReleaseHolding)() = nullptr;  // sets and closes the thread holding's events
};
TReporterPieces DefaultReporterPieces();
// The pieces in use; change them only while the reporter is not started.
TReporterPieces& ReporterPieces();

enum class TReporterState : std::uint8_t {
    NotStarted,
    Idle,     // settings valid, "Enabled" off: the thread-name map only
    Active,   // patched, handler thread running
    Stopped,
};
TReporterState ReporterState();

// The exit code of a start-up that cannot go on (the shared thread-name map cannot be had).
inline constexpr int StartupErrorExitCode = 70;

// The crash reporter's unit initialisation; only the first call does anything: the exception
// object hook, the restart hand-over (waits for the instance that restarted this one), the
// temporary folder emptied, then StartCrashReporter.
void InitializeCrashReporter();
// The unit finalisation; only the first call after an initialisation does anything.
void FinalizeCrashReporter();

// Starts the crash reporter as far as the settings allow (see above). Ends the process with
// StartupErrorExitCode, after a line on stderr, when the thread-name map cannot be had.
void StartCrashReporter();
// Undoes what StartCrashReporter made; nothing when it made nothing.
void StopCrashReporter();

// Whether this process was started by the crash reporter's restart (set by the initialisation).
bool ReporterRestarted();

// Leak hiding: the block stays allocated on purpose. Under the leak checker (the sanitizer
// build) it is taken out of its report and the result is true; false without a leak checker.
bool HideFromLeakCheck(const void* block);
bool HideObjectFromLeakCheck(const void* object);

// The version text of a module for the text variables: the one its settings find through
// "VersionVar", else its file version.
std::u16string SettingsModuleVersion(std::uintptr_t module);

} // namespace txdv::vel
