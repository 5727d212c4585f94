/*
 * Keeps one table's column set and its link to a database, makes record objects through the
 * subclass hook getNewRecordEvent, and runs queries, index creation, emptying and export against
 * the linked database. The three record makers differ in how they fill the record: getNewRecord
 * calls initNew, getRecordEvent only sets the id, and recordFromRow copies a query row's values.
 * Every database operation goes through requireDb, so it raises when no database has been set. The
 * database pointer is read and replaced under a mutex; the column set is not. Queries tag their
 * record set with this table through shared_from_this, so the table must be owned by a shared_ptr.
 */
#include "persistence/table.h"

#include "core/asciicase.h"
#include "persistence/record.h"

#include <QFile>
#include <QXmlStreamWriter>

OVTable::OVTable(std::string tableName, std::string primaryKeyName)
    : myTableName(std::move(tableName)), myPrimaryKey(std::move(primaryKeyName)) {}

// The generic type is stored as text under the column name; the primary key is never added here.
void OVTable::addField(std::string_view name, std::string_view genericType) {
    myFields.setValue(name, std::string(genericType));
}

void OVTable::addFields(std::span<const OVColumn> columns) {
    for (const OVColumn& column : columns)
        addField(column.name, column.type);
}

// The primary key lives outside myFields, so it is matched separately, ignoring ASCII case.
bool OVTable::hasColumn(std::string_view name) const {
    return myFields.hasKey(name) || OVAsciiCase::equal(name, myPrimaryKey);
}

// Lists only the non-key columns; the primary key never appears here.
std::vector<std::string> OVTable::columnNames() const {
    return myFields.keys();
}

OVDatabasePtr OVTable::db() const {
    // Returns a copy of the shared pointer taken under the lock, so the caller keeps the database
    // alive even if setDb replaces it meanwhile.
    std::lock_guard guard(myDbLock);
    return myDb;
}

void OVTable::setDb(OVDatabasePtr database) {
    std::lock_guard guard(myDbLock);
    myDb = std::move(database);
}

OVDatabasePtr OVTable::requireDb() const {
    OVDatabasePtr database = db();
    if (!database)
        throw OVDatabaseException("table " + myTableName + " is not registered with a database");
    return database;
}

// initNew runs only here; records made by getRecordEvent or recordFromRow are not initialised as
// new.
std::shared_ptr<OVRecord> OVTable::getNewRecord() {
    auto record = getNewRecordEvent();
    if (!record)
        throw OVDatabaseException("need to create a record in a subclass's getNewRecordEvent");
    record->initNew();
    return record;
}

// The default never reads the row: the record only receives the id, and any loading is left to the
// record or to an override.
std::shared_ptr<OVRecord> OVTable::getRecordEvent(std::int64_t id) {
    auto record = getNewRecordEvent();
    if (!record)
        throw OVDatabaseException("need to create a record in a subclass's getNewRecordEvent");
    record->setId(id);
    return record;
}

std::shared_ptr<OVRecord> OVTable::getRecord(std::int64_t id) {
    return getRecordEvent(id);
}

// Only columns the table knows are copied, with non-null values turned into text and nulls kept
// null. For example, a row with id, name and rowcount, where rowcount was never added, gives the
// record id and name as text and drops rowcount.
std::shared_ptr<OVRecord> OVTable::recordFromRow(const OVRecordSet& row) {
    auto record = getNewRecordEvent();
    if (!record)
        throw OVDatabaseException("need to create a record in a subclass's getNewRecordEvent");
    OVDictionary values;
    for (const auto& column : row.columns()) {
        if (!hasColumn(column))
            continue;
        const OVVariant value = row.rawField(column);
        values.setValue(column, value.isNull() ? value : OVVariant(value.toString()));
    }
    record->initExisting(values);
    return record;
}

void OVTable::deleteRecord(std::int64_t id) {
    requireDb()->DeleteRecord(*this, id);
}

// Binds the record set to this table so that its rows can be turned into records of this table.
OVRecordSet OVTable::query(std::string_view sql, std::vector<OVVariant> params) {
    OVRecordSet rows = requireDb()->select({std::string(sql), std::move(params)});
    rows.setTable(shared_from_this());
    return rows;
}

// An empty condition set is refused, so this overload never selects the whole table.
OVRecordSet OVTable::query(const OVQuery& query) {
    if (query.conditions().isEmpty())
        throw OVDatabaseException("A query needs at least one condition");
    OVRecordSet rows = requireDb()->SelectMany(myTableName, {"*"}, query.conditions());
    rows.setTable(shared_from_this());
    return rows;
}

// The first column adds no separator because name is still empty: {"name","date"} gives
// "name_date", and an empty list gives an empty name.
void OVTable::createIndex(const std::vector<std::string>& columns) {
    std::string name;
    for (const auto& column : columns)
        name += (name.empty() ? "" : "_") + column;
    requireDb()->CreateIndex(name, myTableName, columns);
}

void OVTable::empty() {
    const OVDatabasePtr database = requireDb();
    database->execute({"DELETE FROM " + myTableName, {}});
    // VACUUM cannot run inside a transaction; then the space is given back at the next one.
    if (!database->inTransactionOnThisThread())
        database->execute({"VACUUM", {}});
}

// With no sql the statement is built from columns, e.g. columns "a, b" on table mail gives "Select
// a, b from mail"; given sql runs as is, and columns then only shapes each text line. The file is
// truncated before writing.
void OVTable::exportRows(const QString& file, int format, std::string_view sql,
                         std::string_view columns) {
    const std::string text =
        sql.empty() ? "Select " + (columns.empty() ? std::string("*") : std::string(columns)) +
                          " from " + myTableName
                    : std::string(sql);
    OVRecordSet rows = query(text);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw OVDatabaseException("Cannot write " + file.toStdString());
    // Any format other than 2 writes text lines unless the file name ends in .xml.
    const bool xml = format == 2 || file.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive);
    if (!xml) {
        for (; !rows.eof(); rows.moveNext())
            out.write(QByteArray::fromStdString(rows.record()->toText(columns) + "\n"));
        return;
    }
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    // Root element table_<name> holds one element per row, with the primary key as an attribute
    // and every other value as a child text element; the key is skipped among the values so it
    // appears only once.
    writer.writeStartElement(QString::fromStdString("table_" + myTableName));
    for (; !rows.eof(); rows.moveNext()) {
        const auto record = rows.record();
        writer.writeStartElement(QString::fromStdString(myTableName));
        writer.writeAttribute(QString::fromStdString(myPrimaryKey), QString::number(record->id()));
        for (const auto& [name, value] : record->values()) {
            if (!OVAsciiCase::equal(name, myPrimaryKey))
                writer.writeTextElement(QString::fromStdString(name),
                                        QString::fromStdString(record->field(name).toString()));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
}
