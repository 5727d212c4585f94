/*
 * Builds and runs the alert sheet. Ask or sheetDialog::Ask fills the public fields, then ShowSheet
 * parses the button string and either answers at once for a skipped message or builds the widgets
 * and runs the dialog's own event loop. Every button's click goes through press, which records the
 * button's caption as the answer and accepts. Escape and the close box reach reject, which clicks
 * the cancel button, and Ctrl with a letter clicks a matching button. myButtons pairs each made
 * button with its parsed entry; press, reject and keyPressEvent all search it.
 */
#include "desktop/alertsheet.h"

#include "desktop/errorskiplist.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Compares without regard to case: "stop" gives the critical icon, "caution" the warning icon, and
// any other name, "note" included, the information icon.
QStyle::StandardPixmap pixmapOf(const QString& icon) {
    if (icon.compare(QLatin1String("stop"), Qt::CaseInsensitive) == 0)
        return QStyle::SP_MessageBoxCritical;
    if (icon.compare(QLatin1String("caution"), Qt::CaseInsensitive) == 0)
        return QStyle::SP_MessageBoxWarning;
    return QStyle::SP_MessageBoxInformation;
}

// Plain text, so characters that look like markup show as written; wrapping with a 360-pixel floor
// keeps a long message from stretching the sheet sideways.
QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    return label;
}

} // namespace

OVSheet::OVSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OVSheet"));
}

// Splits on "|" and strips any run of leading "D:" and "C:" from each caption, in either order.
// For example, "D:OK|C:Cancel" gives OK (default) then Cancel (cancel), and "C:D:Stop" gives Stop
// marked both ways. An empty piece between two bars stays as a blank caption, which build treats
// as a spacer.
std::vector<SheetButton> OVSheet::parseButtons(const QString& buttons) {
    if (buttons.isEmpty())
        return {{QStringLiteral("Error!"), true, false}};
    std::vector<SheetButton> buttonList;
    for (QString caption : buttons.split(QLatin1Char('|'))) {
        SheetButton button;
        // Loops so both prefixes can stack; it stops at the first two characters that are neither
        // prefix, and only then is the caption stored.
        for (;;) {
            if (caption.startsWith(QLatin1String("D:")))
                button.isDefault = true;
            else if (caption.startsWith(QLatin1String("C:")))
                button.isCancel = true;
            else
                break;
            caption.remove(0, 2);
        }
        button.caption = caption;
        buttonList.push_back(button);
    }
    return buttonList;
}

QString OVSheet::Ask(const QString& message, const QString& iconName, const QString& buttons,
                     bool beep, QWidget* window) {
    Message = message;
    icon = iconName;
    Buttons = buttons;
    if (beep)
        QApplication::beep();
    // Passing the sheet itself as the window counts as no window, so the sheet is never reparented
    // into itself.
    return ShowSheet(window == this ? nullptr : window);
}

QString OVSheet::ShowSheet(QWidget* window) {
    const std::vector<SheetButton> buttonList = parseButtons(Buttons);
    // A skipped message never shows. The answer is the first default button's caption, or an empty
    // string when none is marked default, which matches no caption a caller compares with.
    if (ErrorSkipList::isSkipped(Message.toStdString())) {
        for (const SheetButton& button : buttonList) {
            if (button.isDefault)
                return button.caption;
        }
        return {};
    }
    if (window) {
        // Reparented to the top-level window with the sheet flag so the platform can attach it
        // there; window modality then blocks only that window, while without one the whole
        // application waits.
        setParent(window->window(), windowFlags() | Qt::Sheet | Qt::Dialog);
        setWindowModality(Qt::WindowModal);
    } else {
        setWindowModality(Qt::ApplicationModal);
    }
    build(buttonList);
    // Cleared so an answer left from an earlier showing of this same sheet can't come back from
    // this one.
    myAnswer.clear();
    exec();
    return myAnswer;
}

