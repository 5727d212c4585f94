/*
 * Exercises the database layer against a real SQLite file that the fixture opens fresh for each
 * test. It covers connection settings, the table registry, how values are rendered and bound,
 * error reporting, indexes, transactions, one connection shared across threads, and batched
 * execution. Most tests register the People table through peopleWithModel so that record events
 * reach the fixture's recorder. They then read raw storage back through stored or plain selects to
 * see what actually reached the file.
 */
#include "tests/persistence/fixtures.h"

#include "persistence/record.h"

#include <thread>

using namespace KestrixTest;

namespace {

std::vector<std::string> fileColumns(OVDatabase& db, const std::string& table) {
    std::vector<std::string> names;
    for (auto rows = db.select({"SELECT name FROM pragma_table_info(?)", {table}}); !rows.eof();
         rows.moveNext())
        names.push_back(rows.field("name").toString());
    return names;
}

} // namespace

TEST_F(PersistenceTest, OpensEveryFileInWalModeWithABusyTimeout) {
    EXPECT_EQ(myDb->select({"PRAGMA journal_mode", {}}).rawField("journal_mode").toString(), "wal");
    EXPECT_EQ(myDb->select({"PRAGMA busy_timeout", {}}).rawField("timeout").toInt(),
              OVSQLiteDatabase::kBusyTimeoutMs);
}

TEST_F(PersistenceTest, AFileThatCannotBeCreatedIsReportedWithItsPath) {
    // The intermediate folders do not exist in the temporary directory, so opening must fail
    // rather than create them.
    const QString path = myDir.filePath(QStringLiteral("missing/folder/x.db"));
    try {
        (void)OVSQLiteDatabase::open(path);
        FAIL() << "opened a file in a missing folder";
    } catch (const OVDatabaseException& error) {
        // rfind starting at 0 can only match at position 0, so comparing the result to 0 checks
        // that the message starts with the quoted path and a colon; the engine's own reason that
        // follows is not checked.
        EXPECT_EQ(std::string(error.what())
                      .rfind("Unable to create database file '" + path.toStdString() + "': ", 0),
                  0u)
            << error.what();
    }
}

TEST_F(PersistenceTest, ATableFromAnEarlierRunIsNeitherRecreatedNorAltered) {
    auto first = std::make_shared<PeopleTable>();
    DatabaseGlobals::addTable(myDb, first);
    auto record = first->getNewRecord();
    record->setField("name", "Ada");
    record->save();

    // The next run: a new connection, and a definition that has grown a column.
    DatabaseGlobals::removeAllTables();
    // Clearing the registry first lets the same table name be added again, and the new connection
    // opens the file the first one wrote.
    auto reopened = OVSQLiteDatabase::open(dbPath());
    // Passing true adds the nickname column, which must not be added to the existing file.
    auto second = std::make_shared<PeopleTable>(true);
    DatabaseGlobals::addTable(reopened, second);

    EXPECT_EQ(second->getRecord(record->id())->field("name").toString(), "Ada");
    const auto columns = fileColumns(*reopened, "People");
    // The file keeps exactly the first definition's columns, with id first and the rest in
    // declaration order; no nickname is added.
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "age", "active", "score", "born"}));
    // TableExists compares names without case, and a name that was never created is reported
    // absent.
    EXPECT_TRUE(reopened->TableExists("PEOPLE"));
    EXPECT_FALSE(reopened->TableExists("Persons"));
}

TEST_F(PersistenceTest, TheRegistryRefusesASecondTableOfOneNameAndNamesMissingOnes) {
    DatabaseGlobals::addTable(myDb, std::make_shared<PeopleTable>());
    // Registry lookups also ignore case, so "people" finds the table registered as People.
    EXPECT_TRUE(DatabaseGlobals::tableExists("people"));
    try {
        // A second table under a name already registered is rejected with an exception instead of
        // replacing the first.
        DatabaseGlobals::addTable(myDb, std::make_shared<PeopleTable>());
        FAIL();
    } catch (const OVDatabaseException& error) {
        EXPECT_STREQ(error.what(),
                     "trying to add a table with the same name as an already-added table");
    }
    try {
        (void)DatabaseGlobals::table("Nobody");
        FAIL();
    } catch (const OVDatabaseException& error) {
        EXPECT_STREQ(error.what(), "No table named Nobody in tables list");
    }
}

