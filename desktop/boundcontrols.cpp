/*
 * Implements the bound controls on Qt widgets. Each control connects a user-only signal to
 * userChangedValue and maps its widget state to and from an OVVariant. The helpers that rebuild
 * rows (setValues, populate) clear readiness, so the rebuild writes nothing back. The edit field
 * delays writes with a single-shot timer and flushes a pending write on focus loss, hide,
 * destruction and application quit. A password field asks for the keyring on a pool thread and
 * reports back on the main thread, through a check function that all fields share under a mutex.
 */
#include "desktop/boundcontrols.h"

#include "desktop/recordrect.h"
#include "retrieval/keychain.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace {

QString textOf(const OVVariant& value) {
    return QString::fromStdString(value.toString());
}

// The mutex guards replacing the shared check in setKeyringCheck against copying it in
// checkKeyring; the default asks OVKeychain.
std::mutex keyringCheckLock;
std::function<bool()>& keyringCheck() {
    static std::function<bool()> check = [] { return OVKeychain::available(); };
    return check;
}

} // namespace

// ---------------------------------------------------------------------------------------------

OVCheckbox::OVCheckbox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    // Qt emits clicked on user interaction but not on setChecked, so showing a value writes
    // nothing.
    connect(this, &QCheckBox::clicked, this, [this] { userChangedValue(); });
}

// ---------------------------------------------------------------------------------------------

OVPopupMenu::OVPopupMenu(QWidget* parent) : QComboBox(parent) {
    // activated is emitted only for user choices, unlike currentIndexChanged.
    connect(this, &QComboBox::activated, this, [this] { userChangedValue(); });
}

void OVPopupMenu::setValues(const QStringList& rows) {
    // The value is taken before clear() and shown again after the rebuild. With tags this
    // reselects the row carrying the same tag; without tags it reselects the same index, e.g. 2,
    // even if that row now holds other text.
    const OVVariant value = OVValue();
    const bool ready = readyForUser();
    setReadyForUser(false);
    clear();
    for (const QString& row : rows) {
        if (row == QLatin1String("-"))
            insertSeparator(count());
        else
            addItem(row);
    }
    // Adding the first item to an empty combo box selects row 0, so the selection is cleared
    // before the old value is shown again.
    setCurrentIndex(-1);
    setReadyForUser(ready);
    showValue(value);
}

void OVPopupMenu::setRowTags(std::vector<OVVariant> tags) {
    myTags = std::move(tags);
    myUsesTags = true;
}

OVVariant OVPopupMenu::OVValue() const {
    const int row = currentIndex();
    if (!myUsesTags)
        return row;
    if (row < 0 || static_cast<std::size_t>(row) >= myTags.size())
        return {};
    return myTags[static_cast<std::size_t>(row)];
}

void OVPopupMenu::setOVValue(const OVVariant& value) {
    if (!myUsesTags) {
        // A null or out-of-range index selects nothing: with 3 rows, a value of 5 gives -1.
        const int row = value.isNull() ? -1 : value.toInt();
        setCurrentIndex(row >= 0 && row < count() ? row : -1);
        return;
    }
    setCurrentIndex(rowOfTag(value));
}

int OVPopupMenu::rowOfTag(const OVVariant& tag) const {
    // Only rows that both exist and carry a tag are searched: 4 tags on 2 rows search rows 0 and
    // 1.
    const std::size_t rows = std::min(myTags.size(), static_cast<std::size_t>(count()));
    for (std::size_t row = 0; row < rows; ++row) {
        const OVVariant& candidate = myTags[row];
        // Stored settings come back as text: a tag 3 matches a stored "3".
        const bool match = tag.isNull() || candidate.isNull()
                               ? tag.isNull() && candidate.isNull()
                               : candidate == tag || candidate.toString() == tag.toString();
        if (match)
            return static_cast<int>(row);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------

OVEditField::OVEditField(QWidget* parent) : QLineEdit(parent) {
    // Starting an active timer restarts it, so each keystroke restarts the wait: keys at 0, 500
    // and 1000 ms give one write at 1750 ms.
    myTyping.setSingleShot(true);
    myTyping.setTimerType(Qt::PreciseTimer);
    myTyping.setInterval(kTypingDelayMs);
    connect(&myTyping, &QTimer::timeout, this, &OVEditField::doneTyping);
    connect(this, &QLineEdit::textEdited, this, &OVEditField::typed);
    // The quit hook lets a pending write go out before the program ends; without an application
    // instance there is no hook.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OVEditField::flushPending);
}

OVEditField::~OVEditField() {
    // The pending write goes out first, while the line edit and its text still exist.
    flushPending();
    detach();
}

void OVEditField::setOVValue(const OVVariant& value) {
    setText(textOf(value));
}

void OVEditField::setPasswordField(bool password) {
    setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    // Only switching the password mode on starts a check; switching it off does not undo an
    // earlier placeholder.
    if (password)
        checkKeyring();
}

void OVEditField::setKeyringCheck(std::function<bool()> check) {
    std::lock_guard guard(keyringCheckLock);
    keyringCheck() = std::move(check);
}

void OVEditField::checkKeyring() {
    std::function<bool()> check;
    {
        std::lock_guard guard(keyringCheckLock);
        // The check is copied under the lock, so the pool thread runs its own copy even if
        // setKeyringCheck replaces it meanwhile.
        check = keyringCheck();
    }
    // Asking the keyring may wait on D-Bus; the answer comes back to the field, if it still
    // exists.
    QThreadPool::globalInstance()->start([check, field = QPointer<OVEditField>(this)] {
        if (check())
            return;
        // The result is posted to the application object, which runs it on the main thread. There
        // the QPointer shows whether the field was destroyed while the check ran.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [field] {
                if (!field)
                    return;
                const QString text = tr("A keyring (GNOME Keyring, KeePassXC or KWallet) is "
                                        "needed to save this password.");
                field->setPlaceholderText(text);
                field->setToolTip(text);
                Q_EMIT field->keyringMissing();
            },
            Qt::QueuedConnection);
    });
}

