/*
 * Keeps the Bayesian classifier's per-token spam and ham counts in the SQLite table `classifier`,
 * and holds loaded rows in a token-keyed, lock-guarded cache. ClassifierDataRecord is one row: it
 * reads its last-seen date lazily, inserts or updates itself on save, and then notifies its table
 * and broadcasts a model event. ClassifierDataTable builds the queries and statements, checks and
 * repairs corruption, and prunes old rows, clearing the model's cache afterwards.
 * ClassifierModelCore opens the database, resolves tokens through cache, table and fresh records,
 * and mirrors the corpus counts nham and nspam from the settings model, with -1 meaning not yet
 * read. TokenLoaderTask runs the recent-token preload from a queue and logs how long it took.
 */
#include "filter/tokenstore.h"

#include "core/asciicase.h"
#include "core/events.h"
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
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// loadSomeValues preloads only rows last seen more recently than this.
constexpr std::int64_t kPreloadAge = 345600;     // four days
// The first two prune steps delete low-count one-sided tokens that have not been seen for this
// long.
constexpr std::int64_t kRareTokenAge = 1814400;  // three weeks
// The prune step for tokens whose ham and spam counts are equal uses this age.
constexpr std::int64_t kBalancedAge = 604800;    // one week
// The last prune step deletes any token, whatever its counts, that has not been seen for this
// long.
constexpr std::int64_t kStaleTokenAge = 7776000; // three months

// The day `seconds` ago in SQL date form, without a time of day: a row last seen on that day
// itself compares as later than it.
std::string sqlDateSecondsAgo(std::int64_t seconds) {
    // Uses the local clock, and the ISO form yields a bare yyyy-MM-dd date for the comparisons in
    // prune and loadSomeValues.
    return QDateTime::currentDateTime()
        .addSecs(-seconds)
        .date()
        .toString(Qt::ISODate)
        .toStdString();
}

// Every settings read and write in this file goes through here, so a missing settings model raises
// an exception instead of handing back null.
SettingsDBModelPtr settings() {
    SettingsDBModelPtr model = CoreModels::SettingsModel();
    if (!model)
        throw OVNilObjectError("The settings model is not set up.");
    return model;
}

// Used by save, repair, prune and the model's database(); a table with no database is an error,
// not a silent no-op.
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

