// Desktop layer: the report options dialog that "Take Revenge..." shows first: one box per
// reporting authority, bound to whether it takes part in the reports the user asks for, and OK
// only while at least one box is ticked. Before a report, the folder of the external reporting
// program is checked: when that program takes part and its folder is missing, the user chooses
// one. Main thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QPushButton;

class ReportOptionsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit ReportOptionsDialog(QWidget* window);

    // Shows the dialog; true for OK.
    static bool run(QWidget* window);
    // Whether the external reporting program can take the report: it does not take part, or its
    // folder exists, or the user chose one now (which is then stored). False when cancelled.
    static bool externalReporterReady(QWidget* window);
    // How the folder is chosen (a folder dialog by default); an empty answer cancels.
    static void setFolderChooser(std::function<QString(QWidget*)> chooser);

private:
    void updateOK();

    std::vector<QCheckBox*> myBoxes;
    QPushButton* myOK = nullptr;
};
