// Alert sheets: the button string, the keys that press buttons, the window-modal dialog, and
// "Don't show this message again" with the skipped sheet answering its default unseen.
#include "desktop/alertsheet.h"
#include "desktop/errorskiplist.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/keyboardcheck.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

using KestrixTest::DesktopTest;
using KestrixTest::waitFor;

OVSheet* visibleSheet() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<OVSheet*>(window); sheet && sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

// Works the sheet as soon as it shows, from the event loop that runs inside it.
class SheetHand : public QObject {
public:
    explicit SheetHand(std::function<void(OVSheet&)> act) : myAct(std::move(act)) {
        myTimer.setInterval(10);
        connect(&myTimer, &QTimer::timeout, this, [this] {
            if (OVSheet* sheet = visibleSheet(); sheet && !mySeen) {
                mySeen = true;
                myAct(*sheet);
            }
        });
        myTimer.start();
    }
    [[nodiscard]] bool seen() const noexcept { return mySeen; }

private:
    std::function<void(OVSheet&)> myAct;
    QTimer myTimer;
    bool mySeen = false;
};

// The captions of the buttons shown, left to right.
QStringList visibleCaptions(const OVSheet& sheet) {
    QList<QPushButton*> buttons = sheet.findChildren<QPushButton*>();
    buttons.removeIf([&](QPushButton* button) { return !button->isVisibleTo(&sheet); });
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->geometry().x() < b->geometry().x(); });
    QStringList captions;
    for (QPushButton* button : buttons)
        captions << button->text();
    return captions;
}

class AlertSheetTest : public DesktopTest {};

TEST_F(AlertSheetTest, TheButtonStringGivesCaptionsDefaultCancelAndSpacers) {
    using Buttons = std::vector<SheetButton>;
    const struct {
        const char* buttons;
        Buttons buttonList;
        QStringList shown; // the first button is the rightmost
    } cases[] = {
        {"D:Prune|C:Cancel",
         Buttons{{"Prune", true, false}, {"Cancel", false, true}},
         {"Cancel", "Prune"}},
        {"Skip|Quit||Continue",
         Buttons{{"Skip"}, {"Quit"}, {""}, {"Continue"}},
         {"Continue", "Quit", "Skip"}},
        {"", Buttons{{"Error!", true, false}}, {"Error!"}},
        {"D:C:OK", Buttons{{"OK", true, true}}, {"OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buttons);
        EXPECT_EQ(OVSheet::parseButtons(QLatin1String(c.buttons)), c.buttonList);
        QStringList shown;
        QString firstCaption;
        SheetHand hand([&](OVSheet& sheet) {
            shown = visibleCaptions(sheet);
            firstCaption = c.buttonList.front().caption;
            sheet.findChild<QPushButton*>(firstCaption)->click();
        });
        EXPECT_EQ(sheetDialog::Ask(QStringLiteral("Message"), QStringLiteral("note"),
                                   QLatin1String(c.buttons), false, nullptr),
                  firstCaption);
        EXPECT_EQ(shown, c.shown);
    }
}

// Escape presses the cancel button and cannot close a sheet without one; Ctrl and a letter
// press the first button whose caption begins with it; Enter the default button.
TEST_F(AlertSheetTest, KeysPressTheirButtonsAndNothingElseClosesTheSheet) {
    const struct {
        const char* buttons;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* answer;
    } cases[] = {
        {"D:Prune|C:Cancel", Qt::Key_Escape, Qt::NoModifier, "Cancel"},
        {"D:Prune|C:Cancel", Qt::Key_Return, Qt::NoModifier, "Prune"},
        {"Skip|Quit||Continue", Qt::Key_Q, Qt::ControlModifier, "Quit"},
        {"Skip|Quit||Continue", Qt::Key_C, Qt::ControlModifier, "Continue"},
        // No cancel button: Escape and closing do nothing, the button answers.
        {"D:Prune|Later", Qt::Key_Escape, Qt::NoModifier, "Later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.buttons) + " " + QKeySequence(c.key).toString().toStdString());
        SheetHand hand([&](OVSheet& sheet) {
            QTest::keyClick(&sheet, c.key, c.modifiers);
            if (!sheet.isVisible())
                return;
            sheet.close();
            EXPECT_TRUE(sheet.isVisible());
            sheet.findChild<QPushButton*>(QStringLiteral("Later"))->click();
        });
        EXPECT_EQ(sheetDialog::Ask(QStringLiteral("Message"), QStringLiteral("caution"),
                                   QLatin1String(c.buttons), false, nullptr),
                  QLatin1String(c.answer));
    }
}

TEST_F(AlertSheetTest, WithinAWindowTheSheetIsModalToThatWindow) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Owner"));
    window.show();
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    bool keyboardChecked = false;
    SheetHand hand([&](OVSheet& sheet) {
        modality = sheet.windowModality();
        parent = sheet.parentWidget();
        keyboardChecked = KestrixTest::checkKeyboardAndScaling(sheet);
        sheet.findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    EXPECT_EQ(sheetDialog::Ask(QStringLiteral("Inside"), QStringLiteral("stop"),
                               QStringLiteral("D:OK|C:Cancel"), false, &window,
                               QStringLiteral("An explanation."), true),
              "OK");
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(keyboardChecked);
}

// Ticking the box stores the message in "Error Display.txt"; from then on the sheet answers its
// default caption without showing.
TEST_F(AlertSheetTest, ASkippedSheetAnswersItsDefaultUnseen) {
    const QString message = QStringLiteral("Are you sure you want to prune your Bayesian corpus?");
    {
        SheetHand hand([&](OVSheet& sheet) {
            sheet.findChild<QCheckBox*>(QStringLiteral("dontShow"))->click();
            sheet.findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
        });
        EXPECT_EQ(sheetDialog::Ask(message, QStringLiteral("caution"),
                                   QStringLiteral("D:Prune|C:Cancel"), false, nullptr, {}, true),
                  "Cancel");
    }
    EXPECT_TRUE(KestrixTest::readFile(ErrorSkipList::file()).contains(message.toUtf8()));

    // Read back from the file, as the next run would.
    OVModelGlobals::removeAllModels();
    SheetHand hand([](OVSheet& sheet) { sheet.done(QDialog::Rejected); });
    EXPECT_EQ(sheetDialog::Ask(message, QStringLiteral("caution"),
                               QStringLiteral("D:Prune|C:Cancel"), false, nullptr, {}, true),
              "Prune");
    EXPECT_EQ(sheetDialog::Ask(message, QStringLiteral("caution"), QStringLiteral("Prune|C:Cancel"),
                               false, nullptr),
              "");
    QCoreApplication::processEvents();
    EXPECT_FALSE(hand.seen());
}

} // namespace
