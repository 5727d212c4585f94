// Desktop layer: alert sheets. An alert is a window-modal dialog with an icon ("note",
// "caution" or "stop"), a message, an optional explanation, an optional "Don't show this
// message again" box and buttons given as one string: captions separated by "|", each led by
// any of the prefixes "D:" (the default button) and "C:" (the cancel button); a blank caption
// is an invisible spacer, and an empty string gives the one button "Error!". The answer is the
// pressed button's caption. The dialog closes only through a button: Escape presses the cancel
// button when there is one, Ctrl with a letter the first button whose caption begins with it.
// A message the user chose to skip is not shown, and the answer is the default caption.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QAbstractButton;

struct SheetButton {
    QString caption;
    bool isDefault = false;
    bool isCancel = false;
    // A blank caption: an empty space instead of a button.
    [[nodiscard]] bool isSpacer() const { return caption.trimmed().isEmpty(); }
    bool operator==(const SheetButton&) const = default;
};

class OVSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kSkipText = "Don't show this message again";

    explicit OVSheet(QWidget* parent = nullptr);

    // The button string's buttons, from the rightmost to the leftmost.
    [[nodiscard]] static std::vector<SheetButton> parseButtons(const QString& buttons);

    QString Message;
    QString Explanation;
    QString Buttons;
    bool AllowSkipping = false;
    QString icon = QStringLiteral("note");

    // Shows the sheet modally within the window (or as a window of its own without one) and
    // answers the pressed button's caption; a skipped message answers the default caption.
    QString ShowSheet(QWidget* window);
    // Sets the fields, beeps when asked, and shows the sheet.
    QString Ask(const QString& message, const QString& iconName, const QString& buttons, bool beep,
                QWidget* window);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build(const std::vector<SheetButton>& buttonList);
    void press(QAbstractButton* button);

    std::vector<std::pair<QAbstractButton*, SheetButton>> myButtons;
    QString myAnswer;
};

namespace sheetDialog {

// An alert sheet in one call; the explanation and the skip box are optional.
QString Ask(const QString& message, const QString& icon, const QString& buttons, bool beep,
            QWidget* window, const QString& explanation = {}, bool allowSkipping = false);

} // namespace sheetDialog
