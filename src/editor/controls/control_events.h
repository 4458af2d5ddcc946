#pragma once
// The event types of the custom controls, and the guard every control calls them through.
// A handler that raises must not unwind through Qt's event dispatch: the error is handed to
// the reporter (the windows show it in a message box), and the control goes on.
#include <functional>
#include <string>

class QChar;
class QKeyEvent;
class QMouseEvent;
class QObject;

namespace txdv::editor {

using TNotifyEvent = std::function<void(QObject* sender)>;
using TMouseEvent = std::function<void(QObject* sender, QMouseEvent* event)>;
using TKeyEvent = std::function<void(QObject* sender, QKeyEvent* event)>;
// The handler may change the character; QChar(0) swallows the key.
using TKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

// Where the errors raised by event handlers go. Without a reporter they are written to stderr.
void SetHandlerErrorReporter(std::function<void(const std::string& message)> reporter);

// Runs handler and hands anything it raises to the reporter. Returns false when it raised.
bool InvokeHandler(const std::function<void()>& handler) noexcept;

} // namespace txdv::editor
