#pragma once
// The exception object as the assistant's pages see it: the report's sender and its screenshot.
// The exception object implements it; tests and the settings' plain assistants give their own or
// none.
#include <memory>

#include "crashreport/delivery/pictures/nv_bitmap.h"
#include "crashreport/foundation/text/strings.h"

namespace txdv::vel {

class IAssistantException {
public:
    virtual ~IAssistantException() = default;
    // The report's sender ("MailFrom").
    virtual WideString MailFrom() const = 0;
    virtual void SetMailFrom(const WideString& sender) = 0;
    // The screenshot, taken when first asked for; nil when there is none.
    virtual NVBitmapPtr ScreenShot() = 0;
    virtual void SetScreenShot(NVBitmapPtr bitmap) = 0;
    // Whether the screenshot goes with the report.
    virtual bool AppendScreenShot() const = 0;
    virtual void SetAppendScreenShot(bool append) = 0;
};
using NVExceptionPtr = std::shared_ptr<IAssistantException>;

} // namespace txdv::vel
