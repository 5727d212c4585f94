// Measures the persistence layer: inserts, updates and keyed selects per second through
// records and tables, each as single statements and inside one transaction.
// Usage: bench_persistence [rows]   (default 20000)
#include "persistence/record.h"
#include "persistence/sqlitedatabase.h"
#include "persistence/tableio.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

// Declares the table's six typed columns; the field names given to setField in main must match
// them, or the records built there would not line up with this table.
class MessagesTable : public OVTableIO {
public:
    MessagesTable() : OVTableIO("Messages") {
        addField("subject", "varchar");
        addField("sender", "varchar");
        addField("score", "float");
        addField("status", "integer");
        addField("deliver", "boolean");
        addField("received", "datetime");
    }
};

// Only the loop over step is timed, so any work the caller does before or after (opening or
// committing a transaction) stays out of the figure; the rate is count divided by wall seconds.
void report(const char* what, int count, const std::function<void(int)>& step) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        step(i);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%-34s %8d in %7.3f s = %10.0f per second\n", what, count, seconds.count(),
                count / seconds.count());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::stoi(argv[1]) : 20000;
    QTemporaryDir dir;
    const auto db = OVSQLiteDatabase::open(dir.filePath(QStringLiteral("bench.db")));
    auto table = std::make_shared<MessagesTable>();
    DatabaseGlobals::addTable(db, table);

    std::vector<std::int64_t> ids;
    // Every saved id is appended to ids, which update and select index into by modulo, so an
    // insert run must come before them or the modulo would divide by zero.
    const auto insert = [&](int i) {
        auto record = table->getNewRecord();
        record->setField("subject", "Subject number " + std::to_string(i) + " isn't spam");
        record->setField("sender", "someone" + std::to_string(i) + "@example.org");
        record->setField("score", i * 0.01);
        record->setField("status", 30);
        record->setField("deliver", i % 2 == 0);
        record->setField("received", OVDate());
        record->save();
        ids.push_back(record->id());
    };
    const auto update = [&](int i) {
        // With rows = 20000, the first update run sees the 2000 ids from the first insert run and
        // touches each once; the later run sees 22000 ids and touches ids[0] through ids[19999].
        auto record = table->getRecord(ids[static_cast<std::size_t>(i) % ids.size()]);
        record->setField("status", 3);
        record->setField("score", 0.5);
        record->save();
    };
    const auto select = [&](int i) {
        // Multiplying by 7919 scatters the reads over the table instead of walking ids in order:
        // with 22000 ids, i = 3 gives 23757 % 22000, so ids[1757] is read.
        auto record = table->getRecord(ids[static_cast<std::size_t>(i * 7919) % ids.size()]);
        // Reading the field makes each select load and convert the value; insert and update write
        // only 30 and 3, so the abort is not reached.
        if (record->field("status").toInt() < 0)
            std::abort();
    };
    const auto inTransaction = [&](const char* what, int count,
                                   const std::function<void(int)>& step) {
        // The transaction spans the whole timed loop, and commit runs after report returns, so the
        // commit's own cost is not in the printed rate.
        OVTransaction transaction(*db);
        report(what, count, step);
        transaction.commit();
    };

    // A tenth of rows, at least 1 (20000 gives 2000, 5 gives 1), because one statement per row is
    // much slower than the runs inside one transaction.
    const int single = std::max(rows / 10, 1);
    std::printf("SQLite %s, WAL, synchronous=NORMAL\n", sqlite3_libversion());
    report("insert (one statement each)", single, insert);
    report("update (load + save each)", single, update);
    inTransaction("insert (in one transaction)", rows, insert);
    inTransaction("update (in one transaction)", rows, update);
    report("keyed select (getRecord by id)", rows, select);
    return 0;
}
