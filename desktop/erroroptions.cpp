/*
 * Builds the Error Options dialog: check boxes bound to display preferences by key, a level pop-up
 * that writes straight to the error popper, a button that clears the error skip list, and Close.
 * Each control takes effect as it changes, and Close only accepts the dialog. The level handler
 * keeps the popper by reference, so the popper must outlive the dialog.
 */
#include "desktop/erroroptions.h"

#include "core/exceptions.h"
#include "desktop/desktopapp.h"
#include "desktop/errorskiplist.h"
#include "desktop/errorwindowpopper.h"
#include "desktop/prefbinding.h"
#include "desktop/programname.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Makes a check box whose object name is its preference key and binds it to that preference
// through DisplayPrefBinding.
QCheckBox* prefBox(const QString& text, const char* key, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(key));
    DisplayPrefBinding::bind(*box, key);
    return box;
}

} // namespace

ErrorOptionsWindow::ErrorOptionsWindow(OVErrorWindowPopper& popper, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ErrorOptions"));
    setWindowTitle(QStringLiteral("Error Options"));
    auto* alertInBG = prefBox(QStringLiteral("Alert me to errors when %1 is in the background")
                                  .arg(QLatin1String(kProgramDisplayName)),
                              "alertInBG", this);
    auto* level = new QComboBox(this);
    level->setObjectName(QStringLiteral("ErrorWindowLevel"));
    // Each row's data is its level as qint64, and the current row is found from the popper's
    // level. A level matching neither row makes findData give -1, so no row is selected.
    level->addItem(QStringLiteral("Errors only"), qint64(OVException::Error));
    level->addItem(QStringLiteral("Errors and Warnings"), qint64(OVException::Warning));
    level->setCurrentIndex(level->findData(qint64(popper.level())));
    // activated fires only on the user's choice, not on the setCurrentIndex above, so building the
    // dialog writes nothing back to the popper.
    connect(level, &QComboBox::activated, this,
            [&popper, level](int row) { popper.setWindowLevel(level->itemData(row).toInt()); });
    auto* levelLabel = new QLabel(QStringLiteral("Show error window for:"), this);
    levelLabel->setBuddy(level);
    // Debug mode is for support: once turned off here it is gone until turned on elsewhere.
    auto* debug =
        prefBox(QStringLiteral("Show debugging info in errors and log"), "DebugMode", this);
    debug->setVisible(OVDesktopApp::displayPref("DebugMode").toBool());
    auto* beep = prefBox(QStringLiteral("Beep when showing errors"), "BeepOnError", this);
    auto* reset = new QPushButton(QStringLiteral("Reset to show all future errors"), this);
    reset->setObjectName(QStringLiteral("resetButton"));
    // The button is not auto-default, so Enter goes to Close rather than clearing the skip list.
    reset->setAutoDefault(false);
    auto* resetDone = new QLabel(QStringLiteral("All errors will be shown"), this);
    resetDone->setObjectName(QStringLiteral("resetDone"));
    resetDone->hide();
    // Within this dialog the reset happens once: the button hides and the confirmation takes its
    // place.
    connect(reset, &QPushButton::clicked, this, [reset, resetDone] {
        ErrorSkipList::reset();
        reset->hide();
        resetDone->show();
    });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(levelLabel);
    // The pop-up takes the row's spare width, while the label keeps its own size.
    levelRow->addWidget(level, 1);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset);
    resetRow->addWidget(resetDone);
    resetRow->addStretch(1);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    closeRow->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(alertInBG);
    layout->addLayout(levelRow);
    layout->addWidget(debug);
    layout->addWidget(beep);
    layout->addLayout(resetRow);
    layout->addLayout(closeRow);
}
