// The message list and the mailbox counts of the desktop program on a large e-mail database: a
// fresh data folder is filled with messages of every type (most of them spam, as in a real
// mailbox), then the list shows the Spam mailbox, sorts by each column and scrolls page by page
// while the mailbox counts run on their worker. Each figure is printed beside the sqlite3 shell
// running the same query on the same file, with the ratio. Run it on a display (xvfb-run -a) or
// with QT_QPA_PLATFORM=offscreen. Usage: bench_desktop [messages] (default 100000).
#include "desktop/mailboxlist.h"
#include "desktop/mailboxrow.h"
#include "desktop/maillist.h"
#include "desktop/mailqueries.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "persistence/sqlitedatabase.h"
#include "startup/programdata.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Shares of the message types in the filled database: (status, folder, percent).
struct Share {
    int status;
    int folder;
    int percent;
};
constexpr Share kShares[] = {{9, 1, 40}, {8, 1, 10}, {7, 1, 5}, {10, 1, 2}, {3, 1, 20},
                             {4, 1, 8},  {5, 1, 3},  {2, 1, 1}, {9, 2, 8},  {4, 6, 3}};

// Fills the table in one transaction, as many messages as asked for.
void fill(int count) {
    OVDatabase& database = *EmailTable::registered()->database();
    std::mt19937 random(7);
    std::vector<Share> types;
    for (const Share& share : kShares)
        types.insert(types.end(), share.percent, share);
    database.execute({"BEGIN", {}});
    for (int i = 0; i < count; ++i) {
        const Share& type = types[random() % types.size()];
        const int score = type.status >= 7 ? 51 + static_cast<int>(random() % 50)
                                           : static_cast<int>(random() % 50);
        char date[32];
        std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d:00",
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28),
                      static_cast<int>(random() % 24), static_cast<int>(random() % 60));
        const std::string n = std::to_string(i);
        database.execute(
            {"INSERT INTO email (fromF, subjectF, toF, status, folder, score, downloaded, "
             "deliver, retrieved, accountID, uid, headers, body) VALUES (?, ?, ?, ?, ?, ?, ?, 0, "
             "0, 1, ?, ?, ?)",
             {"Sender " + n + " <sender" + n + "@example.net>", "Subject number " + n,
              "me@example.org", type.status, type.folder, score, std::string(date), "uid-" + n,
              "From: sender" + n + "@example.net\r\nSubject: Subject number " + n,
              std::string(2000, 'x')}});
    }
    database.execute({"COMMIT", {}});
}

// Runs the event loop until the condition holds.
void waitUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The same statement in the sqlite3 shell on the same file, its rows thrown away.
double sqliteShell(const QString& file, const std::string& sql) {
    QProcess shell;
    return millisecondsOf([&] {
        shell.start(QStringLiteral("sqlite3"), {file, QString::fromStdString(sql)});
        shell.waitForFinished(-1);
        shell.readAllStandardOutput();
    });
}

void report(const char* what, double ours, double shell, double target) {
    std::printf("%-34s %10.1f ms   sqlite3 %9.1f ms   ratio %6.2f   target %6.0f ms %s\n", what,
                ours, shell, shell > 0 ? ours / shell : 0.0, target,
                ours <= target ? "met" : "MISSED");
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(share * (values.size() - 1))];
}

// The list's whole query as it runs it: select clause, where clause and order.
std::string listQuery(const MailList& list, const MailboxRow& row) {
    return MailQueries::selectClause() + MailQueries::whereClause(row) + list.orderClause();
}

const MailboxRow* rowOfType(const MailboxRow& parent, int code) {
    for (const auto& child : parent.children()) {
        if (child->TypeCode() == code)
            return child.get();
        if (const MailboxRow* found = rowOfType(*child, code))
            return found;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir home;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(variable, QFile::encodeName(home.path() + QLatin1Char('/') + variable));
    ProgramData::open();
    const QString file =
        std::dynamic_pointer_cast<OVSQLiteDatabase>(CoreModels::emailDatabase())->file();
    const double filling = millisecondsOf([&] { fill(count); });
    std::printf("%d messages stored in %.1f s (%s)\n", count, filling / 1000,
                file.toLocal8Bit().constData());

    MailboxList mailboxes;
    mailboxes.load();
    MailList list;
    list.openList();
    list.resize(1000, 700);
    list.show();
    const MailboxRow* spam = rowOfType(mailboxes.root(), 11);
    const auto loaded = [&] { return !list.loading(); };

    // The first rows show while the rest load a thousand at a time.
    double firstRows = 0;
    const double opening = millisecondsOf([&] {
        firstRows = millisecondsOf([&] {
            list.selectedMailbox(spam);
            waitUntil([&] { return list.rows().rowCount() > 0 || !list.loading(); });
        });
        waitUntil(loaded);
    });
    report("Spam mailbox: first rows shown", firstRows,
           sqliteShell(file, listQuery(list, *spam) + " LIMIT 1000"), 1000);
    report("Spam mailbox: every row loaded", opening, sqliteShell(file, listQuery(list, *spam)),
           1000);
    std::printf("  (%d rows)\n", list.rows().rowCount());

    for (int column = MailList::Score; column <= MailList::To; ++column) {
        const double sorting = millisecondsOf([&] {
            QMetaObject::invokeMethod(list.header(), "sectionClicked", Q_ARG(int, column));
            waitUntil(loaded);
        });
        const std::string name = "sorted by column " + std::to_string(column);
        report(name.c_str(), sorting, sqliteShell(file, listQuery(list, *spam)), 1000);
    }

    std::vector<double> steps;
    QScrollBar* bar = list.verticalScrollBar();
    bar->setValue(0);
    for (int step = 0; step < 200 && bar->value() < bar->maximum(); ++step)
        steps.push_back(millisecondsOf([&] {
            bar->setValue(bar->value() + bar->pageStep());
            list.viewport()->repaint();
        }));
    report("scroll step (95th percentile)", percentile(steps, 0.95),
           sqliteShell(file, listQuery(list, *spam) + " LIMIT 50 OFFSET 5000"), 50);

    // The longest pause of the event loop while every mailbox is counted.
    mailboxes.setDontShowCounts([] { return false; });
    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    const double counting = millisecondsOf([&] {
        sinceTick.start();
        ticker.start();
        mailboxes.refreshCounts(true);
        waitUntil([&] { return !mailboxes.counting(); });
        ticker.stop();
    });
    report("longest stall while counting", longest,
           sqliteShell(file, "select count(*) from email where " + MailQueries::whereClause(*spam)),
           100);
    std::printf("  (all mailboxes counted in %.1f ms)\n", counting);
    return 0;
}
