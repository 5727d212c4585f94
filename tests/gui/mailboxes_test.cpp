// The main window's drawer and message list on a display: the View menu's keys, the counts, the
// keyboard and scaling check and a screenshot of the Spam view.
#include "desktop/mailboxdrawer.h"
#include "desktop/mailboxlist.h"
#include "desktop/maillist.h"
#include "desktop/mainwindow.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/seededmail.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

namespace {

using KestrixTest::addMessage;
using KestrixTest::waitFor;

// Adds nothing to DesktopTest; the test uses its startApp and myApp.
class MailboxesOnDisplayTest : public KestrixTest::DesktopTest {};

TEST_F(MailboxesOnDisplayTest, TheSpamViewWithCountsFromTheKeyboard) {
    startApp();
    // Five messages are seeded, and the Spam view is expected to list four of them, so the
    // friend's message is the one left out.
    for (int n = 0; n < 3; ++n)
        addMessage({9, 1, "Spammer <spam@example.net>", "Cheap offer " + std::to_string(n),
                    "me@example.org", "100"});
    addMessage({8, 1, "Another <more@example.net>", "Probably spam", "me@example.org", "85"});
    addMessage({3, 1, "Friend <friend@example.org>", "Lunch?", "me@example.org", "0"});
    MainWindow& main = myApp->mainWindow();
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    MailboxDrawer& drawer = main.drawer();
    // Turns on the counts in the mailbox labels, so the Spam row's text later carries its count.
    drawer.findChild<QCheckBox*>(QStringLiteral("showMailboxCounts"))->click();

    QTest::keyClick(&main, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(drawer.mailboxes().selectedRow(), nullptr);
    EXPECT_EQ(drawer.mailboxes().selectedRow()->TypeCode(), 11);
    // The list fills and the counts arrive after the view is chosen, so the label is read only
    // once counting stops.
    ASSERT_TRUE(waitFor([&] { return main.mailList().rows().rowCount() == 4; }, 10000));
    ASSERT_TRUE(waitFor([&] { return !drawer.mailboxes().counting(); }, 10000));
    EXPECT_EQ(drawer.mailboxes().currentItem()->text(0), "Spam (4)");

    // Ctrl+B closes and opens the drawer; Ctrl+F puts the focus into its search field.
    QTest::keyClick(&main, Qt::Key_B, Qt::ControlModifier);
    // Ctrl+F brings the hidden drawer back as well as focusing its search field.
    EXPECT_TRUE(drawer.isHidden());
    QTest::keyClick(&main, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(
        waitFor([&] { return QApplication::focusWidget() == &drawer.searchField(); }, 5000));
    EXPECT_FALSE(drawer.isHidden());
    // Focus goes back to the message list before the keyboard and scaling check.
    main.mailList().setFocus();

    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(main));
    // The screenshot's name carries the scale in percent: QT_SCALE_FACTOR=1.5 gives
    // "main-window-spam-150", and it is 100 when the variable is unset.
    const QString scale =
        qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
            ? QString::number(qRound(qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() * 100))
            : QStringLiteral("100");
    EXPECT_FALSE(
        KestrixTest::saveScreenshot(main, QStringLiteral("main-window-spam-") + scale).isEmpty());
}

} // namespace
