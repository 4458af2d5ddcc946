// The main of the window tests: a QApplication on the offscreen platform (unless the caller
// chose one), the Fusion style for stable pixels, then the GoogleTest run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

// Under the AddressSanitizer build: fontconfig keeps its caches until the process ends and
// frees nothing at exit; those blocks are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    return RUN_ALL_TESTS();
}
