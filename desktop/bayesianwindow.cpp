/*
 * Runs the Bayesian corpus maintenance window. Prune, reset and show-tokens each confirm with an
 * alert sheet, then hand a Work to runOnWorker, which shows a window-modal progress dialog, sets
 * the busy cursor and runs the job on one QThread. When the thread ends, workEnded runs on the
 * main thread: it clears the busy state, restarts the agent for prune and reset, then shows the
 * failure or runs the job's finish step. Prune and reset go through withAgentStopped, which stops
 * the agent first and gives up, leaving the corpus alone, if that throws. Results cross threads
 * through shared_ptr captures.
 */
#include "desktop/bayesianwindow.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "desktop/alertsheet.h"
#include "desktop/tokenmaintenance.h"
#include "model/coremodels.h"
#include "model/settings.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

// One job of the worker: what it does there, what follows here, and how it went.
struct BayesianWindow::Work {
    // Runs on the worker thread, so it must not touch widgets; finish runs on the main thread, and
    // only when run did not throw.
    std::function<void()> run;
    std::function<void()> finish;
    // Set for prune and reset, so the agent stopped for them is started again whether the job
    // failed or not.
    bool restartAgent = false;
    // Whatever run threw, caught on the worker and read by workEnded after the thread has ended.
    std::exception_ptr failure;
};

namespace {

QLabel* explanation(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Rethrows to recover the message: a standard exception gives its what() text, anything else a
// fixed sentence.
QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    } catch (...) {
        return QStringLiteral("An unknown error happened.");
    }
}

// A number with thousands separators, also where the locale leaves them out by default.
QString withSeparators(std::int64_t number) {
    // Clearing OmitGroupSeparator forces grouping, so 1234567 shows as 1,234,567 in an English
    // locale.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qlonglong(number));
}

// Sorting is off while rows go in so they don't move on every insert; turning it back on sorts by
// the list's current sort column.
void fill(QTreeWidget& list, const std::vector<TokenMaintenance::Token>& tokens) {
    list.setSortingEnabled(false);
    list.clear();
    for (const TokenMaintenance::Token& token : tokens) {
        auto* item = new QTreeWidgetItem(&list);
        item->setText(0, QString::fromStdString(token.token));
        // Numbers, so the columns sort by value.
        item->setData(1, Qt::DisplayRole, qlonglong(token.id));
        item->setData(2, Qt::DisplayRole, token.score);
    }
    list.setSortingEnabled(true);
}

} // namespace

BayesianWindow::BayesianWindow(Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), myActions(std::move(actions)) {
    setObjectName(QLatin1String(kObjectName));
    setWindowTitle(QStringLiteral("Bayesian Maintenance"));
    build();
    // Room for a good part of each list once they show.
    resize(sizeHint().width(), sizeHint().height() + 20 * fontMetrics().height());
}

// Waits for a running job before the thread object is destroyed, since destroying a running
// QThread ends the program.
BayesianWindow::~BayesianWindow() {
    if (myWorker)
        myWorker->wait();
}

void BayesianWindow::build() {
    auto* pruneButton = new QPushButton(QStringLiteral("Prune Bayesian Corpus"), this);
    pruneButton->setObjectName(QStringLiteral("prune"));
    auto* resetButton = new QPushButton(QStringLiteral("Reset Bayesian Corpus"), this);
    resetButton->setObjectName(QStringLiteral("reset"));
    myShowTokens = new QPushButton(QStringLiteral("Show Significant Tokens"), this);
    myShowTokens->setObjectName(QStringLiteral("showTokens"));
    connect(pruneButton, &QPushButton::clicked, this, &BayesianWindow::prune);
    connect(resetButton, &QPushButton::clicked, this, &BayesianWindow::reset);
    connect(myShowTokens, &QPushButton::clicked, this, &BayesianWindow::showSignificantTokens);
    myShowTokensText = explanation(
        QStringLiteral("The significant tokens are useful spam and non-spam indicators, based on "
                       "your personal email history. This will show you which text patterns "
                       "have the greatest impact on Kestrix's decision-making process"),
        this);

    auto* actions = new QGridLayout;
    actions->addWidget(pruneButton, 0, 0, Qt::AlignTop);
    // The two short texts break where they always did; only the long one wraps.
    actions->addWidget(new QLabel(QStringLiteral("Remove old tokens that are slowing down\n"
                                                 "filtering without improving accuracy"),
                                  this),
                       0, 1);
    actions->addWidget(resetButton, 1, 0, Qt::AlignTop);
    actions->addWidget(new QLabel(QStringLiteral("Only click this if you think you've made a "
                                                 "serious training error\nwith Kestrix and want "
                                                 "to start over from scratch"),
                                  this),
                       1, 1);
    actions->addWidget(myShowTokens, 2, 0, Qt::AlignTop);
    actions->addWidget(myShowTokensText, 2, 1);
    actions->setColumnStretch(1, 1);

    myUntrained = explanation(QStringLiteral("Kestrix has not been trained yet, so no token "
                                             "tells spam from good mail."),
                              this);
    myUntrained->setObjectName(QStringLiteral("untrained"));
    myUntrained->hide();
    // The lists and the untrained note start hidden; loadTokens reveals the lists, and its finish
    // step sets the note.
    myLists = new QWidget(this);
    auto* lists = new QHBoxLayout(myLists);
    lists->setContentsMargins(0, 0, 0, 0);
    mySpamList = makeList("spamTokens");
    myGoodList = makeList("goodTokens");
    for (auto [title, list] :
         {std::pair{"Spam Tokens", mySpamList}, std::pair{"Non-Spam Tokens", myGoodList}}) {
        auto* box = new QGroupBox(QLatin1String(title), myLists);
        (new QVBoxLayout(box))->addWidget(list);
        lists->addWidget(box);
    }
    myLists->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(actions);
    layout->addWidget(myUntrained);
    layout->addWidget(myLists, 1);
    auto* preferences = new QPushButton(QStringLiteral("Show Bayesian Preferences"), this);
    preferences->setObjectName(QStringLiteral("showBayesian"));
    connect(preferences, &QPushButton::clicked, this, [this] {
        if (myActions.showBayesian)
            myActions.showBayesian();
    });
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(preferences);
    layout->addLayout(bottom);
}