void OVEditField::setUserText(const QString& text) {
    setText(text);
    // setText does not emit textEdited, so typed() is called directly to take the same readiness
    // and delay path as real typing.
    typed();
}

void OVEditField::typed() {
    if (!readyForUser())
        return;
    // Under save mode 2 each keystroke is written at once; any other mode waits for the pause.
    if (saveMode() == 2)
        userChangedValue();
    else
        myTyping.start();
}

void OVEditField::doneTyping() {
    // The timer is stopped so that a direct call from flushPending does not leave it to fire a
    // second write.
    myTyping.stop();
    Q_EMIT DoneTyping();
    userChangedValue();
}

void OVEditField::flushPending() {
    if (myTyping.isActive())
        doneTyping();
}

void OVEditField::focusOutEvent(QFocusEvent* event) {
    flushPending();
    QLineEdit::focusOutEvent(event);
}

void OVEditField::hideEvent(QHideEvent* event) {
    flushPending();
    QLineEdit::hideEvent(event);
}

int OVEditField::saveMode() const {
    if (const OVModelPtr& model = OVmodel())
        return model->savemode();
    if (const OVRecordRect* editor = recordEditor(); editor && editor->model())
        return editor->model()->savemode();
    // Without any model the field counts as mode 1 and so delays its writes.
    return 1;
}

// ---------------------------------------------------------------------------------------------

OVComboBox::OVComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::textActivated, this, &OVComboBox::commitText);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &OVComboBox::commitText);
}

void OVComboBox::commitText() {
    // textActivated and editingFinished can both fire for one entry; comparing with myShown writes
    // it once and skips a value the program just showed.
    if (currentText() == myShown)
        return;
    myShown = currentText();
    userChangedValue();
}

void OVComboBox::populate(const QStringList& rows) {
    const QString text = currentText();
    const bool ready = readyForUser();
    setReadyForUser(false);
    clear();
    addItems(rows);
    // The edited text survives the rebuild, and myShown stays unchanged, so the next commit
    // compares with the last shown value.
    setEditText(text);
    setReadyForUser(ready);
}

void OVComboBox::setOVValue(const OVVariant& value) {
    myShown = textOf(value);
    // A text no row holds gives index -1, but the edit text still shows it, so values outside the
    // list are kept.
    setCurrentIndex(findRow(myShown));
    setEditText(myShown);
}

// ---------------------------------------------------------------------------------------------

OVStaticText::OVStaticText(QWidget* parent) : QLabel(parent) {}

void OVStaticText::setOVValue(const OVVariant& value) {
    setText(textOf(value));
    if (!myAutoResize)
        return;
    // The label is resized before resized() is emitted, so receivers see the new size.
    adjustSize();
    Q_EMIT resized();
}

// ---------------------------------------------------------------------------------------------

OVListbox::OVListbox(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // itemSelectionChanged also fires for changes the program makes, so only a ready control
        // writes; showValue clears readiness.
        if (readyForUser())
            userChangedValue();
    });
}

OVVariant OVListbox::OVValue() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return {};
    // Only the first selected row's text is the value.
    return selected.first()->text().toStdString();
}

void OVListbox::setOVValue(const OVVariant& value) {
    // The selection is cleared first, so a null value or one matching no row leaves nothing
    // selected.
    clearSelection();
    if (value.isNull())
        return;
    const QList<QListWidgetItem*> found = findItems(textOf(value), Qt::MatchExactly);
    if (!found.isEmpty())
        setCurrentItem(found.first());
}
