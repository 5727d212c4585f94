// The real kestrix-filter program on a separate profile (--data-dir) in a temporary folder.
#include "tests/support/testenv.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using KestrixTest::writeFile;

namespace {

// code stays -1 when the process did not exit normally, so a crash never passes for exit code 0.
struct Outcome {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The number varies the sender and subject so that each message is distinct, while the body words
// are shared by all spam messages.
std::string spamText(int i) {
    return "From: deals" + std::to_string(i) +
           "@cheap-pills.example\nTo: you@example.com\nSubject: Cheap viagra pills, offer " +
           std::to_string(i) +
           "\n\nBuy cheap viagra pills now! Limited casino offer, click here, winner money "
           "guaranteed, unsubscribe.\n";
}

// Uses the same scheme as spamText, with work vocabulary that shares no body words with the spam
// text.
std::string hamText(int i) {
    return "From: colleague" + std::to_string(i) +
           "@work.example\nTo: you@example.com\nSubject: Notes from the compiler meeting " +
           std::to_string(i) +
           "\n\nHi, here are the notes from our project meeting about the compiler release "
           "schedule and the regression tests.\n";
}

// Each test gets a fresh temporary folder. SetUp writes ten spam messages as separate files in
// spam/, ten good ones as a single mbox, and one unseen message of each kind in new/.
class FilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(myDir.isValid());
        std::string mbox;
        for (int i = 0; i < 10; ++i) {
            writeFile(file("spam/" + std::to_string(i) + ".eml"),
                      QByteArray::fromStdString(spamText(i)));
            // Each mbox message is preceded by a separator line with sender and date, the form the
            // reader requires, and followed by a blank line.
            mbox += "From colleague@work.example Thu Aug 22 16:37:34 2002\n" + hamText(i) + "\n";
        }
        writeFile(file("ham.mbox"), QByteArray::fromStdString(mbox));
        writeFile(file("new/spam.eml"), QByteArray::fromStdString(spamText(100)));
        writeFile(file("new/ham.eml"), QByteArray::fromStdString(hamText(100)));
    }

    QString file(const std::string& name) const {
        return QDir(myDir.path()).filePath(QString::fromStdString(name));
    }

    // Runs the program against the profile folder named by myProfile, so changing myProfile
    // between calls switches profiles. The two prepends leave "--data-dir <path>" in front of the
    // arguments. Closing the write channel after writing the input gives the program end of input
    // on stdin, which filter and "--files-from -" read to the end.
    Outcome run(QStringList arguments, const QByteArray& input = {}) const {
        QProcess process;
        arguments.prepend(file(myProfile));
        arguments.prepend(QStringLiteral("--data-dir"));
        process.start(QStringLiteral(KESTRIX_FILTER_PATH), arguments);
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }

    // Gives the profile a known training of 10 spam and 10 good messages. A failed ASSERT here
    // ends only train(), not the calling test.
    void train() const {
        ASSERT_EQ(run({"learn", "--spam", file("spam")}).code, 0);
        const Outcome ham = run({"learn", "--ham", file("ham.mbox")});
        ASSERT_EQ(ham.code, 0) << ham.err.toStdString();
        EXPECT_EQ(ham.out, "learned 10 good messages\n");
    }

    // One integer from a database of the profile.
    std::int64_t number(const char* database, const char* sql) const {
        // Returns -1 when the query yields no rows; otherwise it parses the first row, which is
        // the first column when only one column is selected.
        const std::vector<std::string> rows = table(database, sql);
        return rows.empty() ? -1 : std::stoll(rows.front());
    }

    // The rows of a query on a database of the profile, each as its columns separated by "|".
    std::vector<std::string> table(const char* database, const char* sql) const {
        // The database is opened read-only, so the checks cannot change the profile. The
        // unique_ptr closes the handle on every return, including after a failed prepare. In that
        // case sqlite usually still hands back a handle, whose error message goes into the
        // failure.
        sqlite3* raw = nullptr;
        // The trailing "/" makes the profile's folder path, to which the relative database path is
        // appended.
        const QString path = file(myProfile + "/") + QString::fromUtf8(database);
        sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
            return {};
        }
        std::vector<std::string> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                // A NULL column becomes an empty string, and columns after the first are preceded
                // by "|".
                row +=
                    (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

    QTemporaryDir myDir;
    std::string myProfile = "profile"; // the --data-dir of run()
};

// Database locations relative to the profile folder, as the program creates them under --data-dir.
constexpr const char* kEmailDatabase = "data/Orvale Media/Kestrix 2/Kestrix Email.db";
constexpr const char* kBayesianDatabase = "config/Orvale Media/Kestrix 2/Kestrix Bayesian.db";

} // namespace

