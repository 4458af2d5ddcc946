#pragma once
// The application object of a program that carries the crash reporter: an exception that an
// event handler lets out of QApplication::notify is reported (the receiver as related object,
// the user may continue) and the event counts as not handled, where Qt alone would end the
// program. While the crash reporter's hooks are not installed it is a plain QApplication.
#include <QApplication>

class QEvent;
class QObject;

namespace txdv::vel {

class TVelApplication : public QApplication {
    Q_OBJECT
public:
    TVelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports the exception being handled now as one an event handler let out; the receiver is
// the related object. A window holding the mouse or the keyboard lets it go first. Call it
// inside a catch clause. True when the report was made.
bool ReportNotifyException(QObject* receiver);

} // namespace txdv::vel
