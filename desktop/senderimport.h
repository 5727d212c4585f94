// Desktop layer: the address import as the user starts it: the sheet "Import Addresses" asks
// whether the addresses come from an e-mail program (its control script's "addresses" answer)
// or from any file, and an import from a file asks for the file. The import itself runs on the
// senders table's import queue. Main thread only.
#pragma once

#include <QDialog>
#include <QString>

class OVComboBox;
class QPushButton;
class QRadioButton;

class SenderImportSheet : public QDialog {
    Q_OBJECT
public:
    explicit SenderImportSheet(QWidget* parent = nullptr);

    // Shows the sheet within the window and runs the import chosen.
    static void showWithin(QWidget* window);

    [[nodiscard]] QRadioButton& programChoice() const { return *myFromProgram; }
    [[nodiscard]] QRadioButton& fileChoice() const { return *myFromFile; }
    [[nodiscard]] OVComboBox& emailClient() const { return *myClient; }
    [[nodiscard]] QPushButton& importButton() const { return *myImport; }

private:
    void choiceChanged();

    QRadioButton* myFromProgram;
    QRadioButton* myFromFile;
    OVComboBox* myClient;
    QPushButton* myImport;
};

namespace SenderImport {

// The display setting of the folder the last file was chosen in.
inline constexpr const char* kLocationKey = "sender_import_location";

// Asks for a file within the window (starting in the folder of the last import, else on the
// Desktop) and imports it; the folder is kept for the next time.
void chooseFile(QWidget* window);
// Imports the addresses the e-mail program's script answers to "addresses" (one a line); the
// script runs off the main thread. A program without addresses imports nothing.
void importFromProgram(const QString& program);

} // namespace SenderImport