TEST_F(FilterProgram, ClassifyJudgesByTrainingAndReportsUnreadablePaths) {
    train();
    const QString spam = file("new/spam.eml");
    const QString ham = file("new/ham.eml");
    // The unreadable path sits between two good ones, so it must not stop the run: it is reported
    // on stderr, it produces no stdout line, and it makes the exit code 3.
    const Outcome text = run({"classify", spam, file("missing.eml"), ham});
    EXPECT_EQ(text.code, 3);
    const QList<QByteArray> lines = text.out.split('\n');
    // Two result lines plus the empty piece after the final newline give three parts.
    ASSERT_EQ(lines.size(), 3) << text.out.toStdString();
    const QList<QByteArray> spamFields = lines[0].split('\t');
    ASSERT_EQ(spamFields.size(), 4);
    EXPECT_EQ(spamFields[0], spam.toUtf8());
    EXPECT_GE(spamFields[1].toInt(), 71);
    EXPECT_EQ(spamFields[2], "8");
    EXPECT_EQ(spamFields[3], "spam");
    const QList<QByteArray> hamFields = lines[1].split('\t');
    ASSERT_EQ(hamFields.size(), 4);
    EXPECT_LE(hamFields[1].toInt(), 30);
    EXPECT_EQ(hamFields[3], "good");
    EXPECT_TRUE(text.err.contains(file("missing.eml").toUtf8() + ": No such file or folder.\n"))
        << text.err.toStdString();

    // "--files-from -" reads the path list from stdin, here a single path; with every path
    // readable the exit code is 0.
    const Outcome json = run({"classify", "--json", "--files-from", "-"}, ham.toUtf8() + "\n");
    EXPECT_EQ(json.code, 0) << json.err.toStdString();
    EXPECT_TRUE(json.out.startsWith("{\"path\": \"" + ham.toUtf8() + "\", \"score\": "));
    // The unrounded probability follows the score: the score is its whole per cent.
    const QList<QByteArray> fields = json.out.split(',');
    ASSERT_GE(fields.size(), 3);
    ASSERT_TRUE(fields[2].startsWith(" \"probability\": ")) << json.out.toStdString();
    const double probability = fields[2].mid(16).toDouble();
    EXPECT_EQ(std::max(1LL, std::llround(probability * 100)), fields[1].mid(10).toInt());
    EXPECT_TRUE(json.out.endsWith(", \"type\": 4, \"verdict\": \"good\"}\n"))
        << json.out.toStdString();
}

TEST_F(FilterProgram, ClassifyNeitherTrainsNorStores) {
    train();
    // Only the part before the "databases" entry is compared, so the message counts and token
    // total must not change, while whatever follows may differ.
    const QByteArray before = run({"stats", "--json"}).out;
    EXPECT_TRUE(before.startsWith("{\"nham\": 10, \"nspam\": 10, \"tokens\": "))
        << before.toStdString();
    ASSERT_EQ(run({"classify", file("new")}).code, 0);
    EXPECT_EQ(run({"stats", "--json"}).out.left(before.indexOf("\"databases\"")),
              before.left(before.indexOf("\"databases\"")));
    // The email table stays empty: classify stores no message.
    EXPECT_EQ(number(kEmailDatabase, "SELECT count(*) FROM email"), 0);
}

TEST_F(FilterProgram, OnlineClassifiesThenTrainsEachMessage) {
    // Labelled lines name the spam folder (10 messages), the good mbox (10) and one more spam
    // message, giving 21 result lines.
    const QByteArray list = "spam\t" + file("spam").toUtf8() + "\nham\t" +
                            file("ham.mbox").toUtf8() + "\nspam\t" + file("new/spam.eml").toUtf8() +
                            "\n";
    const Outcome online = run({"online", "--files-from", "-"}, list);
    EXPECT_EQ(online.code, 0) << online.err.toStdString();
    const QList<QByteArray> lines = online.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 21);
    // The first message is judged before any training, so it gets score 50, type 5, borderline.
    // Later messages are judged on what came before them, so the last one is spam.
    EXPECT_TRUE(lines.first().endsWith("\t50\t5\tborderline")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith("\tspam")) << lines.last().toStdString();
    // Every message was trained by its label after being judged: 10 good and 11 spam.
    EXPECT_TRUE(run({"stats", "--json"}).out.startsWith("{\"nham\": 10, \"nspam\": 11, "));
}