namespace {

// lastseen is left out, so records built from these rows fetch that date on demand in lastseen().
constexpr const char* kColumns = "id, token, spamcount, hamcount";

std::int64_t secondsNow() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// A record that has no row yet stamps its last-seen time as now.
ClassifierDataRecord::ClassifierDataRecord(OVTablePtr table)
    : OVRecordIO(std::move(table)), mySeen(secondsNow()) {}

// Builds a record for a row that already exists; no last-seen time is passed in.
ClassifierDataRecord::ClassifierDataRecord(OVTablePtr table, std::int64_t id, std::string token,
                                           std::int64_t spam, std::int64_t ham)
    : OVRecordIO(std::move(table)), myToken(std::move(token)), myId(id), mySpam(spam), myHam(ham) {}

// Zero counts and a last-seen time of now, the same start as the one-argument constructor.
void ClassifierDataRecord::setDefaultValues() {
    setSpamcount(0);
    setHamcount(0);
    setLastseenSeconds(secondsNow());
}

// save needs the concrete token table for largestId and the insert helpers; a record attached to
// any other table throws here.
std::shared_ptr<ClassifierDataTable> ClassifierDataRecord::tokenTable() const {
    auto owner = std::dynamic_pointer_cast<ClassifierDataTable>(table());
    if (!owner)
        throw OVDatabaseException("A token record belongs to the token table");
    return owner;
}

// The kDateInRow marker means the date still lives only in the row, so it is read by id; a row
// that has gone yields an invalid date instead of an exception.
OVDate ClassifierDataRecord::lastseen() const {
    if (const std::int64_t seconds = lastseenSeconds(); seconds != kDateInRow)
        return OVDate(QDateTime::fromSecsSinceEpoch(seconds));
    const OVRecordSet row =
        table()->query("SELECT lastseen FROM classifier WHERE id = ?", {myId.load(kRelaxed)});
    return row.eof() ? OVDate(QDateTime()) : row.field("lastseen").toDate();
}

// The cache is keyed by token, so renaming a cached record would leave it filed under the wrong
// key.
void ClassifierDataRecord::setToken(std::string_view token) {
    if (isCached())
        throw OVDatabaseException("The token of a cached token record cannot change");
    myToken = token;
}

// A null lastseen leaves the held last-seen time as it is.
void ClassifierDataRecord::assignCounts(std::int64_t spam, std::int64_t ham,
                                        const OVDate* lastseen) {
    setSpamcount(spam);
    setHamcount(ham);
    if (lastseen)
        setLastseen(*lastseen);
}

// Generic read by column name, compared case-insensitively in ASCII. The key reads null until the
// record has a row, and names outside the declared fields fall through to the base class.
OVVariant ClassifierDataRecord::field(std::string_view name) {
    if (OVAsciiCase::equal(name, "token"))
        return token();
    if (OVAsciiCase::equal(name, "spamcount"))
        return spamcount();
    if (OVAsciiCase::equal(name, "hamcount"))
        return hamcount();
    if (OVAsciiCase::equal(name, "lastseen"))
        return lastseen();
    if (OVAsciiCase::equal(name, pkName()))
        return exists() ? OVVariant(id()) : OVVariant();
    if (!validField(name))
        return OVRecordIO::field(name); // raises
    return {};                          // user_id: declared, never written
}

// Mirror of field(). A null key becomes -1, the same not-saved marker that values() and
// deleteRecord use. Writes to user_id are dropped.
void ClassifierDataRecord::setField(std::string_view name, OVVariant value) {
    if (OVAsciiCase::equal(name, "token"))
        setToken(value.toString());
    else if (OVAsciiCase::equal(name, "spamcount"))
        setSpamcount(value.toInt64());
    else if (OVAsciiCase::equal(name, "hamcount"))
        setHamcount(value.toInt64());
    else if (OVAsciiCase::equal(name, "lastseen"))
        setLastseen(value.toDate());
    else if (OVAsciiCase::equal(name, pkName()))
        setId(value.isNull() ? -1 : value.toInt64());
    else if (!validField(name))
        OVRecordIO::setField(name, std::move(value)); // raises
}

// The key appears only once the record has a row (id >= 0). The token is null-encoded the same way
// storedRecord encodes its lookup, so a stored token is found again. lastseen() may query the row.
OVDictionary ClassifierDataRecord::values() const {
    OVDictionary out;
    if (const std::int64_t rowId = myId.load(kRelaxed); rowId >= 0)
        out.setValue(pkName(), rowId);
    out.setValue("token", OVNullEncoder::nullEncode(token()));
    out.setValue("spamcount", spamcount());
    out.setValue("hamcount", hamcount());
    out.setValue("lastseen", lastseen());
    out.setValue("user_id", OVVariant());
    return out;
}

// The dictionary's lastseen is not read; the marker makes lastseen() fetch it from the row when it
// is first asked for.
void ClassifierDataRecord::initExisting(const OVDictionary& values) {
    setId(values.value(pkName()).toInt64());
    myToken = OVNullEncoder::nullDecode(values.value("token").toString());
    setSpamcount(values.value("spamcount").toInt64());
    setHamcount(values.value("hamcount").toInt64());
    setLastseenSeconds(kDateInRow);
}

// Refreshes only the counts and the lastseen marker; the token stays as held. A record with no row
// has nothing to reload.
void ClassifierDataRecord::reload() {
    if (!exists())
        return;
    const OVRecordSet row =
        table()->query(std::string("SELECT ") + kColumns + " FROM classifier WHERE id = ?", {id()});
    if (row.eof())
        throw OVDatabaseException(std::to_string(id()) +
                                  " is not the ID of a valid record in the classifier table");
    setSpamcount(row.field("spamcount").toInt64());
    setHamcount(row.field("hamcount").toInt64());
    setLastseenSeconds(kDateInRow);
}

// An existing row is updated by id, all four columns at once. A new row takes the largest id plus
// one. Afterwards the table is told, which caches the record when caching is on, and a
// RecordChanged event with the full values or a RecordAdded event with the record is broadcast.
void ClassifierDataRecord::save() {
    const bool existed = exists();
    const OVDate seen = lastseen();
    // An invalid date is written as an empty string.
    const std::string seenText = seen.isValid() ? seen.sqlDateTime() : std::string();
    const auto owner = tokenTable();
    const OVDatabasePtr database = requireDatabase(*owner);
    std::vector<OVVariant> values;
    if (existed) {
        values = {OVNullEncoder::nullEncode(token()), spamcount(), hamcount(), seenText, id()};
        database->execute({"UPDATE classifier SET token = ?, spamcount = ?, hamcount = ?, "
                           "lastseen = ? WHERE id = ?",
                           std::move(values)});
    } else {
        // Reading MAX(id) and inserting happen inside one transaction, so the new id is taken and
        // used together.
        OVTransaction transaction(*database);
        const std::int64_t newId = owner->largestId() + 1;
        ClassifierDataTable::insertValues(*this, newId, seenText, values);
        database->execute({ClassifierDataTable::insertStatement(), std::move(values)});
        transaction.commit();
        // The id is set only after the commit, so a failed insert leaves the record still unsaved.
        setId(newId);
    }
    table()->RecordSavedNotify(shared_from_this());
    auto event = std::make_shared<OVEvent>(existed ? "RecordChanged" : "RecordAdded");
    if (existed) {
        event->addNamedParameter("recordID", id());
        event->addNamedParameter("changedFields",
                                 std::make_shared<OVDictionaryObject>(this->values()));
    } else {
        event->addNamedParameter("record", shared_from_this());
    }
    broadcastEventFromModel(event);
}

// The row is deleted and the id reset to -1 before the model drops the record from its cache. The
// event carries the old id, which was saved first. A record with no row does nothing.
void ClassifierDataRecord::deleteRecord() {
    if (!exists())
        return;
    const std::int64_t rowId = id();
    table()->deleteRecord(rowId);
    setId(-1);
    const auto self = std::static_pointer_cast<ClassifierDataRecord>(shared_from_this());
    if (const auto owner = std::dynamic_pointer_cast<ClassifierModelCore>(tableIO()->model()))
        owner->uncacheRecord(self);
    auto event = std::make_shared<OVEvent>("RecordDeleted");
    event->addNamedParameter("recordID", rowId);
    broadcastEventFromModel(event);
}

double ClassifierDataRecord::probability(std::int64_t nham, std::int64_t nspam,
                                         const TokenSmoothing& smoothing) {
    const auto spam = static_cast<double>(spamcount());
    const auto ham = static_cast<double>(hamcount());
    // A zero or negative corpus count is treated as 1 so that the divisions below stay finite.
    const double ns = nspam > 0 ? static_cast<double>(nspam) : 1.0;
    const double nh = nham > 0 ? static_cast<double>(nham) : 1.0;
    // A token counted more often than its whole corpus means the corpus counts are behind, so they
    // are repaired.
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
    // A token with neither count says nothing either way.
    if (r == 0)
        return 0.5;
    const double p = (spam / ns) / r;
    const double n = spam + ham;
    return (smoothing.strength * smoothing.prior + n * p) / (smoothing.strength + n);
}

// How far the token leans from neutral, from 0 to 0.5; the 0.79 example gives 0.29.
double ClassifierDataRecord::distance(std::int64_t nham, std::int64_t nspam) {
    return std::abs(probability(nham, nspam) - 0.5);
}

// Read straight from settings on every call, unlike the model's nham(), which keeps a copy.
std::int64_t ClassifierDataRecord::get_corpus_ham() {
    return settings()->value(SettingsKeys::nham).toInt64();
}

std::int64_t ClassifierDataRecord::get_corpus_spam() {
    return settings()->value(SettingsKeys::nspam).toInt64();
}

// The largest per-token counts become lower bounds for the corpus counts. Example: model nham 40
// and largest hamcount 55 give nham 55. Any failure is logged and swallowed, so probability()
// still returns a value.
void ClassifierDataRecord::repairHamSpamCount() {
    try {
        const OVRecordSet row =
            table()->query("SELECT MAX(hamcount) AS nham, MAX(spamcount) AS nspam FROM classifier");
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
    // unique gives one row per token, which the by-token update statements and storedRecord rely
    // on.
    addField("token", "varchar(12) unique");
    addField("spamcount", "integer");
    addField("hamcount", "integer");
    addField("lastseen", "datetime");
    addField("user_id", "integer");
}

// A fresh record with no row, bound to this table.
std::shared_ptr<OVRecord> ClassifierDataTable::getNewRecordEvent() {
    return std::make_shared<ClassifierDataRecord>(shared_from_this());
}

// Throws for an unknown id instead of returning null.
std::shared_ptr<OVRecord> ClassifierDataTable::getRecordEvent(std::int64_t id) {
    const OVRecordSet row =
        query(std::string("SELECT ") + kColumns + " FROM classifier WHERE id = ?", {id});
    if (row.eof())
        throw OVDatabaseException(std::to_string(id) +
                                  " is not the ID of a valid record in the classifier table");
    return recordOfRow(row);
}

// The shared builder for every query that selects kColumns.
ClassifierDataRecordPtr ClassifierDataTable::recordOfRow(const OVRecordSet& row) {
    return std::make_shared<ClassifierDataRecord>(
        shared_from_this(), row.field("id").toInt64(), row.field("token").toString(),
        row.field("spamcount").toInt64(), row.field("hamcount").toInt64());
}

// Returns null when the token has no row.
ClassifierDataRecordPtr ClassifierDataTable::storedRecord(std::string_view token) {
    const OVRecordSet row =
        query(std::string("SELECT ") + kColumns + " FROM classifier WHERE token = ?",
              {OVNullEncoder::nullEncode(token)});
    return row.eof() ? nullptr : recordOfRow(row);
}

// Keyset paging: at most limit rows with id above afterId, in id order. preloadAllTokens starts at
// -1 and passes the last id of each page to get the next one.
std::vector<ClassifierDataRecordPtr> ClassifierDataTable::storedRecords(std::int64_t afterId,
                                                                        std::size_t limit) {
    std::vector<ClassifierDataRecordPtr> out;
    for (OVRecordSet rows = query(std::string("SELECT ") + kColumns +
                                      " FROM classifier WHERE id > ? ORDER BY id LIMIT ?",
                                  {afterId, static_cast<std::int64_t>(limit)});
         !rows.eof(); rows.moveNext())
        out.push_back(recordOfRow(rows));
    return out;
}

// Gives 0 when no row comes back, so the first insert takes id 1.
std::int64_t ClassifierDataTable::largestId() {
    const OVRecordSet row = query("SELECT MAX(id) AS largest FROM classifier");
    return row.eof() ? 0 : row.field("largest").toInt64();
}

// Built once; the placeholder order matches insertValues.
const std::string& ClassifierDataTable::insertStatement() {
    static const std::string sql = "INSERT INTO classifier (id, token, spamcount, hamcount, "
                                   "lastseen) VALUES (?, ?, ?, ?, ?)";
    return sql;
}

// Appends in the order id, token, spamcount, hamcount, lastseen, the order of insertStatement's
// placeholders.
void ClassifierDataTable::insertValues(const ClassifierDataRecord& record, std::int64_t id,
                                       const std::string& lastseen,
                                       std::vector<OVVariant>& values) {
    values.emplace_back(id);
    values.emplace_back(OVNullEncoder::nullEncode(record.token()));
    values.emplace_back(record.spamcount());
    values.emplace_back(record.hamcount());
    values.emplace_back(lastseen);
}

// Four variants, indexed seen*2 + byId. Example: seen true and byId false give index 2, which adds
// ", lastseen = ?" and matches by token alone. The parameters go in the order spam increment, ham
// increment, [lastseen], [id], token. max(…, 0) keeps counts from going negative, and RETURNING
// yields no row when nothing matched.
const std::string& ClassifierDataTable::incrementStatement(bool seen, bool byId) {
    static const std::array<std::string, 4> statements = [] {
        std::array<std::string, 4> out;
        for (const bool withSeen : {false, true}) {
            for (const bool withId : {false, true})
                out[withSeen * 2 + withId] =
                    std::string("UPDATE classifier SET spamcount = max(spamcount + ?, 0), "
                                "hamcount = max(hamcount + ?, 0)") +
                    (withSeen ? ", lastseen = ?" : "") + " WHERE " + (withId ? "id = ? AND " : "") +
                    "token = ? RETURNING id, spamcount, hamcount";
        }
        return out;
    }();
    return statements[seen * 2 + byId];
}

// Indexes the key and the token, the two columns rows are looked up by.
void ClassifierDataTable::onTableCreation() {
    createIndex({primaryKeyName()});
    createIndex({"token"});
}

// Cache mode 0 keeps nothing cached. Otherwise cacheRecord keeps any record it already holds for
// the same token.
void ClassifierDataTable::RecordSaved(const std::shared_ptr<OVRecord>& record) {
    if (cacheMode() == 0)
        return;
    const auto owner = std::dynamic_pointer_cast<ClassifierModelCore>(model());
    if (const auto saved = std::dynamic_pointer_cast<ClassifierDataRecord>(record); owner && saved)
        owner->cacheRecord(saved);
}

// Corrupt means a key that appears more than once, or a negative count. If the check itself fails,
// it is logged and the table counts as sound.
bool ClassifierDataTable::isCorrupted() {
    try {
        if (!query("SELECT COUNT(*) AS c FROM classifier GROUP BY " + primaryKeyName() +
                   " HAVING c > 1")
                 .eof())
            return true;
        const OVRecordSet negative =
            query("SELECT COUNT(*) AS c FROM classifier WHERE hamcount < 0 OR spamcount < 0");
        // COUNT yields one row even when nothing matches, so the value itself decides.
        return !negative.eof() && negative.field("c").toInt64() > 0;
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierDataTable.isCorrupted", false);
        return false;
    }
}

// Deletes every row of a duplicated key, not only the extra copies, and then clamps negative
// counts to 0. Any error is logged, not raised.
void ClassifierDataTable::repair() {
    try {
        const OVDatabasePtr database = requireDatabase(*this);
        std::vector<std::int64_t> duplicated;
        for (OVRecordSet rows = query("SELECT " + primaryKeyName() +
                                      " AS dup, COUNT(*) AS c FROM classifier GROUP BY " +
                                      primaryKeyName() + " HAVING c > 1");
             !rows.eof(); rows.moveNext())
            duplicated.push_back(rows.field("dup").toInt64());
        // The keys are all gathered before any row is deleted.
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

// The number removed is the difference in row count before and after. Example: condition "hamcount
// = spamcount" gives "delete from classifier where hamcount = spamcount and lastseen < ?". An
// empty condition leaves only the age test.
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

// Runs four steps in order: rare spam tokens, rare ham tokens, balanced tokens, then stale tokens
// of any kind. Returns the total removed, or -1 when a std::exception escapes.
std::int64_t ClassifierDataTable::prune() {
    try {
        OVLog::AddLogEntry("Pruning the Bayesian corpus.");
        std::int64_t removed = 0;
        removed += pruneStep("hamcount = 0 and spamcount < 20", kRareTokenAge,
                             "low-count spam tokens older than 3 weeks.");
        removed += pruneStep("spamcount = 0 and hamcount < 5", kRareTokenAge,
                             "low-count good tokens older than 3 weeks.");
        removed +=
            pruneStep("hamcount = spamcount", kBalancedAge, "balanced tokens older than 1 week.");
        removed += pruneStep({}, kStaleTokenAge, "tokens not seen in 3 months.");
        vacuum(*requireDatabase(*this));
        OVLog::AddLogEntry("Pruned " + std::to_string(removed) + " tokens. There are now " +
                           std::to_string(tokenCount()) + " tokens left.");
        // A cached record of a removed row would stand for a token the file no longer has.
        if (const auto owner = std::dynamic_pointer_cast<ClassifierModelCore>(model()))
            owner->forgetCachedTokens();
        return removed;
    } catch (const std::exception&) {
        return -1;
    }
}

// ClassifierModelCore

ClassifierModelCore::ClassifierModelCore() {
    setName(kModelName);
}

// The file sits in the preferences folder and is registered globally as the Bayesian database
// before it is returned.
OVDatabasePtr ClassifierModelCore::openBayesianDatabase() {
    const QString file = QDir(ClientAgentModels::prefFolder()).filePath(kDatabaseFile);
    OVDatabasePtr database = OVSQLiteDatabase::open(file);
    CoreModels::setBayesianDatabase(database);
    return database;
}

// Reuses a table already registered under kModelName or adds a new one, and throws if the
// registered table is of another type.
void ClassifierModelCore::open(const OVDatabasePtr& database) {
    myTable = std::dynamic_pointer_cast<ClassifierDataTable>(
        DatabaseGlobals::tableOrAdd(database, kModelName, std::make_shared<ClassifierDataTable>()));
    if (!myTable)
        throw OVDatabaseException("The table registered as classifier is not the token table");
    setIO(myTable);
    setSavemode(1);
}

OVDatabasePtr ClassifierModelCore::database() const {
    return requireDatabase(*myTable);
}

// Integer keys go to the base model. Any other key is treated as token text, and GetRecordFor
// always returns a record for it.
OVVariant ClassifierModelCore::value(const OVVariant& key) {
    if (key.type() == OVVariant::Type::Integer)
        return OVModel::value(key);
    return GetRecordFor(key.toString());
}

// Values that are not token records go to the base model. A record is saved only while the model
// is ready for the user; readiness is cleared during the save and restored even if the save
// throws. The record is cached either way.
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

// Caches every row. Readiness comes back even on failure. Unlike preloadAllTokens, it does not
// mark the cache as complete, so lookups that miss still query the table.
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

// A shared lock, so lookups run side by side; every writer takes the lock exclusively.
ClassifierDataRecordPtr ClassifierModelCore::cachedRecord(std::string_view token) const {
    std::shared_lock guard(myCacheLock);
    const ClassifierDataRecordPtr* found = myCache.find(token);
    return found ? *found : nullptr;
}

// Looks in the cache first, then in the table, and lastly makes a new unsaved record. The table is
// skipped once every token has been preloaded, because a miss then means there is no row. The new
// record is not cached; a stored record is, and if another record for the same token got in first,
// that one is returned.
ClassifierDataRecordPtr ClassifierModelCore::GetRecordFor(std::string_view token) {
    if (ClassifierDataRecordPtr cached = cachedRecord(token))
        return cached;
    if (!myHoldsEveryToken) {
        if (ClassifierDataRecordPtr stored = myTable->storedRecord(token))
            return cacheRecord(stored);
    }
    auto fresh = std::make_shared<ClassifierDataRecord>(myTable);
    fresh->setToken(token);
    return fresh;
}

// Returns whichever record the cache holds for the token, which may be an earlier one; only a
// newly added record is marked as cached. Null passes through.
ClassifierDataRecordPtr ClassifierModelCore::cacheRecord(const ClassifierDataRecordPtr& record) {
    if (!record)
        return record;
    std::unique_lock guard(myCacheLock);
    const auto [held, added] = myCache.insert(record);
    if (added)
        record->myCached = true;
    return *held;
}

// The flag is cleared only when the record was actually in the cache.
void ClassifierModelCore::uncacheRecord(const ClassifierDataRecordPtr& record) {
    std::unique_lock guard(myCacheLock);
    if (myCache.erase(record))
        record->myCached = false;
}

bool ClassifierModelCore::isCachedToken(std::string_view token) const {
    return cachedRecord(token) != nullptr;
}

std::size_t ClassifierModelCore::cachedTokenCount() const {
    std::shared_lock guard(myCacheLock);
    return myCache.size();
}

// Reserves an eighth extra (80000 tokens reserve 90000), then inserts pages of 10000 by id, taking
// the lock once per page so lookups can run between pages. The loop stops at a short page: 25000
// rows come as 10000, 10000 and 5000. Records already cached are kept.
void ClassifierModelCore::preloadAllTokens() {
    // A page at a time: the rows of one query are held in memory whole before they become
    // records.
    constexpr std::size_t kPage = 10000;
    myTable->setCacheMode(1);
    {
        const auto expected = static_cast<std::size_t>(myTable->tokenCount());
        std::unique_lock guard(myCacheLock);
        myCache.reserve(expected + expected / 8);
    }
    std::int64_t last = -1;
    for (;;) {
        const std::vector<ClassifierDataRecordPtr> page = myTable->storedRecords(last, kPage);
        std::unique_lock guard(myCacheLock);
        for (const ClassifierDataRecordPtr& record : page) {
            if (myCache.insert(record).second)
                record->myCached = true;
        }
        if (page.size() < kPage)
            break;
        last = page.back()->id();
    }
    // From here on, GetRecordFor trusts a cache miss and skips the table.
    myHoldsEveryToken = true;
}

// The flag is cleared first, so GetRecordFor goes back to the table. Each record is unmarked, so
// setToken works on it again.
void ClassifierModelCore::forgetCachedTokens() {
    myHoldsEveryToken = false;
    std::unique_lock guard(myCacheLock);
    myCache.forEach([](const ClassifierDataRecordPtr& record) { record->myCached = false; });
    myCache.clear();
}

// -1 means no copy is held yet; the first call reads the setting and keeps it.
std::int64_t ClassifierModelCore::corpusCount(std::atomic<std::int64_t>& copy, const char* key) {
    std::int64_t count = copy;
    if (count == -1) {
        count = settings()->value(key).toInt64();
        copy = count;
    }
    return count;
}

// The setting is written before the held copy changes.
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

// The sum is computed in SQL from the stored value and clamped at 0: stored 10 plus -15 gives 0.
// When the key has no row, nothing is updated and the increment clamped at 0 is used (-3 gives 0,
// 7 gives 7).
std::int64_t ClassifierModelCore::addToSetting(OVDatabase& database, const char* key,
                                               std::int64_t increment) {
    const OVRecordSet row =
        database.select({"UPDATE Settings SET SettingValue = max(coalesce(SettingValue, 0) + ?, "
                         "0) WHERE SettingKey = ? RETURNING SettingValue",
                         {increment, std::string(key)}});
    const std::int64_t value =
        row.eof() ? std::max<std::int64_t>(increment, 0) : row.field("SettingValue").toInt64();
    // Writes the row when the file lacks one, and refreshes the model's copy either way.
    settings()->setValue(key, value);
    return value;
}

// Both counts change in one transaction, so neither moves without the other; the held copies
// change only after the commit.
void ClassifierModelCore::addToCorpusCounts(std::int64_t hamIncrement, std::int64_t spamIncrement) {
    const auto table = std::dynamic_pointer_cast<OVTable>(settings()->io());
    const OVDatabasePtr database = table ? table->db() : nullptr;
    if (!database)
        throw OVDatabaseException("The settings model has no database");
    OVTransaction transaction(*database);
    const std::int64_t hams = addToSetting(*database, SettingsKeys::nham, hamIncrement);
    const std::int64_t spams = addToSetting(*database, SettingsKeys::nspam, spamIncrement);
    transaction.commit();
    holdCorpusCounts(hams, spams);
}

void ClassifierModelCore::holdCorpusCounts(std::int64_t nham, std::int64_t nspam) noexcept {
    mynham = nham;
    mynspam = nspam;
}

// The next call to nham() or nspam() reads the settings again.
void ClassifierModelCore::forgetCorpusCounts() noexcept {
    mynham = -1;
    mynspam = -1;
}

// Checks, repairs if needed, then checks again to report the outcome. Any error is logged, not
// raised.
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

// myLoading is true while this runs and is cleared on every exit. It takes rows seen within
// kPreloadAge, skipping the literal text 'NULL', where either count is above 1, newest first, at
// most kMaximumPreloaded of them.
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
    // Holds only a weak reference: if the model is gone nothing runs, and otherwise the lock keeps
    // it alive for the whole load.
    const ClassifierModelCorePtr model = myModel.lock();
    if (!model)
        return;
    OVLog::AddLogEntry(
        "Loading up to 10,000 spam clues from your database. This may take several minutes.");
    const auto start = std::chrono::steady_clock::now();
    loadSomeValues(*model);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char minutes[32];
    // Minutes with two decimals: 90 seconds gives "1.50". The count logged is the whole cache,
    // including tokens cached before this load.
    std::snprintf(minutes, sizeof minutes, "%.2f", elapsed.count() / 60.0);
    OVLog::AddLogEntry("Loaded " + std::to_string(model->cachedTokenCount()) +
                       " Bayesian tokens in about " + minutes + " minutes.");
}
