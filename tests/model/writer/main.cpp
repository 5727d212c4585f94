// Writes settings and records into one settings database as fast as it can, as the agent and
// the desktop program do at once. Usage: model_test_writer <database> <tag> <count>.
// Exits 0 when every write succeeded; otherwise prints the error and exits 1.
#include "model/coremodels.h"
#include "persistence/sqlitedatabase.h"
#include "tests/model/writer/items.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>

namespace {

void run(const QString& path, const std::string& tag, int count) {
    const auto database = OVSQLiteDatabase::open(path);
    CoreModels::setDatabase(database);
    CoreModels::setupCoreModels();
    CoreModels::setDesktopPrefs();
    const auto settings = CoreModels::SettingsModel();
    auto items = std::make_shared<KestrixTest::ItemsTable>();
    DatabaseGlobals::addTable(database, items);

    for (int i = 0; i < count; ++i) {
        settings->setValue(tag + "-" + std::to_string(i), i);
        auto record = items->getNewRecord();
        record->setField("tag", tag);
        record->setField("n", i);
        record->save();
        record->setField("n", i * 2);
        record->save();
        if (i % 50 == 0) {
            // A read followed by a write inside one transaction: the case that fails at once
            // with "database is locked" unless the transaction takes the write lock up front.
            OVTransaction transaction(*database);
            (void)items->query("SELECT count(*) FROM Items");
            settings->setValue(tag + "-batch-" + std::to_string(i), true);
            transaction.commit();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: model_test_writer <database> <tag> <count>\n");
        return 2;
    }
    try {
        run(QString::fromLocal8Bit(argv[1]), argv[2], std::stoi(argv[3]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