TEST_F(FilterProgram, FilterStoresJudgesTrainsAndAnswersTheVerdict) {
    train();
    const struct {
        std::string message;
        int code;
        const char* status;
    } cases[] = {
        {"From deals@cheap-pills.example Thu Aug 22 16:37:34 2002\n" + spamText(200), 1,
         "X-Kestrix-Status: spam"},
        {hamText(200), 0, "X-Kestrix-Status: nonspam"},
    };
    for (const auto& c : cases) {
        const QByteArray input = QByteArray::fromStdString(c.message);
        const Outcome filtered = run({"filter"}, input);
        EXPECT_EQ(filtered.code, c.code) << filtered.err.toStdString();
        // The input is split at its first blank line. The output must start with the headers up to
        // and including the last header's newline, and end with the blank line and body; the
        // report headers go in between. In the spam case the leading From line is kept.
        const qsizetype split = input.indexOf("\n\n");
        // The input comes back with LF line ends, its report headers after its own.
        EXPECT_TRUE(filtered.out.startsWith(input.left(split + 1))) << filtered.out.toStdString();
        EXPECT_TRUE(filtered.out.endsWith(input.mid(split)));
        EXPECT_TRUE(filtered.out.contains(QByteArray("\n") + c.status + "\n"));
        EXPECT_TRUE(filtered.out.contains("\nX-Kestrix-Result: Bayesian Filter: Spam Score: "));
        EXPECT_FALSE(filtered.out.contains('\r'));
    }
    // Both stored as the agent stores collected mail, filtered, and trained.
    EXPECT_EQ(number(kEmailDatabase,
                     "SELECT count(*) FROM email WHERE folder <> 8 AND status IN (3, 4, 8, 9)"),
              2);
    // Each filtered message was trained once, one good and one spam, on top of the 10 and 10 from
    // train().
    EXPECT_TRUE(run({"stats", "--json"}).out.startsWith("{\"nham\": 11, \"nspam\": 11, "));
}

// filter starts up for one message as procmail or a Sieve script starts it, leaner than the
// commands that read many: what it stores, scores and trains must not depend on that. A twin
// profile, trained alike, judges each message with classify and learns it by that verdict.
TEST_F(FilterProgram, FilterScoresAndTrainsAsClassifyAndLearnDo) {
    // Both profiles get the same training; the loop leaves myProfile at "profile".
    for (const char* profile : {"twin", "profile"}) {
        myProfile = profile;
        train();
    }
    // Spam, good, and borderline (judged, but not trained).
    const std::string messages[] = {
        spamText(300), hamText(300),
        "From: colleague301@work.example\nSubject: Cheap viagra pills, offer 301\n\nHi, here are "
        "the notes from our project meeting. Buy cheap viagra pills now! Limited casino offer, "
        "click here, winner money guaranteed.\n"};
    const char* verdicts[] = {"spam", "good", "borderline"};
    for (std::size_t i = 0; i < std::size(messages); ++i) {
        const QString path = file("judged/" + std::to_string(i) + ".eml");
        writeFile(path, QByteArray::fromStdString(messages[i]));
        myProfile = "twin";
        // The twin judges the message with classify and then learns it by that verdict, unless the
        // verdict is borderline.
        const QList<QByteArray> judged = run({"classify", path}).out.trimmed().split('\t');
        ASSERT_EQ(judged.size(), 4);
        EXPECT_EQ(judged[3], verdicts[i]);
        if (judged[3] != "borderline") {
            const char* kind = judged[3] == "spam" ? "--spam" : "--ham";
            ASSERT_EQ(run({"learn", kind, path}).code, 0);
        }
        myProfile = "profile";
        // The main profile filters the same message. Its exit code (0 good, 1 spam, 2 borderline),
        // the score in its report header and the score stored in the newest email row must all
        // equal the twin's classify result.
        const Outcome filtered = run({"filter"}, QByteArray::fromStdString(messages[i]));
        EXPECT_EQ(filtered.code, judged[3] == "good" ? 0 : judged[3] == "spam" ? 1 : 2);
        EXPECT_TRUE(filtered.out.contains("Spam Score: " + judged[1] + "\n")) << i;
        EXPECT_EQ(number(kEmailDatabase, "SELECT score FROM email ORDER BY emailid DESC LIMIT 1"),
                  judged[1].toInt());
    }
    // Ordering by token makes the rows of both profiles comparable line by line. Equal tables mean
    // filter trained exactly as learn did.
    const char* tokens = "SELECT token, spamcount, hamcount FROM classifier ORDER BY token";
    const std::vector<std::string> filtered = table(kBayesianDatabase, tokens);
    myProfile = "twin";
    EXPECT_EQ(filtered, table(kBayesianDatabase, tokens));
    for (const char* profile : {"twin", "profile"}) {
        myProfile = profile;
        // Each profile ends with 11 and 11: train() plus the spam and good messages, with the
        // borderline one left out.
        EXPECT_TRUE(run({"stats", "--json"}).out.startsWith("{\"nham\": 11, \"nspam\": 11, "))
            << profile;
    }
}

