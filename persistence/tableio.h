// Persistence layer: a table that feeds a model, and the records that announce their changes
// through it. Keys of the model are record ids; values are the record objects.
//
// Cache modes: 0 keeps no record in the model, 1 keeps every record, 2 keeps at most
// cacheLimit records and drops the oldest first (by the order they were cached, not by use).
#pragma once

#include "persistence/model.h"
#include "persistence/record.h"
#include "persistence/table.h"

#include <atomic>
#include <memory>
#include <string>

class OVTableIO : public OVTable, public OVIOManager {
public:
    OVTableIO(std::string tableName, std::string primaryKeyName = "id")
        : OVTable(std::move(tableName), std::move(primaryKeyName)) {}

    [[nodiscard]] int cacheMode() const noexcept { return myCacheMode; }
    void setCacheMode(int mode) noexcept { myCacheMode = mode; }
    [[nodiscard]] std::size_t cacheLimit() const noexcept { return myCacheLimit; }
    void setCacheLimit(std::size_t limit) noexcept { myCacheLimit = limit; }

    // OVIOManager.
    void setKey(const OVVariant& /*key*/, const OVVariant& /*value*/) override {}
    // The record of the id, cached unless the cache mode is 0.
    [[nodiscard]] OVVariant Key(const OVVariant& key) override;
    void setModel(const std::shared_ptr<OVModel>& model) override;
    [[nodiscard]] std::shared_ptr<OVModel> model() const override;
    bool save() override { return false; } // records save themselves
    void destroy() override;
    using OVTable::query;
    [[nodiscard]] OVRecordSet query(std::string_view sql,
                                    std::vector<OVVariant> params = {}) override {
        return OVTable::query(sql, std::move(params));
    }
    // Switches to cache mode 1 and caches every row.
    void loadAllValues() override;
    void loadValue(const OVVariant& key) override;
    [[nodiscard]] OVDatabase* database() const override { return db().get(); }

    // Puts the record into the model under the key, as the cache mode allows; returns the
    // record the model holds afterwards (an equal one cached first by another thread wins).
    OVRecordPtr cacheRecord(const OVVariant& key, const OVRecordPtr& record,
                            bool keepExisting = false);
    void removeCache(const OVVariant& key);

protected:
    [[nodiscard]] std::shared_ptr<OVRecord> getNewRecordEvent() override;
    void RecordSaved(const std::shared_ptr<OVRecord>& record) override;
    // A subclass may refuse to cache some records.
    [[nodiscard]] virtual bool dontCache(const OVRecordPtr& /*record*/) const { return false; }

private:
    std::atomic<int> myCacheMode{0};
    std::atomic<std::size_t> myCacheLimit{100};
    mutable std::mutex myModelLock;
    std::weak_ptr<OVModel> myModel;
};
using OVTableIOPtr = std::shared_ptr<OVTableIO>;

class OVRecordIO : public OVRecord {
public:
    using OVRecord::OVRecord;

    // Saves, caches a new record, and announces "RecordChanged" (with the changed fields) or
    // "RecordAdded".
    void save() override;
    // Deletes the row, uncaches the record and announces "RecordDeleted".
    void deleteRecord() override;

    void broadcastEventFromModel(const OVEventPtr& event);
    void cacheRecord();
    void removeCache();

protected:
    [[nodiscard]] std::shared_ptr<OVTableIO> tableIO() const;
};