// Disabled until tokens load, and sorted by score, highest first, by default.
QTreeWidget* BayesianWindow::makeList(const char* name) {
    auto* list = new QTreeWidget(this);
    list->setObjectName(QLatin1String(name));
    list->setHeaderLabels({QStringLiteral("Token"), QStringLiteral("ID"), QStringLiteral("Score")});
    list->setRootIsDecorated(false);
    list->setEnabled(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->sortByColumn(2, Qt::DescendingOrder);
    list->setSortingEnabled(true);
    return list;
}

bool BayesianWindow::busy() const {
    // A finished thread still held in myWorker does not count as busy.
    return myWorker && myWorker->isRunning();
}

void BayesianWindow::prune() {
    const QString answer = sheetDialog::Ask(
        QStringLiteral("Are you sure you want to prune your Bayesian corpus?"),
        QStringLiteral("caution"), QStringLiteral("D:Prune|C:Cancel"), false, this,
        QStringLiteral("This may take a long time and Kestrix will be unresponsive during the "
                       "pruning process. You may wish to disable your accounts in Kestrix so you "
                       "can at least get unfiltered mail in your mail program while Kestrix is "
                       "working."));
    // Anything but the Prune caption, Cancel included, stops here before the agent is touched.
    if (answer != QLatin1String("Prune"))
        return;
    // Shared, so the worker writes the count and the finish step reads it on the main thread after
    // the thread has ended.
    auto removed = std::make_shared<std::int64_t>(0);
    withAgentStopped(
        QStringLiteral("Pruning the Bayesian corpus..."),
        [removed] { *removed = TokenMaintenance::prune(); },
        [this, removed] {
            sheetDialog::Ask(QStringLiteral("Finished pruning. Removed a total of %1 tokens.")
                                 .arg(withSeparators(*removed)),
                             QStringLiteral("note"), QStringLiteral("D:OK"), false, this,
                             QStringLiteral("You can look in the Log window for more details "
                                            "about what was pruned."));
        });
}

void BayesianWindow::reset() {
    const QString answer = sheetDialog::Ask(
        QStringLiteral("Are you sure you want to remove all data from your Bayesian corpus?"),
        QStringLiteral("caution"), QStringLiteral("D:Reset|C:Cancel"), false, this,
        QStringLiteral("The Bayesian filter will no longer recognize spam and good email, but it "
                       "should re-train itself pretty quickly."));
    if (answer != QLatin1String("Reset"))
        return;
    // After the reset, the nspam and nham settings are zeroed and saved, and any shown token lists
    // are emptied.
    withAgentStopped(QStringLiteral("Resetting the Bayesian corpus..."), &TokenMaintenance::reset,
                     [this] {
                         if (const SettingsDBModelPtr settings = CoreModels::SettingsModel()) {
                             settings->setValue(std::string(SettingsKeys::nspam), 0);
                             settings->setValue(std::string(SettingsKeys::nham), 0);
                             settings->save();
                         }
                         mySpamList->clear();
                         myGoodList->clear();
                     });
}

void BayesianWindow::showSignificantTokens() {
    const QString answer = sheetDialog::Ask(
        QStringLiteral("Are you sure you want to show the significant tokens?"),
        QStringLiteral("caution"), QStringLiteral("D:Show Tokens|C:Cancel"), false, this,
        QStringLiteral("This may take several minutes, depending on the size of your Bayesian "
                       "corpus, and you can't cancel it after starting."));
    // Only the Show Tokens caption starts the load, which can't be cancelled once it runs.
    if (answer == QLatin1String("Show Tokens"))
        loadTokens();
}

void BayesianWindow::loadTokens() {
    // The button and its text hide here and nothing shows them again, so the tokens load at most
    // once per window.
    myShowTokens->hide();
    myShowTokensText->hide();
    myLists->show();
    auto tokens = std::make_shared<TokenMaintenance::SignificantTokens>();
    auto work = std::make_shared<Work>();
    work->run = [tokens] { *tokens = TokenMaintenance::significantTokens(); };
    work->finish = [this, tokens] {
        fill(*mySpamList, tokens->spam);
        fill(*myGoodList, tokens->good);
        mySpamList->setEnabled(true);
        myGoodList->setEnabled(true);
        myUntrained->setVisible(tokens->untrained);
        myTokensLoaded = true;
        setMaximumHeight(32000);
    };
    runOnWorker(QStringLiteral("Finding the significant tokens..."), std::move(work));
}

void BayesianWindow::withAgentStopped(const QString& busyText, std::function<void()> work,
                                      std::function<void()> finish) {
    // The busy cursor covers only the stop call and is restored on both paths before any sheet
    // shows.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    try {
        if (myActions.stopAgent)
            myActions.stopAgent();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        // The reason is read inside the catch, while the exception is current. The agent is then
        // asked to start again, so a failed stop doesn't leave it down, and the corpus isn't
        // touched.
        const QString reason = failureText(std::current_exception());
        restartAgent();
        showFailure(QStringLiteral("Kestrix Agent could not be stopped, so the Bayesian corpus "
                                   "was left as it was. ") +
                    reason);
        return;
    }
    QApplication::restoreOverrideCursor();
    auto job = std::make_shared<Work>();
    job->run = std::move(work);
    job->finish = std::move(finish);
    job->restartAgent = true;
    runOnWorker(busyText, std::move(job));
}

