#include "filter/tokenstore.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/scopeexit.h"
#include "core/thread.h"
#include "model/clientagentmodels.h"
#include "model/coremodels.h"
#include "persistence/nullencoder.h"
#include "persistence/sqlitedatabase.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

constexpr std::int64_t kPreloadAge = 345600;     // four days
constexpr std::int64_t kRareTokenAge = 1814400;  // three weeks
constexpr std::int64_t kBalancedAge = 604800;    // one week
constexpr std::int64_t kStaleTokenAge = 7776000; // three months

// The day `seconds` ago in SQL date form, without a time of day: a row last seen on that day
// itself compares as later than it.
std::string sqlDateSecondsAgo(std::int64_t seconds) {
    return QDateTime::currentDateTime().addSecs(-seconds).date().toString(Qt::ISODate).toStdString();
}

SettingsDBModelPtr settings() {
    SettingsDBModelPtr model = CoreModels::SettingsModel();
    if (!model)
        throw OVNilObjectError("The settings model is not set up.");
    return model;
}

OVDatabasePtr requireDatabase(const OVTable& table) {
    OVDatabasePtr database = table.db();
    if (!database)
        throw OVDatabaseException("table classifier is not registered with a database");
    return database;
}

// VACUUM cannot run inside a transaction; the file is then compacted by a later one.
void vacuum(OVDatabase& database) {
    if (!database.inTransactionOnThisThread())
        database.execute({"VACUUM", {}});
}

} // namespace

// ClassifierDataRecord

void ClassifierDataRecord::setDefaultValues() {
    setSpamcount(0);
    setHamcount(0);
    setLastseen(OVDate());
}

void ClassifierDataRecord::assignCounts(std::int64_t spam, std::int64_t ham,
                                        const OVDate* lastseen) {
    OVRecord::setField("spamcount", spam);
    OVRecord::setField("hamcount", ham);
    if (lastseen)
        OVRecord::setField("lastseen", *lastseen);
}

double ClassifierDataRecord::probability(std::int64_t nham, std::int64_t nspam) {
    const auto spam = static_cast<double>(spamcount());
    const auto ham = static_cast<double>(hamcount());
    const double ns = nspam > 0 ? static_cast<double>(nspam) : 1.0;
    const double nh = nham > 0 ? static_cast<double>(nham) : 1.0;
    if (nh < ham || ns < spam) {
        // The model's counts may already have been raised by an earlier token of this message;
        // the scan of the whole table is then not repeated.
        const auto model = std::dynamic_pointer_cast<ClassifierModelCore>(tableIO()->model());
        if (!model || model->nham() < ham || model->nspam() < spam) {
            OVLog::AddDebugEntry("Repairing ham and spam counts.");
            repairHamSpamCount();
        }
    }
    const double r = ham / nh + spam / ns;
    if (r == 0)
        return 0.5;
    const double p = (spam / ns) / r;
    const double n = spam + ham;
    return (0.225 + n * p) / (0.45 + n);
}

double ClassifierDataRecord::distance(std::int64_t nham, std::int64_t nspam) {
    return std::abs(probability(nham, nspam) - 0.5);
}

std::int64_t ClassifierDataRecord::get_corpus_ham() {
    return settings()->value(SettingsKeys::nham).toInt64();
}

std::int64_t ClassifierDataRecord::get_corpus_spam() {
    return settings()->value(SettingsKeys::nspam).toInt64();
}

void ClassifierDataRecord::repairHamSpamCount() {
    try {
        const OVRecordSet row = table()->query(
            "SELECT MAX(hamcount) AS nham, MAX(spamcount) AS nspam FROM classifier");
        if (row.eof())
            return;
        const auto model = std::dynamic_pointer_cast<ClassifierModelCore>(tableIO()->model());
        if (!model)
            throw OVNilObjectError("The classifier model is gone.");
        // Only ever raised: lowering a corpus count to a token's count would throw away what
        // the other class's training had counted.
        model->setNham(std::max(model->nham(), row.field("nham").toInt64()));
        model->setNspam(std::max(model->nspam(), row.field("nspam").toInt64()));
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierDataRecord.repairHamSpamCount", false);
    }
}

// ClassifierDataTable

ClassifierDataTable::ClassifierDataTable() : OVTableIO(kTableName, "id") {
    addField("token", "varchar(12) unique");
    addField("spamcount", "integer");
    addField("hamcount", "integer");
    addField("lastseen", "datetime");
    addField("user_id", "integer");
}

std::shared_ptr<OVRecord> ClassifierDataTable::getNewRecordEvent() {
    return std::make_shared<ClassifierDataRecord>(shared_from_this());
}

void ClassifierDataTable::onTableCreation() {
    createIndex({primaryKeyName()});
    createIndex({"token"});
}

void ClassifierDataTable::RecordSaved(const std::shared_ptr<OVRecord>& record) {
    if (cacheMode() == 0)
        return;
    const auto owner = std::dynamic_pointer_cast<ClassifierModelCore>(model());
    if (const auto saved = std::dynamic_pointer_cast<ClassifierDataRecord>(record); owner && saved)
        owner->cacheRecord(saved);
}