TEST_F(FilterProgram, FilterPassesTheInputOnUnchangedOnError) {
    // A regular file where the profile's parent folder must go makes the profile impossible to
    // create. QProcess is used directly because run() would put its own --data-dir in front.
    writeFile(file("blocker"), "a file where the profile's folders should go");
    const QByteArray input = "Subject: keep me\r\n\r\nintact\r\n";
    QProcess process;
    process.start(QStringLiteral(KESTRIX_FILTER_PATH),
                  {"--data-dir", file("blocker/profile"), "filter"});
    process.write(input);
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 3);
    // The output is the input byte for byte, CRLF line ends included, unlike a filtered message,
    // which comes back with LF.
    EXPECT_EQ(process.readAllStandardOutput(), input);
    EXPECT_FALSE(process.readAllStandardError().isEmpty());
}

TEST_F(FilterProgram, FilterRefusesAnEmptyOrOversizedInputWithASentence) {
    // Over the limit by one byte: the filter refuses it whole, passes it on and says why.
    QByteArray oversized = "Subject: big\n\n";
    // Pads the body so that the whole input is 64 * 1024 * 1024 + 1 bytes, one over the limit.
    oversized.append(64 * 1024 * 1024 + 1 - oversized.size(), 'x');
    const struct {
        const char* name;
        QByteArray input;
        QByteArray error;
    } cases[] = {
        {"nothing", "", "The input is empty: there is no message to filter."},
        {"blank lines", "\n \r\n\t\n", "The input is empty: there is no message to filter."},
        {"a From line only", "From a@x Thu Aug 22 16:37:34 2002\n",
         "The input is empty: there is no message to filter."},
        {"over 64 MB", oversized, "The message is larger than 64 MB and was passed on unfiltered."},
    };
    for (const auto& c : cases) {
        const Outcome filtered = run({"filter"}, c.input);
        EXPECT_EQ(filtered.code, 3) << c.name;
        // Compared with == inside EXPECT_TRUE, so a failure reports only the case name and not the
        // 64 MB value.
        EXPECT_TRUE(filtered.out == c.input) << c.name;
        EXPECT_EQ(filtered.err, "kestrix-filter: filter: " + c.error + "\n") << c.name;
    }
    // None of the refused inputs was stored.
    EXPECT_EQ(number(kEmailDatabase, "SELECT count(*) FROM email"), 0);
}

TEST_F(FilterProgram, ClassifyAndLearnReportAnEmptyFile) {
    writeFile(file("empty.eml"), "");
    writeFile(file("blank.eml"), "\n\n");
    for (const char* command : {"classify", "learn"}) {
        // For learn, --ham is inserted right after the command. A file of only newlines counts as
        // empty, like a zero-byte file.
        QStringList arguments{command, file("empty.eml"), file("blank.eml"), file("new/ham.eml")};
        if (QByteArray(command) == "learn")
            arguments.insert(1, "--ham");
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.code, 3) << command;
        for (const char* name : {"empty.eml", "blank.eml"})
            EXPECT_TRUE(outcome.err.contains(file(name).toUtf8() + ": The message is empty.\n"))
                << command << ": " << outcome.err.toStdString();
    }
    // Only the readable message was learnt.
    EXPECT_TRUE(run({"stats", "--json"}).out.startsWith("{\"nham\": 1, \"nspam\": 0, "));
}

TEST_F(FilterProgram, UsageErrorsVersionAndStats) {
    // learn without --spam or --ham is a usage error: exit 64, with the usage text and its exit
    // code list on stderr.
    const Outcome usage = run({"learn", file("spam")});
    EXPECT_EQ(usage.code, 64);
    EXPECT_TRUE(usage.err.contains("give --spam or --ham")) << usage.err.toStdString();
    EXPECT_TRUE(usage.err.contains("Exit codes:"));
    EXPECT_EQ(run({"--version"}).out, QByteArray("kestrix-filter ") + KESTRIX_VERSION + "\n");

    const Outcome stats = run({"stats"});
    EXPECT_EQ(stats.code, 0);
    // On a fresh profile the text form of stats lists zero counts as tab-separated lines, followed
    // by one line per database file.
    EXPECT_TRUE(stats.out.startsWith("good messages\t0\nspam messages\t0\ntokens\t0\n"))
        << stats.out.toStdString();
    EXPECT_TRUE(stats.out.contains("Kestrix Bayesian.db\t"));
    EXPECT_EQ(run({"prune"}).out, "pruned 0 tokens\n");
}
