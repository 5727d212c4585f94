// One token file trained by two programs at once: the agent's filtering (a stand-in that runs
// the real filtering queue with its token cache warm) and kestrix-filter learn. Every token's
// counts and the corpus counts must come out as the sum of both programs' training, exactly
// what one program training everything alone writes, and neither may fail on the other's
// locks. Then the same with the agent's cached tokens pruned by the other program first.
#include "tests/support/testenv.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using KestrixTest::writeFile;

namespace {

using Rows = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

struct Totals {
    std::int64_t nham = 0;
    std::int64_t nspam = 0;
    bool operator==(const Totals&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Totals& totals) {
        return out << "nham " << totals.nham << ", nspam " << totals.nspam;
    }
};

// Spam and good mail drawn from two vocabularies that share a part, so that both programs
// train many of the same tokens.
std::string messageText(bool spam, int number) {
    std::uint32_t seed = static_cast<std::uint32_t>(number * 2 + (spam ? 1 : 0)) * 2654435761u;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::string body;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t pick = next() % 300;
        body += (pick < 100 ? "shared" : spam ? "offer" : "meeting") + std::to_string(pick % 100);
        body += i % 10 == 9 ? "\n" : " ";
    }
    return "From: someone" + std::to_string(number % 7) + "@example.com\nTo: me@example.com\n" +
           "Subject: " + (spam ? "Offer " : "Notes ") + std::to_string(number % 11) + "\n\n" + body;
}

