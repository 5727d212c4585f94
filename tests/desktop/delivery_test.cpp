// The delivery options window over the real delivery table, read back from the file from
// outside: a change of the selected type reaches its row at once, the schedule follows the trash
// box, and neither the delete key nor a heading changes the list.
#include "desktop/boundcontrols.h"
#include "desktop/deliverywindow.h"
#include "desktop/querylistbox.h"
#include "desktop/recordrect.h"
#include "model/clientagentmodels.h"
#include "model/messagetypes.h"
#include "startup/programdata.h"
#include "tests/desktop/bounddata.h"
#include "tests/support/guiharness.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/testenv.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test starts from fresh data, opens ProgramData, and reads the settings database through its
// own OutsideReader. Checks therefore see what reached the file rather than what the window's
// models hold.
class DeliveryWindowTest : public KestrixTest::FreshDataTest {
protected:
    // Supplies the base fixture's open step with ProgramData::open.
    void open() override { ProgramData::open(); }
    void SetUp() override {
        FreshDataTest::SetUp();
        (void)CoreModels::deliveryModel();
        // Made after the base SetUp and after the delivery model is requested, it opens the
        // settings database by its path in the preference folder.
        mySettings = std::make_unique<KestrixTest::OutsideReader>(
            ClientAgentModels::prefFolder() + QLatin1Char('/') +
            QLatin1String(ClientAgentModels::kSettingsDatabaseName));
    }
    void TearDown() override {
        // Released before the base TearDown, the reverse of SetUp's order, so the reader no longer
        // holds the file while the fresh data is torn down.
        mySettings.reset();
        FreshDataTest::TearDown();
    }

    // The row of the type in the file: "deliver trash trashSchedule".
    [[nodiscard]] std::string row(int type) {
        // Joins the three columns with spaces, so deliver on, trash on and schedule 2 read "1 1
        // 2". The type goes into the query as a plain number.
        return mySettings->text("SELECT deliver || ' ' || trash || ' ' || trashSchedule FROM "
                                "DeliverySettings WHERE messageType = " +
                                std::to_string(type));
    }
    [[nodiscard]] std::string table() {
        // The whole table as one string, rows joined by commas as "type:" followed by the three
        // values with no separator. It is used only to compare before and after.
        return mySettings->text("SELECT group_concat(messageType || ':' || deliver || trash || "
                                "trashSchedule, ',') FROM DeliverySettings");
    }
    [[nodiscard]] static std::vector<int> types(OVQueryListbox& list) {
        // The type column of each shown row, in display order, so a test can find a type's row and
        // see whether the order changed.
        std::vector<int> out;
        for (int row = 0; row < list.rows().rowCount(); ++row)
            out.push_back(int(list.rows().cell(row, DeliveryWindow::TypeColumn).toInt()));
        return out;
    }

    // Kept for the fixture's whole life, so the home it sets stays in place while the tests run.
    KestrixTest::ScopedXdgHome myHome;
    std::unique_ptr<KestrixTest::OutsideReader> mySettings;
};

TEST_F(DeliveryWindowTest, DefiniteSpamToTheTrashImmediatelyWritesRowNine) {
    DeliveryWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Delivery - More Options"));
    OVQueryListbox& list = window.list();
    ASSERT_GT(list.rows().rowCount(), 0);
    // The first row is shown at once.
    EXPECT_EQ(list.selectedRows(), QList<int>{0});
    EXPECT_EQ(window.editor().recordID(), list.IDofRow(0));
    EXPECT_TRUE(list.isColumnHidden(DeliveryWindow::ScheduleColumn));
    EXPECT_EQ(list.model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("Message Type"));

    const std::vector<int> shown = types(list);
    const auto found = std::find(shown.begin(), shown.end(), int(MessageTypes::DefiniteSpam));
    ASSERT_NE(found, shown.end());
    // The display row of DefiniteSpam, found by its type rather than assumed, because the order of
    // the list comes from the window.
    const int nine = int(found - shown.begin());
    list.selectRecord(list.IDofRow(nine));
    // Clears the box first, so the click below always turns trash on, whatever the stored starting
    // value was.
    if (window.trashBox().isChecked())
        window.trashBox().click();
    // The schedule pop-up is enabled only while the trash box is checked.
    EXPECT_FALSE(window.schedule().isEnabled());
    window.trashBox().click();
    EXPECT_TRUE(window.schedule().isEnabled());
    const int immediately = window.schedule().findText(QStringLiteral("Immediately"));
    window.schedule().setCurrentIndex(immediately);
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice.
    // Emitting it by hand drives the write as a real choice would.
    Q_EMIT window.schedule().activated(immediately);
    // substr(2) drops the deliver value and its space, leaving "trash schedule": trash on (1) and
    // "Immediately" stored as 2.
    EXPECT_EQ(row(MessageTypes::DefiniteSpam).substr(2), "1 2");
    // Booleans are stored as 1 and 0.
    window.deliverBox().click();
    // The expected deliver value follows the box after the click, since its starting state is not
    // fixed here.
    const std::string deliver = window.deliverBox().isChecked() ? "1" : "0";
    EXPECT_EQ(row(MessageTypes::DefiniteSpam), deliver + " 1 2");
    // The list shows the row as it is now.
    EXPECT_EQ(list.rows().cell(nine, DeliveryWindow::TrashColumn).toInt(), 1);
    EXPECT_EQ(list.rows().cell(nine, DeliveryWindow::ScheduleColumn).toInt(), 2);

    window.trashBox().click();
    EXPECT_FALSE(window.schedule().isEnabled());
    // Unchecking trash disables the pop-up but leaves the stored schedule at 2.
    EXPECT_EQ(row(MessageTypes::DefiniteSpam), deliver + " 0 2");
}

// The Delete key, the "remove" button action, removeRow and a click on each heading are all tried.
// Afterwards the rows, their order, the sort and the file must all be unchanged.
TEST_F(DeliveryWindowTest, DeleteAndHeadingClicksChangeNothing) {
    const std::string before = table();
    DeliveryWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    OVQueryListbox& list = window.list();
    const std::vector<int> shown = types(list);
    ASSERT_EQ(shown.size(), 6u);
    list.selectRecord(list.IDofRow(1));
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Delete);
    list.performButtonAction(QStringLiteral("remove"));
    EXPECT_FALSE(list.removeRow(1));
    QHeaderView* header = list.header();
    for (int column : {0, 1, 2}) {
        // Clicks 5 pixels inside each heading's section, at half the header's height.
        const QPoint heading(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, heading);
    }
    EXPECT_EQ(types(list), shown);
    // -1: no column is sorted.
    EXPECT_EQ(list.sortColumn(), -1);
    EXPECT_EQ(table(), before);
}

// Runs the keyboard and scaling check and saves a screenshot of the window.
TEST_F(DeliveryWindowTest, TheWindowWorksFromTheKeyboardAndReads) {
    DeliveryWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(window));
    KestrixTest::saveScreenshot(window, QStringLiteral("delivery-window"));
}

} // namespace
