/*
 * Lets the user import sender addresses either from a supported e-mail program or from any file.
 * showWithin runs the sheet modally. On OK, the file choice goes to ClientModule::importSenders
 * and the program choice goes to importFromProgram with the program's name as shown in the pop-up.
 * chooseFile starts in the remembered folder and stores the folder of the chosen file.
 * importFromProgram asks the program's script for its addresses on a worker thread, writes the
 * answer to a file in the support folder and imports that file.
 */
#include "desktop/senderimport.h"

#include "core/log.h"
#include "desktop/boundcontrols.h"
#include "desktop/clientmodule.h"
#include "desktop/desktopapp.h"
#include "filter/senders.h"
#include "localmail/mailclient.h"
#include "localmail/mailclientsmodule.h"
#include "persistence/model.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QVBoxLayout>

SenderImportSheet::SenderImportSheet(QWidget* parent)
    : QDialog(parent), myFromProgram(new QRadioButton(tr("Import from &email program"), this)),
      myFromFile(new QRadioButton(tr("Import addresses from any &file"), this)),
      myClient(new OVComboBox(this)), myImport(new QPushButton(tr("Import"), this)) {
    setWindowTitle(tr("Import Addresses"));
    setWindowModality(Qt::WindowModal);
    myClient->setObjectName(QStringLiteral("emailClient"));
    myClient->populate(MailClientsModule::supportedClients());
    myClient->setAccessibleName(tr("E-mail program"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Import new email addresses into your Kestrix Senders list")));
    layout->addWidget(myFromProgram);
    auto* clientRow = new QHBoxLayout;
    // Indents the pop-up by three average characters, so it sits under its radio button.
    clientRow->addSpacing(fontMetrics().averageCharWidth() * 3);
    clientRow->addWidget(myClient, 1);
    layout->addLayout(clientRow);
    layout->addWidget(myFromFile);
    auto* note = new QLabel(
        tr("Note: You can also import any file just by dragging it into the Senders list"));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    buttons->addButton(myImport, QDialogButtonBox::AcceptRole);
    myImport->setDefault(true);
    // Wide enough for either caption, so that switching never cuts one off.
    myImport->setText(tr("Choose File..."));
    myImport->setMinimumWidth(myImport->sizeHint().width());
    layout->addWidget(buttons);
    // The sheet takes the size of its contents and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    OVModelEditorGlobals::AttachEditorsToModel(*this, OVModelGlobals::model("displayPrefs"));
    // Without an e-mail program to ask, only a file is left.
    myFromProgram->setEnabled(myClient->count() > 0);
    (myClient->count() > 0 ? myFromProgram : myFromFile)->setChecked(true);
    // toggled fires whether the program button turns on or off, and the two buttons are exclusive,
    // so every switch updates the caption and the pop-up.
    connect(myFromProgram, &QRadioButton::toggled, this, &SenderImportSheet::choiceChanged);
    // Sets the caption and pop-up state for the choice made above.
    choiceChanged();
}

void SenderImportSheet::choiceChanged() {
    const bool fromFile = myFromFile->isChecked();
    myImport->setText(fromFile ? tr("Choose File...") : tr("Import"));
    myClient->setEnabled(!fromFile);
}

void SenderImportSheet::showWithin(QWidget* window) {
    SenderImportSheet sheet(window);
    if (sheet.exec() != QDialog::Accepted)
        return;
    sheet.hide();
    // The pop-up's current text is the program name passed on.
    if (sheet.fileChoice().isChecked())
        ClientModule::importSenders(window);
    else
        SenderImport::importFromProgram(sheet.emailClient().currentText());
}

namespace SenderImport {

void chooseFile(QWidget* window) {
    QString folder = QString::fromStdString(OVDesktopApp::displayPref(kLocationKey).toString());
    // The fallbacks run: the remembered folder when it still exists, else the Desktop, else the
    // home folder. A remembered folder that was deleted starts the dialog on the Desktop.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    QFileDialog dialog(window, QFileDialog::tr("Choose any file containing email addresses:"),
                       folder);
    dialog.setObjectName(QStringLiteral("SenderImportDialog"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QFileDialog::tr("Import"));
    // Cancelling leaves the remembered folder as it was and imports nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    // The folder, not the file, is remembered.
    OVDesktopApp::setDisplayPref(kLocationKey, QFileInfo(file).absolutePath().toStdString());
    SenderTable::shared()->importAddresses(file);
}

void importFromProgram(const QString& program) {
    // A program named X writes to "X addresses.txt" in the support folder.
    const QString file = QDir(MailClientsModule::supportFolder())
                             .filePath(program + QStringLiteral(" addresses.txt"));
    // program and file are captured by value, so the thread holds its own copies after this
    // function returns.
    QThread* worker = QThread::create([program, file] {
        try {
            const std::string answer = MailClientAS(program.toStdString()).perform("addresses");
            // QSaveFile replaces the file only on commit, so a failed write leaves no partial
            // file. Any failure throws and is logged, and then nothing is imported.
            QSaveFile out(file);
            if (!out.open(QIODevice::WriteOnly) ||
                out.write(answer.data(), static_cast<qint64>(answer.size())) < 0 || !out.commit())
                throw OVException("Cannot write " + file.toStdString());
            SenderTable::shared()->importAddresses(file);
        } catch (...) {
            OVLog::process(std::current_exception(), "SenderImport.importFromProgram", false);
        }
    });
    worker->setObjectName(QStringLiteral("SenderImportProgram"));
    // The thread object deletes itself once the work is finished.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

} // namespace SenderImport
