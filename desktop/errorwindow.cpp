/*
 * Builds the error window dialog, keeps the entries handed to it in a list and shows one at a
 * time. addError appends an entry, jumps to it and asks the WindowHider to show the window;
 * goToError refreshes the title, text, buttons, icon and skip box for the chosen index; report
 * opens a mail to the bug-report address; done empties the list. myCurrent is -1 whenever the list
 * is empty, and the skip-box handler and report check for that before indexing.
 */
#include "desktop/errorwindow.h"

#include "core/folders.h"
#include "core/log.h"
#include "desktop/errorskiplist.h"
#include "desktop/prefbinding.h"
#include "desktop/programname.h"
#include "desktop/windowhider.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// The date in the locale's short format, the time always as 24-hour hours, minutes and seconds,
// such as the date followed by "14:05:09".
QString shortDateLongTime(const QDateTime& time) {
    return QLocale().toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           time.toString(QStringLiteral("HH:mm:ss"));
}

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* made = new QPushButton(text, parent);
    made->setObjectName(QLatin1String(name));
    // Auto-default is off so that only Close, made the default in build, answers Enter.
    made->setAutoDefault(false);
    return made;
}

} // namespace

QCheckBox* makeAlertInBackgroundBox(QWidget* parent) {
    auto* box = new QCheckBox(QStringLiteral("Alert me to errors when %1 is in the background")
                                  .arg(QLatin1String(kProgramDisplayName)),
                              parent);
    box->setObjectName(QStringLiteral("alertInBG"));
    // The check state is bound to the display preference "alertInBG", so every box made here shows
    // and stores the same setting.
    DisplayPrefBinding::bind(*box, "alertInBG");
    return box;
}

OVErrorWindow::OVErrorWindow(WindowHider& hider, Actions actions)
    : myHider(hider), myActions(std::move(actions)) {
    setObjectName(QLatin1String(kObjectName));
    build();
}

OVErrorWindow::~OVErrorWindow() = default;

void OVErrorWindow::build() {
    myIcon = new QLabel(this);
    myIcon->setObjectName(QStringLiteral("icon"));
    myIcon->setAlignment(Qt::AlignTop);
    myTime = new QLabel(this);
    myTime->setObjectName(QStringLiteral("time"));
    myText = new QLabel(this);
    myText->setObjectName(QStringLiteral("text"));
    // Plain text, so a message that contains markup is shown exactly as logged.
    myText->setTextFormat(Qt::PlainText);
    myText->setWordWrap(true);
    myText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    myText->setMinimumWidth(420);
    myDontShow = new QCheckBox(QStringLiteral("Don't show this message again"), this);
    myDontShow->setObjectName(QStringLiteral("dontShow"));
    // Toggling writes straight to the skip list for the entry on show; goToError blocks this
    // signal while it sets the box, so moving between entries never rewrites the list.
    connect(myDontShow, &QCheckBox::toggled, this, [this](bool on) {
        if (myCurrent >= 0)
            ErrorSkipList::setSkipped(myErrors[std::size_t(myCurrent)].message, on);
    });
    myBack = button(QStringLiteral("Back"), "back", this);
    myForward = button(QStringLiteral("Forward"), "forward", this);
    auto* log = button(QStringLiteral("Log"), "log", this);
    myReport = button(QStringLiteral("Report"), "reportButton", this);
    QCheckBox* alertInBG = makeAlertInBackgroundBox(this);
    auto* options = button(QStringLiteral("Options..."), "options", this);
    auto* close = button(QStringLiteral("Close"), "close", this);
    close->setDefault(true);

    connect(myBack, &QPushButton::clicked, this, &OVErrorWindow::prevError);
    connect(myForward, &QPushButton::clicked, this, &OVErrorWindow::nextError);
    connect(log, &QPushButton::clicked, this, [this] { myActions.showLog(); });
    connect(myReport, &QPushButton::clicked, this, &OVErrorWindow::report);
    connect(options, &QPushButton::clicked, this, [this] { myActions.showOptions(); });
    // Close accepts, which goes through done and forgets every entry.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(myTime);
    texts->addWidget(myText, 1);
    texts->addWidget(myDontShow);
    auto* top = new QHBoxLayout;
    top->addWidget(myIcon);
    top->addLayout(texts, 1);
    auto* moves = new QHBoxLayout;
    moves->addWidget(myBack);
    moves->addWidget(myForward);
    moves->addStretch(1);
    moves->addWidget(log);
    moves->addWidget(myReport);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(alertInBG, 1);
    bottom->addWidget(options);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(moves);
    layout->addLayout(bottom);
}

