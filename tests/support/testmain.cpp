#include "tests/support/testenv.h"
#include "tests/support/tsansuppressions.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing a test does may reach the real user's folders.
    KestrixTest::ScopedXdgHome home;
    return RUN_ALL_TESTS();
}
