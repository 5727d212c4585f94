// Test support for the token store and the classifier: fresh settings and Bayesian database
// files per test, the model "classifier" on them, and a filter item that carries the
// classifier's state of a fake message.
#pragma once

#include "filter/classifier.h"
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/support/fakemessage.h"
#include "tests/support/logcapture.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace KestrixTest {

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A queue item's two views as the pipeline gives them: FilterableItem for the handlers and
// BayesianItem for the classifier.
struct BayesianTestItem : FilterableItem, BayesianItem {
    explicit BayesianTestItem(std::shared_ptr<const MessageText> text, int recordStatus = 30)
        : myText(std::move(text)), myState(myText), status(recordStatus) {}

    std::string token() { return myState.token(); }
    int totalClues(bool sort) { return myState.totalClues(sort); }
    std::shared_ptr<const MessageText> message() const override { return myText; }
    void addResult(const FilterResult& result) override { results.push_back(result); }
    void setSenderRecognized(bool /*recognized*/) override {}

    BayesianMessageState& bayesianState() override { return myState; }
    int messageStatus() const override { return status; }
    void setClueTexts(std::string good, std::string spam) override {
        goodTokens = std::move(good);
        spamTokens = std::move(spam);
    }

    std::shared_ptr<const MessageText> myText;
    BayesianMessageState myState;
    int status;
    std::vector<FilterResult> results;
    std::string goodTokens = "unset";
    std::string spamTokens = "unset";
};

class ClassifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(myDir.isValid());
        forget();
        CoreModels::setDatabase(OVSQLiteDatabase::open(myDir.filePath("Kestrix Settings.db")));
        CoreModels::setupCoreModels();
        myBayesDb = OVSQLiteDatabase::open(myDir.filePath("Kestrix Bayesian.db"));
        CoreModels::setBayesianDatabase(myBayesDb);
        startModel();
    }
    void TearDown() override {
        OVLog::setDebugModeSource(nullptr);
        forget();
    }
    static void forget() {
        CoreModels::reset();
        DatabaseGlobals::removeAllTables();
        OVModelGlobals::removeAllModels();
    }
    // What a new start of the program does to the store: a new model on the same file.
    void startModel() {
        myModel = ClassifierModel::create(myBayesDb);
        OVModelGlobals::setModel(ClassifierModelCore::kModelName, myModel);
    }
    static void debugMode() {
        OVLog::setDebugModeSource([] { return true; });
    }
    static SettingsDBModelPtr settings() { return CoreModels::SettingsModel(); }

    void insertToken(const std::string& token, std::int64_t spam, std::int64_t ham,
                     const std::string& lastseen) {
        myBayesDb->execute({"INSERT INTO classifier (token, spamcount, hamcount, lastseen) "
                            "VALUES (?, ?, ?, ?)",
                            {token, spam, ham, lastseen}});
    }
    // Now, or so many days back, in SQL form.
    static std::string daysAgo(int days) {
        return QDateTime::currentDateTime()
            .addDays(-days)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toStdString();
    }
    // spamcount and hamcount of the stored token; -1, -1 when it has no row.
    std::pair<std::int64_t, std::int64_t> counts(const std::string& token) {
        const auto row = myBayesDb->select(
            {"SELECT spamcount, hamcount FROM classifier WHERE token = ?", {token}});
        if (row.eof())
            return {-1, -1};
        return {row.field("spamcount").toInt64(), row.field("hamcount").toInt64()};
    }
    std::vector<std::string> storedTokens() {
        std::vector<std::string> out;
        for (auto rows = myBayesDb->select({"SELECT token FROM classifier ORDER BY token", {}});
             !rows.eof(); rows.moveNext())
            out.push_back(rows.field("token").toString());
        return out;
    }

    // A message whose body is the given words, one distinct token each.
    static std::shared_ptr<FakeMessage> message(const std::vector<std::string>& words,
                                                std::string subject = {}) {
        auto made = std::make_shared<FakeMessage>();
        made->subject = std::move(subject);
        for (const auto& word : words)
            made->plain += word + " ";
        return made;
    }
    static std::vector<std::string> numberedWords(const std::string& stem, int count) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i)
            out.push_back(stem + std::to_string(i));
        return out;
    }
    // The message's tokens in stream order, as the tokenizer spells them; without the
    // "special: " tokens (such as "special: empty subject") unless asked for.
    static std::vector<std::string> tokensOf(const std::shared_ptr<const MessageText>& text,
                                             bool withSpecial = false) {
        std::vector<std::string> out;
        EmailTokenizer tokenizer(text);
        for (std::string next = tokenizer.token(); !next.empty(); next = tokenizer.token()) {
            if (withSpecial || !next.starts_with("special: "))
                out.push_back(next);
        }
        return out;
    }

    QTemporaryDir myDir;
    OVDatabasePtr myBayesDb;
    ClassifierModelPtr myModel;
};

} // namespace KestrixTest
