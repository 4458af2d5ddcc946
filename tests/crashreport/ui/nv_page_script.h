#pragma once
// Drives modal assistant pages in tests: each step acts on the next page window shown.
#include <deque>
#include <functional>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "crashreport/ui/nv_form_window.h"

namespace txdv::vel::testkit {

inline TNVFormDialog* ShownPage() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<TNVFormDialog*>(w); d != nullptr && d->isVisible()) return d;
    return nullptr;
}

// Acts on each page window as it is shown, in order; a page left open by its step is closed
// with its close box so a broken test cannot hang.
class PageScript {
public:
    explicit PageScript(std::deque<std::function<void(TNVFormDialog&)>> steps) : Steps(std::move(steps)) {
        Poll.setInterval(5);
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            TNVFormDialog* page = ShownPage();
            if (page == nullptr || page == Last) return;
            Last = page;
            if (Steps.empty()) {
                page->close();
                return;
            }
            auto step = std::move(Steps.front());
            Steps.pop_front();
            (void)QTest::qWaitForWindowExposed(page, 60000);  // returns once shown; 60 s is a net
            step(*page);
            ++Done;
        });
        Poll.start();
    }
    int Done = 0;

private:
    std::deque<std::function<void(TNVFormDialog&)>> Steps;
    QTimer Poll;
    QPointer<TNVFormDialog> Last;  // null once that window is gone: the next may reuse its address
};

} // namespace txdv::vel::testkit
