// The bound controls on a display: one of each, worked from the keyboard at the display's scale,
// and a screenshot.
#include "tests/support/boundwindow.h"
#include "tests/support/guiharness.h"
#include "tests/support/keyboardcheck.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(BoundControlsOnDisplayTest, EveryControlWorksFromTheKeyboardAndIsPictured) {
    auto model = std::make_shared<OVModel>();
    model->setValue(SettingsKeys::AutoFilterUnits, 2);
    model->setValue(SettingsKeys::AutoFilterPeriod, "15");
    model->setValue(SettingsKeys::AppVersion, "2.0.0");
    KestrixTest::BoundControlsWindow bound(model);
    bound.window.show();
    bound.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bound.window));
    EXPECT_EQ(bound.popup->currentText(), QStringLiteral("Hours"));
    EXPECT_EQ(bound.period->text(), QStringLiteral("15"));
    // The stepper steps the field from the keyboard: Tab to its Up button, Space.
    bound.period->setFocus();
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(bound.period->text(), QStringLiteral("16"));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(bound.window));
    EXPECT_FALSE(KestrixTest::saveScreenshot(bound.window, QStringLiteral("bound-controls-display"))
                     .isEmpty());
}

} // namespace
