// The main of the desktop program's test programs: a QApplication (offscreen when built so, else
// on the display it is given), a private home for the whole run, screenshots of failing tests.
#include "tests/support/guiharness.h"
#include "tests/support/testenv.h"
#include "tests/support/tsansuppressions.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#if defined(KESTRIX_GUI_OFFSCREEN)
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing a test does may reach the real user's folders.
    KestrixTest::ScopedXdgHome home;
    KestrixTest::installScreenshotOnFailure();
    return RUN_ALL_TESTS();
}