bool ClassifierDataTable::isCorrupted() {
    try {
        if (!query("SELECT COUNT(*) AS c FROM classifier GROUP BY " + primaryKeyName() +
                   " HAVING c > 1")
                 .eof())
            return true;
        const OVRecordSet negative =
            query("SELECT COUNT(*) AS c FROM classifier WHERE hamcount < 0 OR spamcount < 0");
        return !negative.eof() && negative.field("c").toInt64() > 0;
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierDataTable.isCorrupted", false);
        return false;
    }
}

void ClassifierDataTable::repair() {
    try {
        const OVDatabasePtr database = requireDatabase(*this);
        std::vector<std::int64_t> duplicated;
        for (OVRecordSet rows = query("SELECT " + primaryKeyName() +
                                      " AS dup, COUNT(*) AS c FROM classifier GROUP BY " +
                                      primaryKeyName() + " HAVING c > 1");
             !rows.eof(); rows.moveNext())
            duplicated.push_back(rows.field("dup").toInt64());
        for (const std::int64_t id : duplicated)
            database->execute({"DELETE FROM classifier WHERE " + primaryKeyName() + " = ?", {id}});
        database->execute({"UPDATE classifier SET hamcount = 0 WHERE hamcount < 0", {}});
        database->execute({"UPDATE classifier SET spamcount = 0 WHERE spamcount < 0", {}});
        vacuum(*database);
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierDataTable.repair", false);
    }
}

std::int64_t ClassifierDataTable::tokenCount() {
    const OVRecordSet row = query("select count(*) as total from classifier");
    return row.eof() ? 0 : row.field("total").toInt64();
}

std::int64_t ClassifierDataTable::pruneStep(std::string_view condition, std::int64_t secondsAgo,
                                            std::string_view logText) {
    const std::int64_t before = tokenCount();
    std::string sql = "delete from classifier where ";
    if (!condition.empty())
        sql += std::string(condition) + " and ";
    requireDatabase(*this)->execute({sql + "lastseen < ?", {sqlDateSecondsAgo(secondsAgo)}});
    const std::int64_t removed = before - tokenCount();
    OVLog::AddLogEntry("Removed " + std::to_string(removed) + " " + std::string(logText));
    return removed;
}

std::int64_t ClassifierDataTable::prune() {
    try {
        OVLog::AddLogEntry("Pruning the Bayesian corpus.");
        std::int64_t removed = 0;
        removed += pruneStep("hamcount = 0 and spamcount < 20", kRareTokenAge,
                             "low-count spam tokens older than 3 weeks.");
        removed += pruneStep("spamcount = 0 and hamcount < 5", kRareTokenAge,
                             "low-count good tokens older than 3 weeks.");
        removed += pruneStep("hamcount = spamcount", kBalancedAge,
                             "balanced tokens older than 1 week.");
        removed += pruneStep({}, kStaleTokenAge, "tokens not seen in 3 months.");
        vacuum(*requireDatabase(*this));
        OVLog::AddLogEntry("Pruned " + std::to_string(removed) + " tokens. There are now " +
                           std::to_string(tokenCount()) + " tokens left.");
        return removed;
    } catch (const std::exception&) {
        return -1;
    }
}

// ClassifierModelCore

ClassifierModelCore::ClassifierModelCore() {
    setName(kModelName);
}

OVDatabasePtr ClassifierModelCore::openBayesianDatabase() {
    const QString file = QDir(ClientAgentModels::prefFolder()).filePath(kDatabaseFile);
    OVDatabasePtr database = OVSQLiteDatabase::open(file);
    CoreModels::setBayesianDatabase(database);
    return database;
}

void ClassifierModelCore::open(const OVDatabasePtr& database) {
    myTable = std::dynamic_pointer_cast<ClassifierDataTable>(DatabaseGlobals::tableOrAdd(
        database, kModelName, std::make_shared<ClassifierDataTable>()));
    if (!myTable)
        throw OVDatabaseException("The table registered as classifier is not the token table");
    setIO(myTable);
    setSavemode(1);
}

OVDatabasePtr ClassifierModelCore::database() const {
    return requireDatabase(*myTable);
}

OVVariant ClassifierModelCore::value(const OVVariant& key) {
    if (key.type() == OVVariant::Type::Integer)
        return OVModel::value(key);
    return GetRecordFor(key.toString());
}

void ClassifierModelCore::setValue(const OVVariant& key, OVVariant value) {
    const auto record = value.toObject<ClassifierDataRecord>();
    if (!record) {
        OVModel::setValue(key, std::move(value));
        return;
    }
    if (readyForUser()) {
        setReadyForUser(false);
        try {
            record->save();
        } catch (...) {
            setReadyForUser(true);
            throw;
        }
        setReadyForUser(true);
    }
    cacheRecord(record);
    ValueChanged(key, value);
}