void OVSheet::build(const std::vector<SheetButton>& buttonList) {
    auto* icons = new QLabel(this);
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icons->setPixmap(style()->standardIcon(pixmapOf(icon), nullptr, this).pixmap(side, side));
    icons->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* message = textLabel(Message, this);
    message->setObjectName(QStringLiteral("message"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    texts->addWidget(message);
    if (!Explanation.isEmpty()) {
        auto* explanation = textLabel(Explanation, this);
        explanation->setObjectName(QStringLiteral("explanation"));
        texts->addWidget(explanation);
    }
    // The box shows the current skip state and writes each toggle to the skip list at once, not
    // when the sheet closes.
    if (AllowSkipping) {
        auto* skip = new QCheckBox(QString::fromLatin1(kSkipText), this);
        skip->setObjectName(QStringLiteral("dontShow"));
        skip->setChecked(ErrorSkipList::isSkipped(Message.toStdString()));
        connect(skip, &QCheckBox::toggled, this,
                [this](bool on) { ErrorSkipList::setSkipped(Message.toStdString(), on); });
        texts->addWidget(skip);
    }
    auto* top = new QHBoxLayout;
    top->addWidget(icons);
    top->addLayout(texts, 1);

    // The first button is the rightmost; made from the left, so Tab reads left to right.
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    row->addStretch(1);
    myButtons.clear();
    // With "D:OK|C:Cancel" the row reads Cancel then OK, after the stretch. A blank caption adds
    // 10 pixels of space and no button, so it gets no entry in myButtons.
    for (auto entry = buttonList.rbegin(); entry != buttonList.rend(); ++entry) {
        if (entry->isSpacer()) {
            row->addSpacing(10);
            continue;
        }
        auto* button = new QPushButton(entry->caption, this);
        // The caption doubles as the object name; the minimum width is the caption's text advance
        // plus 25 pixels.
        button->setObjectName(entry->caption);
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(entry->caption) + 25);
        // Only the marked entry is auto-default, so Return presses the default button rather than
        // whichever button has focus.
        button->setDefault(entry->isDefault);
        button->setAutoDefault(entry->isDefault);
        connect(button, &QPushButton::clicked, this, [this, button] { press(button); });
        row->addWidget(button);
        myButtons.emplace_back(button, *entry);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(10);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Takes the caption of the made button that matches, then accepts, which ends exec in ShowSheet
// with myAnswer set.
void OVSheet::press(QAbstractButton* button) {
    for (const auto& [made, entry] : myButtons) {
        if (made == button)
            myAnswer = entry.caption;
    }
    done(QDialog::Accepted);
}

void OVSheet::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Ctrl+A to Ctrl+Z map to 'a' to 'z'. myButtons is in left-to-right order, so Ctrl+C with
    // "D:OK|C:Cancel" clicks Cancel, the first caption starting with c or C.
    if (event->modifiers().testFlag(Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter = QLatin1Char(char('a' + (key - Qt::Key_A)));
        for (const auto& [button, entry] : myButtons) {
            if (entry.caption.startsWith(letter, Qt::CaseInsensitive)) {
                button->click();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event); // Escape: reject()
}

// Escape and the window's close box press the cancel button; without one nothing happens.
void OVSheet::reject() {
    for (const auto& [button, entry] : myButtons) {
        if (entry.isCancel) {
            button->click();
            return;
        }
    }
}

void OVSheet::closeEvent(QCloseEvent* event) {
    // Ignored so the close box never closes the sheet directly; only a button's click, through
    // press, ends it.
    event->ignore();
    reject();
}

namespace sheetDialog {

QString Ask(const QString& message, const QString& icon, const QString& buttons, bool beep,
            QWidget* window, const QString& explanation, bool allowSkipping) {
    // Explanation and AllowSkipping are set before Ask because build reads them only when the
    // sheet is shown; the sheet lives just for this blocking call.
    OVSheet sheet;
    sheet.Explanation = explanation;
    sheet.AllowSkipping = allowSkipping;
    return sheet.Ask(message, icon, buttons, beep, window);
}

} // namespace sheetDialog
