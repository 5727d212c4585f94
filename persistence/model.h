// Persistence layer: models. A model is a named key -> value store that broadcasts every
// change. Its values come from an I/O manager: a table (keys are record ids, values are
// records) or a flat file. Windows, the filter and the local link listen to models, so every
// change to stored data is announced by the model that holds it.
//
// Concurrency: the cache (myData) has its own lock, held only while the dictionary itself is
// read or changed - never while the I/O manager runs a statement or an event is delivered.
// Events raised inside a transaction of the model's database on this thread wait for its
// commit (see OVDatabase).
#pragma once

#include "core/dictionary.h"
#include "core/events.h"
#include "core/variant.h"
#include "persistence/recordset.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class OVModel;
class OVDatabase;

// A dictionary carried by a variant, as the "changedFields" of a "RecordChanged" event.
class OVDictionaryObject : public OVObject {
public:
    explicit OVDictionaryObject(OVDictionary dictionary) : myDictionary(std::move(dictionary)) {}
    [[nodiscard]] const OVDictionary& dictionary() const noexcept { return myDictionary; }

private:
    OVDictionary myDictionary;
};

class OVIOManager {
public:
    virtual ~OVIOManager() = default;
    virtual void setKey(const OVVariant& key, const OVVariant& value) = 0;
    [[nodiscard]] virtual OVVariant Key(const OVVariant& key) = 0;
    virtual void setModel(const std::shared_ptr<OVModel>& model) = 0;
    [[nodiscard]] virtual std::shared_ptr<OVModel> model() const = 0;
    // True when the values were written.
    virtual bool save() = 0;
    virtual void destroy() = 0;
    [[nodiscard]] virtual OVRecordSet query(std::string_view sql,
                                            std::vector<OVVariant> params) = 0;
    virtual void loadAllValues() = 0;
    virtual void loadValue(const OVVariant& key) = 0;
    // The database the values live in, if any (its transactions hold back the model's events).
    [[nodiscard]] virtual OVDatabase* database() const { return nullptr; }
};
using OVIOManagerPtr = std::shared_ptr<OVIOManager>;

// Keeps the old value of every change; nothing is undone yet.
class OVUndoManager {
public:
    void setModel(const std::weak_ptr<OVModel>& model) { myModel = model; }
    void addUndoEvent(const OVEventPtr& event);
    [[nodiscard]] std::vector<OVEventPtr> events() const;
    void destroy();

private:
    mutable std::mutex myLock;
    std::vector<OVEventPtr> myEvents;
    std::weak_ptr<OVModel> myModel;
};

class OVModel : public OVObject,
                public OVBroadcasterInterface,
                public std::enable_shared_from_this<OVModel> {
public:
    OVModel();
    ~OVModel() override;
    OVModel(const OVModel&) = delete;
    OVModel& operator=(const OVModel&) = delete;

    void listenerAdded(OVListenerInterface* /*listener*/) override {}
    [[nodiscard]] std::string getBroadcasterName() const override { return name(); }

    // The cached value; otherwise the I/O manager's; null without one.
    [[nodiscard]] virtual OVVariant value(const OVVariant& key);
    // Stores the value and announces it ("ModelKeyChanged"); saves in save mode 1.
    virtual void setValue(const OVVariant& key, OVVariant value);
    // A snapshot of the cached values.
    [[nodiscard]] OVDictionary data() const;
    virtual void ValueChanged(const OVVariant& key, const OVVariant& value);

    void setIO(OVIOManagerPtr io);
    [[nodiscard]] OVIOManagerPtr io() const;
    // 1 saves after every change; 2 marks the model modified and saves later. Going from 2
    // back to 1 saves what is pending.
    void setSavemode(int mode);
    [[nodiscard]] int savemode() const noexcept { return mySaveMode; }
    virtual void save();
    void setModified(bool modified) noexcept { myModified = modified; }
    [[nodiscard]] bool modified() const noexcept { return myModified; }
    void destroy();
    void setUndoManager(std::shared_ptr<OVUndoManager> manager);
    [[nodiscard]] std::shared_ptr<OVUndoManager> undoManager() const;
    [[nodiscard]] OVRecordSet query(std::string_view sql, std::vector<OVVariant> params = {});
    virtual void loadAllValues();
    void broadcastSave();
    void setName(std::string name);
    [[nodiscard]] std::string name() const;
    void loadValue(const OVVariant& key);
    void uncacheValue(const OVVariant& key);

    // False while values are being loaded: changes are then neither saved nor recorded.
    [[nodiscard]] bool readyForUser() const noexcept { return myReadyForUser; }
    void setReadyForUser(bool ready) noexcept { myReadyForUser = ready; }

    // Announces an event from this model, or holds it back until the open transaction of the
    // model's database on this thread commits.
    void broadcast(const OVEventPtr& event);
    void broadcastNow(const OVEventPtr& event);

    // Cache primitives for I/O managers. cacheValue stores the value under the key without an
    // event; with a limit it first makes room by dropping the oldest values. With keepExisting
    // a value already cached under the key wins and is returned, so that two threads that build
    // the same record at once end up sharing one object.
    OVVariant cacheValue(const OVVariant& key, OVVariant value, std::size_t limit = 0,
                         bool keepExisting = false);
    [[nodiscard]] bool isCached(const OVVariant& key) const;
    void clearCache();
    [[nodiscard]] std::int64_t nextTempID() { return ++myLastTempID; }

protected:
    // Raised each time an I/O manager is attached; models with defaults set them here.
    virtual void SetDefaults() {}
    [[nodiscard]] static std::string keyText(const OVVariant& key) { return key.toString(); }
    [[nodiscard]] std::optional<OVVariant> cachedValue(const OVVariant& key) const;

private:
    mutable std::mutex myDataLock; // guards myData only
    OVDictionary myData;
    mutable std::mutex myStateLock; // guards the name, I/O and undo manager pointers
    std::string myName = "Untitled Model";
    OVIOManagerPtr myIO;
    std::shared_ptr<OVUndoManager> myUndoManager;
    std::atomic<bool> myReadyForUser{true};
    std::atomic<int> mySaveMode{1};
    std::atomic<bool> myModified{false};
    std::atomic<std::int64_t> myLastTempID{0};
};
using OVModelPtr = std::shared_ptr<OVModel>;

namespace OVModelGlobals {

// Registers the model under the name, replacing an earlier one.
void setModel(std::string_view name, const OVModelPtr& model);
// The registered model; when there is none and create is set, a new empty model (still named
// "Untitled Model") registered under the name. Null otherwise.
[[nodiscard]] OVModelPtr model(std::string_view name, bool create = false);
template <typename T> [[nodiscard]] std::shared_ptr<T> model(std::string_view name) {
    return std::dynamic_pointer_cast<T>(model(name, false));
}
[[nodiscard]] OVModelPtr displayPrefsModel();
// Forgets every model; for tests that start over.
void removeAllModels();
inline void inc(std::int64_t& value) {
    ++value;
}

} // namespace OVModelGlobals
