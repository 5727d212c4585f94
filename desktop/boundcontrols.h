// Desktop layer: the bound controls on Qt widgets: a checkbox, a pop-up menu, a text field, a
// combo box, a static text and a list box. Each writes only what the user changes (Qt's user
// signals: clicked, activated, textEdited) and shows what the program sets without writing it
// back. Main thread only.
#pragma once

#include "desktop/boundcontrol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

// Value: the check state.
class OVCheckbox : public QCheckBox, public OVModelEditorInterface {
    Q_OBJECT
public:
    explicit OVCheckbox(const QString& text = {}, QWidget* parent = nullptr);
    ~OVCheckbox() override { detach(); }

    [[nodiscard]] OVVariant OVValue() const override { return isChecked(); }
    void setOVValue(const OVVariant& value) override { setChecked(value.toBool()); }
    [[nodiscard]] QWidget& widget() override { return *this; }
};

// Rows of text, "-" rows are separators. With row tags the value is the selected row's tag
// (null when none is selected), else the selected index (-1 when none).
class OVPopupMenu : public QComboBox, public OVModelEditorInterface {
    Q_OBJECT
public:
    explicit OVPopupMenu(QWidget* parent = nullptr);
    ~OVPopupMenu() override { detach(); }

    void setValues(const QStringList& rows);
    // One tag per row, separators included; a row past the list has no tag. Switches the value
    // to tags.
    void setRowTags(std::vector<OVVariant> tags);

    [[nodiscard]] OVVariant OVValue() const override;
    // Selects the first row whose tag equals the value (a null tag matches a null value); a
    // value no row carries selects nothing.
    void setOVValue(const OVVariant& value) override;
    [[nodiscard]] QWidget& widget() override { return *this; }

private:
    [[nodiscard]] int rowOfTag(const OVVariant& tag) const;

    std::vector<OVVariant> myTags;
    bool myUsesTags = false;
};

// Value: the text. Typing is written at once when the model saves later anyway (save mode 2),
// else once the user paused for typingDelay(); a pending write goes out when the field loses
// the focus, hides (its window closes), goes away or the program quits.
class OVEditField : public QLineEdit, public OVModelEditorInterface {
    Q_OBJECT
public:
    static constexpr int kTypingDelayMs = 750;

    explicit OVEditField(QWidget* parent = nullptr);
    ~OVEditField() override;

    [[nodiscard]] OVVariant OVValue() const override { return text().toStdString(); }
    void setOVValue(const OVVariant& value) override;
    [[nodiscard]] QWidget& widget() override { return *this; }

    // The field's mask as the stepper reads it ("###": three digits).
    [[nodiscard]] const QString& mask() const noexcept { return myMask; }
    void setMask(QString mask) { myMask = std::move(mask); }
    // A password field hides what is typed. Its value goes through the record's password
    // setter (the keyring); without a keyring the field says that one is needed.
    void setPasswordField(bool password);
    // Shows the text as if the user typed it.
    void setUserText(const QString& text);
    [[nodiscard]] bool writePending() const { return myTyping.isActive(); }
    // Writes a pending change now.
    void flushPending();

    // How keyring availability is asked (off the main thread); tests replace it.
    static void setKeyringCheck(std::function<bool()> check);

Q_SIGNALS:
    // The user paused typing (or left the field) and the text was written.
    void DoneTyping();
    // A password field learned that no keyring can keep its password.
    void keyringMissing();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void typed();
    void doneTyping();
    [[nodiscard]] int saveMode() const;
    void checkKeyring();

    QTimer myTyping;
    QString myMask;
};

// Value: the text. Filled from a list; a row is found by its text.
class OVComboBox : public QComboBox, public OVModelEditorInterface {
    Q_OBJECT
public:
    explicit OVComboBox(QWidget* parent = nullptr);
    ~OVComboBox() override { detach(); }

    void populate(const QStringList& rows);
    [[nodiscard]] int findRow(const QString& text) const { return findText(text); }

    [[nodiscard]] OVVariant OVValue() const override { return currentText().toStdString(); }
    void setOVValue(const OVVariant& value) override;
    [[nodiscard]] QWidget& widget() override { return *this; }

private:
    // Writes the text when it differs from the one last shown or written.
    void commitText();

    QString myShown;
};

// Value: the text, shown only. It may fit its size to the text and say so.
class OVStaticText : public QLabel, public OVModelEditorInterface {
    Q_OBJECT
public:
    explicit OVStaticText(QWidget* parent = nullptr);
    ~OVStaticText() override { detach(); }

    void setAutoResize(bool autoResize) { myAutoResize = autoResize; }

    [[nodiscard]] OVVariant OVValue() const override { return text().toStdString(); }
    void setOVValue(const OVVariant& value) override;
    [[nodiscard]] QWidget& widget() override { return *this; }

Q_SIGNALS:
    void resized();

private:
    bool myAutoResize = false;
};

// Value: the selected row's text (null when none); setting it selects the first row with it.
class OVListbox : public QListWidget, public OVModelEditorInterface {
    Q_OBJECT
public:
    explicit OVListbox(QWidget* parent = nullptr);
    ~OVListbox() override { detach(); }

    [[nodiscard]] OVVariant OVValue() const override;
    void setOVValue(const OVVariant& value) override;
    [[nodiscard]] QWidget& widget() override { return *this; }
};