TEST_F(PersistenceTest, ValuesAreRenderedAsTheLiteralsTheFilesHaveAlwaysHeld) {
    struct Case {
        OVVariant value;
        std::string literal;
    };
    // Doubles are rendered with exactly one decimal: 2.25 becomes 2.3, 2.0 keeps its .0, and -0.04
    // rounds to -0.0 with its sign kept. Text comes back bare, with no quotes or escaping, and the
    // null variant becomes the word NULL.
    const Case cases[] = {
        {OVVariant(), "NULL"},
        {true, "1"},
        {false, "0"},
        {42, "42"},
        {-7, "-7"},
        {2.25, "2.3"},
        {2.0, "2.0"},
        {-0.04, "-0.0"},
        {"it's", "it's"},
        {OVDate::fromSql("2024-02-29 23:05:09"), "2024-02-29 23:05:09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OVDatabase::asString(c.value), c.literal) << c.literal;
    // A variant holding an object with no literal form, here an event, is refused with an
    // exception.
    EXPECT_THROW((void)OVDatabase::asString(std::make_shared<OVEvent>("x")), OVDatabaseException);
    // Every single quote is doubled, so the lone quote becomes two and the adjacent pair becomes
    // four.
    EXPECT_EQ(DatabaseGlobals::singleto2singlequotes("a'b''"), "a''b''''");
}

TEST_F(PersistenceTest, StoredFormsMatchTheLiteralsWhileValuesAreBound) {
    auto table = peopleWithModel();
    auto record = table->getNewRecord();
    record->setField("active", true);
    record->setField("score", 2.25);
    record->setField("born", OVDate::fromSql("2001-09-09 01:46:40"));
    record->save();

    // typeof reports the storage class. The boolean lands as an integer, and the float as the real
    // 2.3, the same rounded value asString renders, so binding keeps the one-decimal form.
    EXPECT_EQ(stored("active", record->id()), std::make_pair(OVVariant(1), std::string("integer")));
    EXPECT_EQ(stored("score", record->id()), std::make_pair(OVVariant(2.3), std::string("real")));
    EXPECT_EQ(stored("born", record->id()).first.toString(), "2001-09-09 01:46:40");
    // An unset column holds the text NULL, as other code (trash dates, UIDs) expects.
    EXPECT_EQ(stored("age", record->id()), std::make_pair(OVVariant("NULL"), std::string("text")));
    // Read back through a query, the boolean is the integer 1.
    auto rows = table->query(OVQuery().where("id", record->id()));
    EXPECT_EQ(rows.field("active"), OVVariant(1));
}

TEST_F(PersistenceTest, HostileTextIsStoredAndReadBackAsPlainText) {
    auto table = peopleWithModel();
    // The texts cover a quote, an embedded NUL, an injection attempt, text that begins with the
    // null encoder's header, and the empty string. The NUL text is built with an explicit length
    // of 8 so the literal is not cut off at the NUL.
    const std::string texts[] = {
        "O'Brien",
        std::string("nul\0byte", 8),
        "x'); DROP TABLE People; --",
        "OVNULLENCODER_START\nnot encoded",
        "",
    };
    for (const auto& text : texts) {
        auto record = table->getNewRecord();
        record->setField("name", text);
        record->save();
        // Each text is checked three ways: reloaded by id, matched by a bound where clause, and
        // read both from the result row and from the record that row builds.
        EXPECT_EQ(table->getRecord(record->id())->field("name").toString(), text);
        auto rows = table->query(OVQuery().where("name", text));
        ASSERT_EQ(rows.recordCount(), 1u) << text;
        EXPECT_EQ(rows.field("name").toString(), text);
        EXPECT_EQ(rows.record()->field("name").toString(), text);
    }
    // The table still existing shows that the injection text was bound as a value and not run as
    // SQL.
    EXPECT_TRUE(myDb->TableExists("People"));
}

TEST_F(PersistenceTest, SelectsAreBuiltFromTheirConditions) {
    // With no conditions, no WHERE clause is added.
    EXPECT_EQ(OVDatabase::MakeSelect("People", {"name", "age"}, OVDictionary()).sql,
              "SELECT name, age FROM People");
    OVDictionary where;
    where.setValue("name", "x");
    where.setValue("age", 3);
    const OVStatement statement = OVDatabase::MakeSelect("People", {"*"}, where);
    // Conditions become ? placeholders joined by AND in insertion order, and their values become
    // parameters; the integer 3 comes out as the text "3".
    EXPECT_EQ(statement.sql, "SELECT * FROM People WHERE name = ? AND age = ?");
    EXPECT_EQ(statement.params, (std::vector<OVVariant>{"x", "3"}));
}

TEST_F(PersistenceTest, EngineErrorsAreRaisedNotMistakenForEmptyResults) {
    auto table = peopleWithModel();
    try {
        (void)table->query("SELECT nosuchcolumn FROM People");
        FAIL();
    } catch (const OVDatabaseException& error) {
        // A failed query raises an exception whose message starts with "DB error", then the
        // engine's code and its message, so a broken statement cannot be mistaken for zero rows.
        EXPECT_EQ(std::string(error.what()).rfind("DB error: 1 - no such column", 0), 0u)
            << error.what();
    }
    // dbSQLExecute reports failure by returning false and setting dbError instead of throwing, and
    // the next successful statement clears the flag.
    EXPECT_FALSE(myDb->dbSQLExecute({"INSERT INTO Nowhere VALUES (1)", {}}));
    EXPECT_TRUE(myDb->dbError());
    EXPECT_TRUE(myDb->dbSQLExecute({"SELECT 1", {}}));
    EXPECT_FALSE(myDb->dbError());
}

TEST_F(PersistenceTest, AFailedStatementKeepsTheEnginesOwnErrorCode) {
    // The UNIQUE name and the CHECK on age provide two different constraint failures, alongside a
    // missing table.
    myDb->execute({"CREATE TABLE Coded (id INTEGER PRIMARY KEY, name TEXT UNIQUE, "
                   "age INTEGER CHECK (age >= 0))",
                   {}});
    myDb->execute({"INSERT INTO Coded (name, age) VALUES ('ann', 1)", {}});
    struct Case {
        const char* sql;
        int code; // SQLite's extended result code
    };
    // Each case expects the code the engine itself reports, extended codes included, rather than
    // one generic failure value. The error message must also contain that number.
    for (const Case& c : {Case{"INSERT INTO Nowhere VALUES (1)", 1},
                          Case{"INSERT INTO Coded (name, age) VALUES ('ann', 2)", 2067},
                          Case{"UPDATE Coded SET age = -1", 275}}) {
        EXPECT_FALSE(myDb->dbSQLExecute({c.sql, {}})) << c.sql;
        EXPECT_EQ(myDb->dbErrorCode(), c.code) << c.sql;
        EXPECT_NE(myDb->dbErrorMessage().find(std::to_string(c.code)), std::string::npos)
            << myDb->dbErrorMessage();
    }
    EXPECT_TRUE(myDb->dbSQLExecute({"SELECT 1", {}}));
    // A successful statement resets the stored code to 0.
    EXPECT_EQ(myDb->dbErrorCode(), 0);
}

TEST_F(PersistenceTest, IndexesAreCreatedOnceAndEmptyingRemovesEveryRow) {
    auto table = peopleWithModel();
    table->createIndex({"name", "age"});
    // Creating the same index twice leaves only one. Its name is built from the table and its
    // columns joined by underscores, followed by an _index suffix.
    table->createIndex({"name", "age"});
    auto rows = myDb->select(
        {"SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'People'", {}});
    ASSERT_EQ(rows.recordCount(), 1u);
    EXPECT_EQ(rows.field("name").toString(), "People_name_age_index");

    table->getNewRecord()->save();
    // empty deletes every row but keeps the table, so the count query still runs and returns 0.
    table->empty();
    EXPECT_EQ(table->query("SELECT count(*) AS n FROM People").field("n"), OVVariant(0));
}

TEST_F(PersistenceTest, ATransactionHoldsItsEventsUntilCommitAndDropsThemOnRollback) {
    auto table = peopleWithModel();
    {
        // While the transaction is open, saved records announce nothing; both RecordAdded events
        // arrive only after commit.
        OVTransaction transaction(*myDb);
        table->getNewRecord()->save();
        table->getNewRecord()->save();
        EXPECT_TRUE(myEvents.events().empty());
        transaction.commit();
    }
    EXPECT_EQ(myEvents.named("RecordAdded").size(), 2u);

    myEvents.clear();
    {
        // Leaving this scope without commit rolls back. The row vanishes and its event is
        // discarded, so the count stays at the two committed rows.
        OVTransaction transaction(*myDb);
        table->getNewRecord()->save();
    }
    EXPECT_TRUE(myEvents.events().empty());
    EXPECT_EQ(table->query("SELECT count(*) AS n FROM People").field("n"), OVVariant(2));
}

TEST_F(PersistenceTest, AnInnerRollbackRollsTheWholeTransactionBack) {
    auto table = peopleWithModel();
    // Transactions nest on one connection, and rolling back the inner level ends the whole
    // transaction. The outer commit then has nothing to commit and throws, no transaction remains
    // open, and the row saved at the outer level is gone.
    myDb->beginTransaction();
    table->getNewRecord()->save();
    myDb->beginTransaction();
    myDb->rollbackTransaction();
    EXPECT_THROW(myDb->commitTransaction(), OVDatabaseException);
    EXPECT_FALSE(myDb->inTransactionOnThisThread());
    EXPECT_EQ(table->query("SELECT count(*) AS n FROM People").field("n"), OVVariant(0));
}

TEST_F(PersistenceTest, ThreadsShareOneConnectionWithoutLosingRows) {
    // Cache mode 2 with a limit of 16 forces evictions while four threads insert and update rows
    // concurrently through the one connection.
    auto table = peopleWithModel(2);
    table->setCacheLimit(16);
    constexpr int kThreads = 4;
    constexpr int kRows = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&table, t] {
            for (int i = 0; i < kRows; ++i) {
                auto record = table->getNewRecord();
                record->setField("name", "t" + std::to_string(t));
                record->setField("age", i);
                record->save();
                record->setField("age", i + 1000);
                record->save();
                // Each thread rereads its row right after the update, and must see the new age
                // whether or not the record is still cached.
                EXPECT_EQ(table->getRecord(record->id())->field("age").toInt(), i + 1000);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto rows = table->query("SELECT count(*) AS n, min(age) AS low FROM People");
    EXPECT_EQ(rows.field("n").toInt(), kThreads * kRows);
    // 400 rows show that no insert was lost, and a minimum age of 1000 shows that every row's
    // second save landed.
    EXPECT_EQ(rows.field("low").toInt(), 1000);
    EXPECT_LE(myModel->data().count(), 16u);
    // Exactly one RecordAdded and one RecordChanged per row, so under contention events are
    // neither dropped nor duplicated.
    EXPECT_EQ(myEvents.named("RecordAdded").size(), std::size_t{kThreads * kRows});
    EXPECT_EQ(myEvents.named("RecordChanged").size(), std::size_t{kThreads * kRows});
}

TEST_F(PersistenceTest, ExecuteEachRunsOneStatementPerSetOfValuesAndReportsEachFailure) {
    myDb->execute({"CREATE TABLE pairs (k INTEGER PRIMARY KEY, v TEXT NOT NULL)", {}});
    // Row 1 breaks NOT NULL with a null v, and row 3 repeats key 1, so two of the five rows fail.
    const std::vector<std::pair<std::int64_t, OVVariant>> rows = {
        {1, "one"}, {2, OVVariant()}, {3, "three"}, {1, "again"}, {4, "four"}};
    // Builds a value source over rows that advances the caller's counter. executeEach hands it an
    // empty vector on each call, and returning false ends the run.
    const auto source = [&rows](std::size_t& next) {
        return [&rows, &next](std::vector<OVVariant>& values) {
            EXPECT_TRUE(values.empty());
            if (next == rows.size())
                return false;
            values = {rows[next].first, rows[next].second};
            ++next;
            return true;
        };
    };
    const auto stored = [this] {
        std::vector<std::string> out;
        for (auto row = myDb->select({"SELECT k, v FROM pairs ORDER BY k", {}}); !row.eof();
             row.moveNext())
            out.push_back(row.field("k").toString() + "=" + row.field("v").toString());
        return out;
    };

    // A failure goes to the sink, which decides whether the runs go on.
    std::size_t next = 0;
    std::vector<std::size_t> failedAt;
    myDb->executeEach("INSERT INTO pairs (k, v) VALUES (?, ?)", source(next),
                      [&](const OVDatabaseException& error) {
                          EXPECT_EQ(std::string(error.what()).rfind("DB error: ", 0), 0u);
                          // The source has already moved next past the failing row, so next - 1 is
                          // that row's index.
                          failedAt.push_back(next - 1);
                          return true;
                      });
    // A sink that returns true lets the run continue past both failures, so only rows 0, 2 and 4
    // are stored.
    EXPECT_EQ(failedAt, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"1=one", "3=three", "4=four"}));

    myDb->execute({"DELETE FROM pairs", {}});
    next = 0;
    myDb->executeEach("INSERT INTO pairs (k, v) VALUES (?, ?)", source(next),
                      [](const OVDatabaseException&) { return false; });
    // A sink that returns false stops the run after row 1 fails. No later rows are fetched, so
    // next stays at 2.
    EXPECT_EQ(next, 2u) << "stops at the first failure";
    EXPECT_EQ(stored(), (std::vector<std::string>{"1=one"}));

    myDb->execute({"DELETE FROM pairs", {}});
    next = 0;
    // Without a sink, the first failure is thrown, and the row inserted before it stays; earlier
    // statements are not undone.
    EXPECT_THROW(myDb->executeEach("INSERT INTO pairs (k, v) VALUES (?, ?)", source(next)),
                 OVDatabaseException);
    EXPECT_EQ(stored(), (std::vector<std::string>{"1=one"}));
}
