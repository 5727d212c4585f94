// The bound controls: what they show and select, the stepper's limits, and the way typing, clicks
// and the model's broadcasts reach "Kestrix Settings.db", read from outside.
#include "desktop/boundcontrols.h"
#include "desktop/littlearrows.h"
#include "tests/desktop/bounddata.h"
#include "tests/support/boundwindow.h"
#include "tests/support/guiharness.h"
#include "tests/support/keyboardcheck.h"
#include "tests/support/logcapture.h"
#include "tests/support/waitfor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using KestrixTest::BoundDataTest;

// The settings key the text fields are bound to; the tests read it back from the file.
constexpr const char* kKey = "RemoteFilterZone";

// A window with one text field and a button to move the focus to.
struct FieldWindow {
    // The field's object name is the settings key, so AttachEditorsToModel binds it to that key.
    explicit FieldWindow(const std::string& key = kKey) {
        window.setWindowTitle(QStringLiteral("Binding"));
        auto* layout = new QVBoxLayout(&window);
        field = new OVEditField(&window);
        field->setObjectName(QString::fromStdString(key));
        // The button exists only to take the focus, which ends the field's editing.
        other = new QPushButton(QStringLiteral("&Other"), &window);
        layout->addWidget(field);
        layout->addWidget(other);
        OVModelEditorGlobals::AttachEditorsToModel(window, CoreModels::SettingsModel());
        window.show();
        window.activateWindow();
        // The window must be active before focus is set, or the focus changes in the tests would
        // not take effect.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }
    QWidget window;
    OVEditField* field;
    QPushButton* other;
};

// A popup with three rows whose tags are matched against the value set; the value read back is the
// selected row's tag, or null when no row is selected.
TEST(PopupMenuTest, TagsSelectTheirRowAndNothingElseEverSelectsRowZero) {
    struct Case {
        const char* name;
        std::vector<OVVariant> tags;
        OVVariant value;
        int row;
    };
    const std::vector<Case> cases = {
        {"a stored tag selects its row", {6, 3, 4}, 3, 1},
        {"a tag no row has selects nothing", {6, 3, 4}, 5, -1},
        {"a null value without a null tag selects nothing", {6, 3, 4}, OVVariant(), -1},
        {"a null tag matches a null value", {6, OVVariant(), 4}, OVVariant(), 1},
        {"a text tag equal to a number matches it", {"6", "3", "4"}, 4, 2},
        {"a row past the tags has none", {6}, OVVariant(), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OVPopupMenu popup;
        popup.setValues({QStringLiteral("Six"), QStringLiteral("Three"), QStringLiteral("Four")});
        popup.setRowTags(c.tags);
        // Row 0 is selected first, so a value that matches nothing has to clear the selection
        // rather than leave row 0.
        popup.setCurrentIndex(0);
        popup.setOVValue(c.value);
        EXPECT_EQ(popup.currentIndex(), c.row);
        EXPECT_EQ(popup.OVValue(), c.row < 0 ? OVVariant() : c.tags[std::size_t(c.row)]);
    }
}

// Without tags, the value is the row index, and -1 means no row.
TEST(PopupMenuTest, WithoutTagsTheValueIsTheIndexAndDashesAreSeparators) {
    OVPopupMenu popup;
    popup.setValues({QStringLiteral("One"), QStringLiteral("-"), QStringLiteral("Two")});
    ASSERT_EQ(popup.count(), 3);
    // A "-" entry becomes a separator with empty text but still counts as a row.
    EXPECT_TRUE(popup.itemText(1).isEmpty());
    EXPECT_EQ(popup.OVValue(), OVVariant(-1));
    popup.setOVValue(2);
    EXPECT_EQ(popup.currentText(), QStringLiteral("Two"));
    EXPECT_EQ(popup.OVValue(), OVVariant(2));
    // A null value, an index past the last row and a negative index each clear the selection.
    for (const OVVariant& outside : {OVVariant(), OVVariant(7), OVVariant(-3)}) {
        popup.setOVValue(outside);
        EXPECT_EQ(popup.currentIndex(), -1);
    }
}

class BoundControlsTest : public BoundDataTest {};

// A stored 5 matches no tag among 6, 3 and 4, so the bound popup starts with no row.
TEST_F(BoundControlsTest, AStoredValueNoRowCarriesLeavesTheBoundPopupEmpty) {
    CoreModels::SettingsModel()->setValue(kKey, 5);
    QWidget window;
    auto* popup = new OVPopupMenu(&window);
    popup->setObjectName(QString::fromLatin1(kKey));
    popup->setValues({QStringLiteral("Six"), QStringLiteral("Three"), QStringLiteral("Four")});
    popup->setRowTags({6, 3, 4});
    OVModelEditorGlobals::AttachEditorsToModel(window, CoreModels::SettingsModel());
    EXPECT_EQ(popup->currentIndex(), -1);
    CoreModels::SettingsModel()->setValue(kKey, 3);
    EXPECT_EQ(popup->currentIndex(), 1);
    // The user's choice is stored as the row's tag.
    QTest::keyClick(popup, Qt::Key_Down);
    EXPECT_EQ(popup->currentIndex(), 2);
    EXPECT_EQ(stored(kKey), "4");
}

TEST_F(BoundControlsTest, TheStepperKeepsWithinItsLimits) {
    struct Case {
        const char* name;
        QString mask;
        int minimum;
        int maximum;
        QString start;
        bool up;
        QString expected;
    };
    // A maximum of 0 leaves the mask's limit in force: "###" allows up to 999, "##" up to 99.
    const std::vector<Case> cases = {
        {"up to the mask's largest number", "###", 0, 0, "998", true, "999"},
        {"not past the mask's largest number", "###", 0, 0, "999", true, "999"},
        {"its own maximum wins over the mask", "###", 0, 5, "5", true, "5"},
        {"without a mask there is no maximum", "", 0, 0, "123456", true, "123457"},
        {"down to the minimum", "##", 2, 0, "3", false, "2"},
        {"not below the minimum", "##", 2, 0, "2", false, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* field = new OVEditField(&window);
        field->setMask(c.mask);
        field->setText(c.start);
        OVLittleArrows arrows(&window);
        arrows.setField(field);
        arrows.setMinimum(c.minimum);
        arrows.setMaximum(c.maximum);
        c.up ? arrows.Up() : arrows.Down();
        EXPECT_EQ(field->text(), c.expected);
    }
    // A new stepper reports -1 as its maximum.
    EXPECT_EQ(OVLittleArrows().maximum(), -1);
}

TEST_F(BoundControlsTest, AStepIsTheUsersChangeAndAStepperWithoutAFieldIsADeveloperError) {
    FieldWindow bound;
    bound.field->setMask(QStringLiteral("##"));
    OVLittleArrows arrows(&bound.window);
    arrows.setField(bound.field);
    // The empty field steps up to 1; flushPending writes it at once instead of after the typing
    // pause.
    arrows.Up();
    bound.field->flushPending();
    EXPECT_EQ(stored(kKey), "1");

    KestrixTest::LogCapture log;
    OVLittleArrows unbound;
    unbound.setObjectName(QStringLiteral("PeriodArrows"));
    // A stepper with no field logs one Developer-level line that names it, here PeriodArrows.
    unbound.Up();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("Developer: you must bind PeriodArrows to an editfield."),
              std::string::npos)
        << lines[0].message;
    EXPECT_EQ(lines[0].level, OVException::Developer);
}

// The pause is measured from the last key to the moment the row is in the file; the timer never
// fires early, and the upper bound only guards against a write that never comes.
TEST_F(BoundControlsTest, TypingIsWrittenOnceAfterAPauseOfThreeQuarterSeconds) {
    FieldWindow bound;
    QTest::keyClicks(bound.field, QStringLiteral("zone.exampl"));
    // The clock starts before the last key, so it never reads less than the real pause.
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    QTest::keyClick(bound.field, 'e');
    // Right after the last key nothing is written yet; the write waits for the pause.
    EXPECT_EQ(writes(kKey), 0);
    EXPECT_TRUE(bound.field->writePending());
    QSignalSpy done(bound.field, &OVEditField::DoneTyping);
    ASSERT_TRUE(KestrixTest::waitFor([&] { return stored(kKey) == "zone.example"; }, 10000));
    EXPECT_GE(sinceLastKey.elapsed(), OVEditField::kTypingDelayMs);
    // One pause gives one DoneTyping signal and one write of the whole text, not one per key.
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(writes(kKey), 1);
}

TEST_F(BoundControlsTest, APendingWriteGoesOutAtOnceWhenTheFocusLeavesOrTheWindowCloses) {
    FieldWindow bound;
    QTest::keyClicks(bound.field, QStringLiteral("a"));
    // Moving the focus to the button writes the pending "a" at once.
    bound.other->setFocus();
    EXPECT_EQ(stored(kKey), "a");
    EXPECT_FALSE(bound.field->writePending());

    bound.field->setFocus();
    QTest::keyClicks(bound.field, QStringLiteral("b"));
    // 100 ms is shorter than the typing pause, so "b" is still pending and only the first write
    // exists.
    QTest::qWait(100);
    EXPECT_EQ(writes(kKey), 1);
    // Closing the window writes "ab" as the second write.
    bound.window.close();
    EXPECT_EQ(stored(kKey), "ab");
    EXPECT_EQ(writes(kKey), 2);
}

TEST_F(BoundControlsTest, APendingWriteGoesOutWhenTheProgramQuits) {
    FieldWindow bound;
    QTest::keyClicks(bound.field, QStringLiteral("quitting"));
    // The event loop ends and the application says it is about to quit. (Qt's quit() closes the
    // windows first, which writes too; exit() leaves them open, so only the quit itself can.)
    QTimer::singleShot(100, qApp, [] { QCoreApplication::exit(0); });
    // exec returns after the exit call; only the application's quit could have written the text.
    QApplication::exec();
    EXPECT_TRUE(bound.window.isVisible());
    EXPECT_EQ(stored(kKey), "quitting");
    EXPECT_EQ(writes(kKey), 1);
}

TEST_F(BoundControlsTest, TwoWindowsOnOneKeyFollowEachOtherWithOneWrite) {
    FieldWindow first;
    FieldWindow second;
    QTest::keyClicks(first.field, QStringLiteral("shared"));
    // Writing from the first window updates the second through the model, and the second does not
    // write it again.
    first.field->flushPending();
    EXPECT_EQ(second.field->text(), QStringLiteral("shared"));
    EXPECT_FALSE(second.field->writePending());

    QWidget boxes[2];
    OVCheckbox* box[2];
    for (int i = 0; i < 2; ++i) {
        box[i] = new OVCheckbox(QStringLiteral("&Auto filter"), &boxes[i]);
        box[i]->setObjectName(QString::fromLatin1(SettingsKeys::AutoFilter));
        OVModelEditorGlobals::AttachEditorsToModel(boxes[i], CoreModels::SettingsModel());
    }
    const bool before = box[1]->isChecked();
    QTest::mouseClick(box[0], Qt::LeftButton);
    EXPECT_EQ(box[1]->isChecked(), !before);
    // The wait runs past the typing pause, so any late second write would be counted.
    QTest::qWait(OVEditField::kTypingDelayMs + 100);
    EXPECT_EQ(writes(kKey), 1);
    EXPECT_EQ(writes(SettingsKeys::AutoFilter), 1);
}

TEST_F(BoundControlsTest, AModelBroadcastIsShownAndNotWrittenBack) {
    FieldWindow bound;
    QWidget other;
    auto* box = new OVCheckbox(QStringLiteral("&Auto filter"), &other);
    box->setObjectName(QString::fromLatin1(SettingsKeys::AutoFilter));
    OVModelEditorGlobals::AttachEditorsToModel(other, CoreModels::SettingsModel());
    const int boxWrites = writes(SettingsKeys::AutoFilter);

    // Sends a ModelKeyChanged event for key and value through the Settings model, as the agent's
    // changes arrive.
    const auto announce = [](const char* key, OVVariant value) {
        auto event = std::make_shared<OVEvent>("ModelKeyChanged");
        event->addNamedParameter("key", key);
        event->addNamedParameter("value", std::move(value));
        CoreModels::SettingsModel()->broadcastNow(event);
    };
    announce(kKey, "from.agent");
    EXPECT_EQ(bound.field->text(), QStringLiteral("from.agent"));
    // A broadcast on another thread reaches the control on its own thread.
    const bool flipped = !box->isChecked();
    // The thread is joined, but the control is updated on its own thread later, hence the wait.
    std::thread([&] { announce(SettingsKeys::AutoFilter, flipped); }).join();
    EXPECT_TRUE(KestrixTest::waitFor([&] { return box->isChecked() == flipped; }, 5000));
    QTest::qWait(OVEditField::kTypingDelayMs + 100);
    EXPECT_FALSE(bound.field->writePending());
    EXPECT_EQ(writes(kKey), 0);
    // Values shown from broadcasts are not written back to the file.
    EXPECT_EQ(writes(SettingsKeys::AutoFilter), boxWrites);
}

TEST_F(BoundControlsTest, InSaveModeTwoTypingIsHeldByTheModelAndTheWindowShowsItModified) {
    // In save mode 2 changes stay in the model until save is called.
    CoreModels::SettingsModel()->setSavemode(2);
    FieldWindow bound;
    // The title gets its mark's place with the first change only.
    EXPECT_FALSE(bound.window.windowTitle().contains(QLatin1String("[*]")));
    EXPECT_FALSE(bound.window.isWindowModified());
    QTest::keyClicks(bound.field, QStringLiteral("xy"));
    // Nothing is pending in the field, because the model holds the text at once.
    EXPECT_FALSE(bound.field->writePending());
    EXPECT_EQ(CoreModels::SettingsModel()->value(kKey).toString(), "xy");
    EXPECT_EQ(writes(kKey), 0);
    EXPECT_TRUE(bound.window.isWindowModified());
    EXPECT_TRUE(bound.window.windowTitle().contains(QLatin1String("[*]")));
    // save writes the held value and clears the window's modified mark.
    CoreModels::SettingsModel()->save();
    EXPECT_EQ(stored(kKey), "xy");
    EXPECT_FALSE(bound.window.isWindowModified());
}

TEST_F(BoundControlsTest, APasswordFieldWithoutAKeyringSaysThatOneIsNeeded) {
    // No keyring is reported; the destructor below restores the default check even when an
    // assertion fails.
    OVEditField::setKeyringCheck([] { return false; });
    struct AskTheKeychainAgain {
        ~AskTheKeychainAgain() { OVEditField::setKeyringCheck({}); }
    } restore;
    QWidget window;
    auto* field = new OVEditField(&window);
    QSignalSpy missing(field, &OVEditField::keyringMissing);
    field->setPasswordField(true);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    // The signal may arrive later, so the test waits up to five seconds.
    EXPECT_TRUE(missing.wait(5000));
    EXPECT_TRUE(field->placeholderText().contains(QLatin1String("keyring")));
}

TEST_F(BoundControlsTest, AWindowWithEveryControlWorksFromTheKeyboard) {
    // Value 2 is stored first, so the window's popup opens on the row shown as "Hours".
    CoreModels::SettingsModel()->setValue(SettingsKeys::AutoFilterUnits, 2);
    KestrixTest::BoundControlsWindow bound(CoreModels::SettingsModel());
    EXPECT_EQ(bound.popup->currentText(), QStringLiteral("Hours"));
    bound.window.show();
    EXPECT_TRUE(KestrixTest::checkKeyboardAndScaling(bound.window));
    EXPECT_FALSE(
        KestrixTest::saveScreenshot(bound.window, QStringLiteral("bound-controls")).isEmpty());
}

} // namespace
