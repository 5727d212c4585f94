/*
 * Builds the log window: a level pop-up, a read-only text of log lines and a debug-mode check box.
 * Choosing a level stores it in the display setting "logWindowDisplay" and makes the text field
 * drop its listener and start a new one from that level. Each listener hands lines from any thread
 * to the field through queued calls. Each line is tagged with the field's generation, so lines
 * from a replaced listener are dropped. Toggling debug mode refills the pop-up with the other
 * level list and picks the stored level again.
 */
#include "desktop/logwindow.h"

#include "desktop/desktopapp.h"
#include "desktop/prefbinding.h"
#include "desktop/programname.h"
#include "desktop/windowbounds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <span>

namespace {

// A pop-up entry: the text shown, and the log level kept as the item's data.
struct Level {
    const char* text;
    int level;
};
// Debug mode offers all six levels; the stored level is looked up among these by number.
const Level kDebugLevels[] = {{"Debug Reports", 1}, {"Status Reports", 2},   {"Warnings", 3},
                              {"State Errors", 4},  {"Developer Errors", 5}, {"Code Errors", 6}};
// Normal mode offers three. A stored debug-only level such as 1 is not found here, so fillLevels
// falls back to the first row.
const Level kLevels[] = {{"Status Reports", 2}, {"Warnings", 3}, {"Errors", 4}};

} // namespace

// Entries may come on any thread; each line is handed to the field on its own thread.
class OVLogEditField::Writer : public OVLogEventHandler {
public:
    // Takes the field's generation as it is now, so listenFrom must increment it before
    // constructing the writer.
    Writer(OVLogEditField& field, int level)
        : OVLogEventHandler(level), myField(&field), myGeneration(field.myGeneration) {
        attachToLog();
    }
    // Stops the log from calling report once the writer is gone.
    ~Writer() override { OVEventGlobals::stopListening(this); }

protected:
    void report(const OVLogEntry& entry) override {
        // The lambda captures the QPointer and the generation by value. The queued call therefore
        // does nothing if the field was destroyed or has moved on to a newer writer meanwhile.
        QMetaObject::invokeMethod(
            myField.data(),
            [field = myField, generation = myGeneration,
             line = QString::fromStdString(entry.logString())] {
                // Lines still on their way from an earlier level are dropped.
                if (field && field->myGeneration == generation)
                    field->append(line);
            },
            Qt::QueuedConnection);
    }
    [[nodiscard]] std::string myName() const override { return "OVLogEditField"; }

private:
    QPointer<OVLogEditField> myField;
    int myGeneration;
};

OVLogEditField::OVLogEditField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("logText"));
    setReadOnly(true);
    // Once 5,000 lines are reached, the oldest are dropped.
    setMaximumBlockCount(kMaximumLines);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Listens at the error level until the window chooses its own.
    listenFrom(OVException::Error);
}

OVLogEditField::~OVLogEditField() {
    myWriter.reset();
}

void OVLogEditField::listenFrom(int level) {
    // The old writer is released and the text cleared first. The increment then makes any line
    // still queued from the old writer stale, so none lands after the clear.
    myWriter.reset();
    clear();
    ++myGeneration;
    myWriter = std::make_shared<Writer>(*this, level);
}

int OVLogEditField::level() const {
    // myWriter is set by the constructor's listenFrom and by each later call.
    return myWriter->level();
}

void OVLogEditField::append(const QString& line) {
    appendPlainText(line);
}

LogWindow::LogWindow(std::function<void()> showOptions, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("LogWindow"));
    setWindowTitle(QStringLiteral("%1 Log").arg(QLatin1String(kProgramDisplayName)));
    myShow = new QComboBox(this);
    myShow->setObjectName(QStringLiteral("show"));
    auto* showLabel = new QLabel(QStringLiteral("&Show:"), this);
    showLabel->setBuddy(myShow);
    auto* worse = new QLabel(QStringLiteral("and worse"), this);
    myText = new OVLogEditField(this);
    myDebug = new QCheckBox(QStringLiteral("Show debugging info in errors and log"), this);
    myDebug->setObjectName(QStringLiteral("debugMode"));
    // The check box follows the display setting "debugMode"; toggling it refills the pop-up for
    // the new mode.
    DisplayPrefBinding::bind(*myDebug, "debugMode");
    connect(myDebug, &QCheckBox::toggled, this, &LogWindow::fillLevels);
    auto* options = new QPushButton(QStringLiteral("Error Options..."), this);
    options->setObjectName(QStringLiteral("options"));
    connect(options, &QPushButton::clicked, this, std::move(showOptions));
    // activated fires only for the user's choice; fillLevels calls chooseLevel directly instead.
    connect(myShow, &QComboBox::activated, this, &LogWindow::chooseLevel);

    auto* top = new QHBoxLayout;
    top->addWidget(showLabel);
    top->addWidget(myShow);
    top->addWidget(worse);
    top->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(myDebug, 1);
    bottom->addWidget(options);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(myText, 1);
    layout->addLayout(bottom);
    resize(640, 400);
    // Fills the pop-up and starts listening at the stored level.
    fillLevels();
}

LogWindow::~LogWindow() = default;

void LogWindow::fillLevels() {
    myShow->clear();
    const bool debug = OVLog::debugMode();
    for (const Level& level :
         debug ? std::span<const Level>(kDebugLevels) : std::span<const Level>(kLevels))
        myShow->addItem(QLatin1String(level.text), level.level);
    // Example: a stored level of 5 in normal mode is not among 2, 3 and 4. chosen is then -1, so
    // row 0, Status Reports, is chosen and stored.
    const int chosen = myShow->findData(OVDesktopApp::displayPref("logWindowDisplay").toInt());
    chooseLevel(chosen >= 0 ? chosen : 0);
}

void LogWindow::chooseLevel(int row) {
    myShow->setCurrentIndex(row);
    const int level = myShow->itemData(row).toInt();
    // Writes the setting only when it differs. listenFrom then clears and restarts the text even
    // when the level is unchanged.
    if (OVDesktopApp::displayPref("logWindowDisplay").toInt() != level)
        OVDesktopApp::setDisplayPref("logWindowDisplay", level);
    myText->listenFrom(level);
}

void LogWindow::showEvent(QShowEvent* event) {
    // Restores the saved bounds before the window appears; hideEvent saves them under the same
    // name.
    OVModelEditorGlobals::setBounds(*this, QLatin1String(kBoundsName));
    QWidget::showEvent(event);
}

void LogWindow::hideEvent(QHideEvent* event) {
    OVModelEditorGlobals::saveBounds(*this, QLatin1String(kBoundsName));
    QWidget::hideEvent(event);
}