void ClassifierModelCore::loadAllValues() {
    setReadyForUser(false);
    try {
        myTable->setCacheMode(1);
        for (OVRecordSet rows = query("select * from classifier"); !rows.eof(); rows.moveNext())
            cacheRecord(std::dynamic_pointer_cast<ClassifierDataRecord>(rows.record()));
    } catch (...) {
        setReadyForUser(true);
        throw;
    }
    setReadyForUser(true);
}

ClassifierDataRecordPtr ClassifierModelCore::cachedRecord(std::string_view token) const {
    std::shared_lock guard(myCacheLock);
    const auto found = myCache.find(std::string(token));
    return found == myCache.end() ? nullptr : found->second;
}

ClassifierDataRecordPtr ClassifierModelCore::GetRecordFor(std::string_view token) {
    if (ClassifierDataRecordPtr cached = cachedRecord(token))
        return cached;
    const OVRecordSet row =
        myTable->query("SELECT * FROM classifier WHERE token = ?", {OVNullEncoder::nullEncode(token)});
    if (!row.eof())
        return cacheRecord(std::dynamic_pointer_cast<ClassifierDataRecord>(row.record()));
    auto fresh = std::dynamic_pointer_cast<ClassifierDataRecord>(myTable->getNewRecord());
    fresh->setToken(token);
    return fresh;
}

ClassifierDataRecordPtr ClassifierModelCore::cacheRecord(const ClassifierDataRecordPtr& record) {
    if (!record)
        return record;
    std::string token = record->token();
    std::unique_lock guard(myCacheLock);
    return myCache.try_emplace(std::move(token), record).first->second;
}

bool ClassifierModelCore::isCachedToken(std::string_view token) const {
    return cachedRecord(token) != nullptr;
}

std::size_t ClassifierModelCore::cachedTokenCount() const {
    std::shared_lock guard(myCacheLock);
    return myCache.size();
}

std::int64_t ClassifierModelCore::corpusCount(std::atomic<std::int64_t>& copy, const char* key) {
    std::int64_t count = copy;
    if (count == -1) {
        count = settings()->value(key).toInt64();
        copy = count;
    }
    return count;
}

void ClassifierModelCore::setCorpusCount(std::atomic<std::int64_t>& copy, const char* key,
                                         std::int64_t value) {
    settings()->setValue(key, value);
    copy = value;
}

std::int64_t ClassifierModelCore::nham() {
    return corpusCount(mynham, SettingsKeys::nham);
}

std::int64_t ClassifierModelCore::nspam() {
    return corpusCount(mynspam, SettingsKeys::nspam);
}

void ClassifierModelCore::setNham(std::int64_t value) {
    setCorpusCount(mynham, SettingsKeys::nham, value);
}

void ClassifierModelCore::setNspam(std::int64_t value) {
    setCorpusCount(mynspam, SettingsKeys::nspam, value);
}

void ClassifierModelCore::forgetCorpusCounts() noexcept {
    mynham = -1;
    mynspam = -1;
}

void ClassifierModelCore::checkDatabase() {
    try {
        if (!myTable->isCorrupted()) {
            OVLog::AddLogEntry("Your Bayesian database looks fine to me.");
            return;
        }
        OVLog::AddLogEntry("Detected corruption in your Bayesian database. I'll try to repair it "
                           "but it may take a little time...");
        myTable->repair();
        OVLog::AddLogEntry(myTable->isCorrupted()
                               ? "Unable to repair your Bayesian database -- you may want to "
                                 "consider sending it to Orvale Tech Support."
                               : "Bayesian database successfully repaired.");
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModelCore.checkDatabase", false);
    }
}

void ClassifierModelCore::loadSomeValues() {
    myLoading = true;
    const OVScopeExit done([this] { myLoading = false; });
    myTable->setCacheMode(1);
    OVRecordSet rows = query("select * from classifier where lastseen > ? and lastseen != 'NULL' "
                             "and (spamcount> 1 or hamcount > 1) ORDER BY lastseen DESC LIMIT " +
                                 std::to_string(kMaximumPreloaded),
                             {sqlDateSecondsAgo(kPreloadAge)});
    for (; !rows.eof(); rows.moveNext()) {
        cacheRecord(std::dynamic_pointer_cast<ClassifierDataRecord>(rows.record()));
        // Leaves the filtering thread room, and ends the loading when the agent stops it.
        if (!OVThread::sleepFor(std::chrono::milliseconds(1)))
            OVThread::giveWay();
    }
}

// TokenLoaderTask

void TokenLoaderTask::processInQueue() {
    const ClassifierModelCorePtr model = myModel.lock();
    if (!model)
        return;
    OVLog::AddLogEntry(
        "Loading up to 10,000 spam clues from your database. This may take several minutes.");
    const auto start = std::chrono::steady_clock::now();
    loadSomeValues(*model);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char minutes[32];
    std::snprintf(minutes, sizeof minutes, "%.2f", elapsed.count() / 60.0);
    OVLog::AddLogEntry("Loaded " + std::to_string(model->cachedTokenCount()) +
                       " Bayesian tokens in about " + minutes + " minutes.");
}
