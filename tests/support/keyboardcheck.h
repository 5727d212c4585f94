// Test support for the desktop program's windows: whether a window can be worked from the
// keyboard and reads at the current scale (the test programs run once at 100% and once with
// QT_SCALE_FACTOR=2).
#pragma once

#include <gtest/gtest.h>

class QWidget;

namespace KestrixTest {

// Fails with one line per problem:
// - every enabled, visible control is in the window's tab chain (a toolbar button instead needs
//   a shortcut or a menu item that does the same), and the chain follows the layout: top to
//   bottom, left to right within a row;
// - every menu of the menu bar and every item of a menu has its own mnemonic;
// - a dialog has a default button (Enter) and Escape rejects it;
// - no label or button cuts its text off.
[[nodiscard]] ::testing::AssertionResult checkKeyboardAndScaling(QWidget& window);

} // namespace KestrixTest
