/*
 * Builds a window-modal dialog with one checkbox per row of the revenge table, in primary-key
 * order, each showing the row's name and its manual-revenge flag. Toggling a box writes the flag
 * straight to that row and saves it, so changes persist even when the dialog is cancelled, and OK
 * is enabled only while some box is ticked. externalReporterReady makes sure, when spamXon holds
 * for the manual-revenge column, that the stored folder exists, asks the user for one otherwise,
 * and keeps the choice in the settings.
 */
#include "desktop/reportoptions.h"

#include "model/coremodels.h"
#include "reporting/revenge.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString chooseFolder(QWidget* window) {
    return QFileDialog::getExistingDirectory(window,
                                             QStringLiteral("Choose the folder SpamX watches"));
}

std::function<QString(QWidget*)>& folderChooser() {
    // A replaceable chooser held in a function-local static, so it exists at first use; it
    // defaults to the folder dialog.
    static std::function<QString(QWidget*)> chooser = chooseFolder;
    return chooser;
}

} // namespace

ReportOptionsDialog::ReportOptionsDialog(QWidget* window) : QDialog(window) {
    setObjectName(QStringLiteral("reportOptionsDialog"));
    setWindowTitle(QStringLiteral("Take Revenge"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Take revenge on selected spams:"), this);
    title->setObjectName(QStringLiteral("reportTitle"));
    layout->addWidget(title);
    const RevengeTablePtr table = RevengeSettings::revengeTable();
    for (OVRecordSet rows = table->query("select * from " + table->tableName() + " order by " +
                                         std::string(RevengeColumns::primaryKey));
         !rows.eof(); rows.moveNext()) {
        const std::int64_t id = rows.field(RevengeColumns::primaryKey).toInt64();
        auto* box = new QCheckBox(
            QString::fromStdString(rows.field(RevengeColumns::name).toString()), this);
        // The object name carries the row's id, e.g. manualrevenge7 for id 7, so each box can be
        // found by name.
        box->setObjectName(QStringLiteral("manualrevenge%1").arg(id));
        box->setChecked(rows.field(RevengeColumns::manualrevenge).toBool());
        connect(box, &QCheckBox::toggled, this, [this, table, id](bool checked) {
            // Each toggle fetches the row by id and saves just this field.
            const OVRecordPtr record = table->getRecord(id);
            record->setField(RevengeColumns::manualrevenge, checked);
            record->save();
            updateOK();
        });
        myBoxes.push_back(box);
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    myOK = buttons->button(QDialogButtonBox::Ok);
    myOK->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Run once after building so that OK starts disabled when no box is ticked.
    updateOK();
}

void ReportOptionsDialog::updateOK() {
    // With no rows in the table there is no box, and OK stays disabled.
    myOK->setEnabled(std::any_of(myBoxes.begin(), myBoxes.end(),
                                 [](const QCheckBox* box) { return box->isChecked(); }));
}

bool ReportOptionsDialog::run(QWidget* window) {
    ReportOptionsDialog dialog(window);
    // True only when the user presses OK; the ticks are already saved either way.
    return dialog.exec() == QDialog::Accepted;
}

bool ReportOptionsDialog::externalReporterReady(QWidget* window) {
    // When spamXon is false for the manual-revenge column, no folder is needed.
    if (!RevengeSettings::revengeTable()->spamXon(RevengeColumns::manualrevenge.name))
        return true;
    const std::optional<QString> folder = RevengeSettings::SpamXFolder();
    // A stored folder that no longer exists as a directory makes the user choose again.
    if (folder && QFileInfo(*folder).isDir())
        return true;
    const QString chosen = folderChooser()(window);
    // An empty choice means the user cancelled: nothing is stored and the caller learns it is not
    // ready.
    if (chosen.isEmpty())
        return false;
    CoreModels::SettingsModel()->setValue("SpamXFolder", chosen.toStdString());
    return true;
}

void ReportOptionsDialog::setFolderChooser(std::function<QString(QWidget*)> chooser) {
    // A null chooser restores the folder dialog, so folderChooser() never holds an empty function.
    folderChooser() = chooser ? std::move(chooser) : chooseFolder;
}