class TwoWriters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(myDir.isValid());
        int number = 0;
        for (const bool spam : {true, false}) {
            const std::string kind = spam ? "spam" : "ham";
            for (int i = 0; i < 25; ++i)
                addMessage("seed/" + kind, spam, ++number);
            for (int i = 0; i < 60; ++i)
                mySecondHalf[spam].push_back(addMessage("tool/" + kind, spam, ++number));
        }
        // The agent's half, spam and good mail interleaved.
        for (int i = 0; i < 120; ++i)
            myAgentHalf.push_back(addMessage("agent", i % 2 == 0, ++number));
        std::string list;
        for (const auto& path : myAgentHalf)
            list += path + "\n";
        writeFile(file("agent.list"), QByteArray::fromStdString(list));
    }

    std::string addMessage(const std::string& folder, bool spam, int number) {
        const QString path = file(folder + "/" + std::to_string(number) + ".eml");
        writeFile(path, QByteArray::fromStdString(messageText(spam, number)));
        return path.toStdString();
    }
    QString file(const std::string& name) const {
        return QDir(myDir.path()).filePath(QString::fromStdString(name));
    }
    QString profile(const std::string& name) const { return file("profiles/" + name); }

    // kestrix-filter learn on the profile; its error output is checked.
    void learn(const QString& profile, bool spam, const QStringList& paths) const {
        QProcess process;
        process.start(QStringLiteral(KESTRIX_FILTER_PATH),
                      QStringList{QStringLiteral("--data-dir"), profile, QStringLiteral("learn"),
                                  spam ? QStringLiteral("--spam") : QStringLiteral("--ham")} +
                          paths);
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
    }
    static QStringList paths(const std::vector<std::string>& list, std::size_t from,
                             std::size_t count) {
        QStringList out;
        for (std::size_t i = from; i < from + count && i < list.size(); ++i)
            out << QString::fromStdString(list[i]);
        return out;
    }
    void seed(const QString& profile) const {
        learn(profile, true, {file("seed/spam")});
        learn(profile, false, {file("seed/ham")});
    }

    static std::unique_ptr<sqlite3, int (*)(sqlite3*)> open(const QString& profile,
                                                            const char* name) {
        sqlite3* raw = nullptr;
        const QString path = profile + "/config/Orvale Media/Kestrix 2/" + QString::fromUtf8(name);
        sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(raw, 10000);
        return {raw, sqlite3_close};
    }
    static Rows rows(const QString& profile) {
        const auto db = open(profile, "Kestrix Bayesian.db");
        Rows out;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db.get(), "SELECT token, spamcount, hamcount FROM classifier", -1,
                           &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            out[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = {
                sqlite3_column_int64(statement, 1), sqlite3_column_int64(statement, 2)};
        sqlite3_finalize(statement);
        return out;
    }
    static Totals totals(const QString& profile) {
        const auto db = open(profile, "Kestrix Settings.db");
        Totals out;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db.get(),
                           "SELECT SettingKey, SettingValue FROM Settings WHERE SettingKey IN "
                           "('nham', 'nspam')",
                           -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            (std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "nham"
                 ? out.nham
                 : out.nspam) = sqlite3_column_int64(statement, 1);
        sqlite3_finalize(statement);
        return out;
    }
    static void ageEveryToken(const QString& profile) {
        const auto db = open(profile, "Kestrix Bayesian.db");
        ASSERT_EQ(sqlite3_exec(db.get(), "UPDATE classifier SET lastseen = '2000-01-01 00:00:00'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }

    // Trains the profile from both programs at once; with prune, kestrix-filter first prunes
    // every token that the agent has cached. Answers what the agent trained each of its
    // messages as (the paths by class).
    std::map<std::string, std::vector<std::string>> trainFromBoth(const QString& shared,
                                                                  bool prune) {
        QProcess agent;
        agent.start(QStringLiteral(TRAINING_AGENT_PATH), {shared, file("agent.list")});
        EXPECT_TRUE(agent.waitForStarted());
        while (!agent.canReadLine() && agent.waitForReadyRead(60000)) {
        }
        const QByteArray ready = agent.readLine().trimmed();
        EXPECT_TRUE(ready.startsWith("ready ")) << ready.toStdString();
        EXPECT_GT(ready.mid(6).toInt(), 0) << "the agent preloaded recent tokens";
        if (prune) {
            ageEveryToken(shared);
            QProcess pruning;
            pruning.start(QStringLiteral(KESTRIX_FILTER_PATH),
                          {QStringLiteral("--data-dir"), shared, QStringLiteral("prune")});
            EXPECT_TRUE(pruning.waitForFinished(60000));
            EXPECT_EQ(pruning.exitCode(), 0) << pruning.readAllStandardError().toStdString();
        }
        agent.write("go\n");
        // Small runs one after another, so that they overlap the agent's whole run.
        for (std::size_t from = 0; from < mySecondHalf[true].size(); from += 10) {
            learn(shared, true, paths(mySecondHalf[true], from, 10));
            learn(shared, false, paths(mySecondHalf[false], from, 10));
        }
        EXPECT_TRUE(agent.waitForFinished(120000));
        EXPECT_EQ(agent.exitCode(), 0);
        const QByteArray errors = agent.readAllStandardError();
        EXPECT_FALSE(errors.contains("locked")) << errors.toStdString();
        EXPECT_EQ(errors, QByteArray());
        std::map<std::string, std::vector<std::string>> trained;
        for (const QByteArray& line : agent.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2)
                trained[fields[1].toStdString()].push_back(fields[0].toStdString());
        }
        EXPECT_EQ(trained["spam"].size() + trained["good"].size() + trained["none"].size(),
                  myAgentHalf.size());
        EXPECT_GT(trained["spam"].size() + trained["good"].size(), myAgentHalf.size() / 2);
        return trained;
    }
    // One program training alone what both trained.
    void trainAlone(const QString& alone, std::map<std::string, std::vector<std::string>> agent,
                    bool withSeed) {
        if (withSeed)
            seed(alone);
        for (const bool spam : {true, false}) {
            const auto& trained = agent[spam ? "spam" : "good"];
            if (!trained.empty())
                learn(alone, spam, paths(trained, 0, trained.size()));
            learn(alone, spam, paths(mySecondHalf[spam], 0, mySecondHalf[spam].size()));
        }
    }

    // The shared profile's tokens are those of the one trained alone; its corpus counts are
    // those and `more`.
    static void expectSameTraining(const QString& shared, const QString& alone, Totals more) {
        const Rows expected = rows(alone);
        ASSERT_GT(expected.size(), 200u);
        EXPECT_EQ(rows(shared), expected);
        const Totals fromAlone = totals(alone);
        EXPECT_EQ(totals(shared),
                  (Totals{fromAlone.nham + more.nham, fromAlone.nspam + more.nspam}));
    }

    QTemporaryDir myDir;
    std::map<bool, std::vector<std::string>> mySecondHalf;
    std::vector<std::string> myAgentHalf;
};

} // namespace

TEST_F(TwoWriters, BothProgramsTrainingAtOnceCountAsTheirSum) {
    const QString shared = profile("shared");
    seed(shared);
    const QString alone = profile("alone");
    trainAlone(alone, trainFromBoth(shared, false), true);
    expectSameTraining(shared, alone, {});
}

TEST_F(TwoWriters, TokensPrunedWhileTheAgentHadThemCachedStillCountWhatBothTrained) {
    const QString shared = profile("shared");
    seed(shared);
    const QString alone = profile("alone");
    trainAlone(alone, trainFromBoth(shared, true), false);
    // Pruning took every seeded token's counts, and left the corpus counts as they were.
    expectSameTraining(shared, alone, {25, 25});
}
