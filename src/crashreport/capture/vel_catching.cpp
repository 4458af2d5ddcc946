/*
 * Holds one process-wide catching configuration and the entry points for reporting and handling
 * exceptions. As written here, each of these entry points does nothing or returns a fixed empty,
 * false or zero result. The only one that builds anything is CreateExceptionObject, which wraps a
 * new exception object made from the settings and exception in its parameters.
 */
#include "crashreport/capture/vel_catching.h"

namespace txdv::vel {

// A single instance, made on the first call and shared by every caller.
TCatchingConfig& CatchingConfig() {
    static TCatchingConfig config;
    return config;
}

void ReportException(std::uint8_t, void*, std::uintptr_t, WideString*, std::uint32_t, void*, std::uint8_t,
                     const TCpuContext*, std::uintptr_t, std::uintptr_t, bool) {}
TSignalReportResult ReportSignalException(const TExceptRecord&, const TCpuContext&, std::uint8_t, int) {
    return TSignalReportResult::NoHandler;
}
void WriteMinimalReport(int, const TExceptRecord&, const TCpuContext&) {}
bool StartHandlerThread() { return false; }
void StopHandlerThread() {}
std::uint32_t HandlerThreadId() { return 0; }
void ProcessException(const TExceptRequestRec&) {}
TIntf<TIVEException> CreateExceptionObject(const TCreateParams& params) {
    // The new object is owned through TIntf and built from the settings and exception carried in
    // params.
    return TIntf<TIVEException>(new TIVEException(params.Settings, params.Exception));
}
void RememberRaisedException(void*, std::uintptr_t, const TExceptRecord*, const TCpuContext*) {}
TDAInnerException ThreadInnerExceptions() { return nullptr; }
void SetRememberSkip(bool) {}
void RunAutoActions(IVEException*, bool) {}
void AutoSaveReport(IVEException*) {}
void ReserveEmergencyMemory() {}
void ReleaseEmergencyMemory() {}
bool EmergencyMemoryReserved() { return false; }
bool ExceptionReported(const void*) { return false; }

} // namespace txdv::vel