void BayesianWindow::runOnWorker(const QString& busyText, std::shared_ptr<Work> work) {
    // A busy bar with range 0 to 0 and no cancel button; auto close and auto reset are off, so it
    // stays up until workEnded deletes it.
    myBusy = new QProgressDialog(busyText, QString(), 0, 0, this);
    myBusy->setObjectName(QStringLiteral("busy"));
    myBusy->setWindowModality(Qt::WindowModal);
    myBusy->setMinimumDuration(0);
    myBusy->setCancelButton(nullptr);
    myBusy->setAutoClose(false);
    myBusy->setAutoReset(false);
    myBusy->show();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The job catches everything, because an exception leaving the thread's function would end the
    // program; the failure is stored for the main thread.
    myWorker.reset(QThread::create([work] {
        try {
            work->run();
        } catch (...) {
            work->failure = std::current_exception();
        }
    }));
    myWorker->setObjectName(QStringLiteral("BayesianMaintenance"));
    // The receiver lives on the main thread, so finished arrives queued and workEnded runs there;
    // this capture keeps the Work alive until then.
    connect(myWorker.get(), &QThread::finished, this, [this, work] { workEnded(work); });
    myWorker->start();
}

void BayesianWindow::workEnded(const std::shared_ptr<Work>& work) {
    // Undoes runOnWorker's state first: the cursor, the busy dialog, then the agent restart, all
    // before any result shows.
    QApplication::restoreOverrideCursor();
    delete myBusy;
    myBusy = nullptr;
    if (work->restartAgent)
        restartAgent();
    // A failure skips the finish step, so the done sheet or the list update appears only for a job
    // that completed.
    if (work->failure) {
        showFailure(failureText(work->failure));
        return;
    }
    work->finish();
}

void BayesianWindow::restartAgent() {
    // A failed start is caught and handed to the log, so it never keeps workEnded from showing the
    // job's result.
    try {
        if (myActions.startAgent)
            myActions.startAgent();
    } catch (...) {
        OVLog::process(std::current_exception(), "BayesianWin.startAgent", false);
    }
}

// The sheet tells the user; the log keeps it.
void BayesianWindow::showFailure(const QString& message) {
    OVLog::AddLogEntry("Bayesian maintenance: " + message.toStdString(), OVException::Status);
    sheetDialog::Ask(message, QStringLiteral("stop"), QStringLiteral("D:OK"), true, this);
}