void OVErrorWindow::addError(const OVLogEntry& entry, const std::string& logText) {
    // The entry's fields are copied so the log entry need not outlive the call; goToError(count()
    // - 1) then shows the newest, such as index 2 once a third entry arrives.
    myErrors.push_back({entry.message(), entry.level(), entry.report(), entry.time(), logText});
    goToError(count() - 1);
    myHider.showAsError(*this);
}

bool OVErrorWindow::reportable(const Error& error) const {
    // The Report button needs both the entry's own report flag and a non-empty bug-report address.
    return error.report && !OVLog::bugReportAddress().empty();
}

void OVErrorWindow::goToError(int index) {
    // An index out of range beeps and leaves the current entry unchanged, as when Forward is
    // pressed on the last entry.
    if (index < 0 || index >= count()) {
        QApplication::beep();
        return;
    }
    myCurrent = index;
    const Error& error = myErrors[std::size_t(index)];
    const bool warning = error.level == OVException::Warning;
    const QString kind = warning ? QStringLiteral("Warning") : QStringLiteral("Error");
    const QString program = QLatin1String(kProgramDisplayName);
    // With three entries at index 1 the title is the program name followed by "Error 2 of 3"; with
    // a single entry it is only the program name and the kind.
    const bool several = count() > 1;
    setWindowTitle(
        several ? QStringLiteral("%1 %2 %3 of %4").arg(program, kind).arg(index + 1).arg(count())
                : program + QLatin1Char(' ') + kind);
    myTime->setText(shortDateLongTime(error.time));
    // The message is cut to kMaximumText (255) characters before the report sentence is added, so
    // that sentence is never cut off.
    QString text = QString::fromStdString(error.message).left(kMaximumText);
    const bool reported = reportable(error);
    if (reported)
        text += QStringLiteral(" Please report this error by clicking the Report button below.");
    myText->setText(text);
    myReport->setVisible(reported);
    // Back and Forward are hidden when there is only one entry, and disabled at the first and last
    // entry respectively.
    myBack->setVisible(several);
    myForward->setVisible(several);
    myBack->setEnabled(index > 0);
    myForward->setEnabled(index < count() - 1);
    {
        // Blocks toggled so that setting the box for this entry does not write to the skip list.
        const QSignalBlocker quiet(myDontShow);
        myDontShow->setChecked(ErrorSkipList::isSkipped(error.message));
    }
    // The icon is sized as the style sizes message-box icons.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    myIcon->setPixmap(
        style()
            ->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxCritical,
                           nullptr, this)
            .pixmap(side, side));
    // Exposes the kind as a dynamic property that style sheets and property lookups can read.
    myIcon->setProperty("kind", warning ? QStringLiteral("warning") : QStringLiteral("error"));
}

void OVErrorWindow::report() const {
    const std::string address = OVLog::bugReportAddress();
    // The missing address is raised before myCurrent is checked, so it surfaces even with no entry
    // shown.
    if (address.empty())
        throw OVException("Developer: assign an email address to app.framework.bugReportAddress.");
    if (myCurrent < 0)
        return;
    const Error& error = myErrors[std::size_t(myCurrent)];
    const QString program = QLatin1String(kProgramDisplayName);
    // %1 is the program name, used twice, %2 the version, %3 the operating system's name, %4 the
    // message and %5 the log text saved with the entry.
    const QString body =
        QStringLiteral("Please describe what %1 was doing when this error happened:\n\n\n\n"
                       "No one will reply to this message. If you need help, please go through "
                       "the support page.\n\n"
                       "Received this error in %1 %2 (%3): %4\n\nRecent activity:\n%5")
            .arg(program, QStringLiteral(KESTRIX_VERSION), QSysInfo::prettyProductName(),
                 QString::fromStdString(error.message), QString::fromStdString(error.logText));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), program + QStringLiteral(" error report"));
    query.addQueryItem(QStringLiteral("body"), body);
    QUrl mail(QStringLiteral("mailto:") + QString::fromStdString(address));
    // QUrlQuery encodes subject and body into the mailto URL, which openUrl hands to the system's
    // mail handler.
    mail.setQuery(query);
    QDesktopServices::openUrl(mail);
}

void OVErrorWindow::done(int result) {
    // The list is emptied before QDialog::done, so every way of closing forgets the entries and
    // the next addError starts again at one entry.
    myErrors.clear();
    myCurrent = -1;
    QDialog::done(result);
}
