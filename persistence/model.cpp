/*
 * Keeps a model's values in a text-keyed dictionary cache, falls back to the attached I/O manager
 * on a miss, and announces each change as an event. setValue records the old value for undo,
 * caches the new one, and then lets ValueChanged either save or mark the model modified before
 * broadcasting. broadcast hands the event to the I/O manager's database, which holds it back while
 * this thread has a transaction open there. A process-wide registry maps names to models under its
 * own mutex.
 */
#include "persistence/model.h"

#include "persistence/database.h"

void OVUndoManager::addUndoEvent(const OVEventPtr& event) {
    std::lock_guard guard(myLock);
    myEvents.push_back(event);
}

std::vector<OVEventPtr> OVUndoManager::events() const {
    std::lock_guard guard(myLock);
    return myEvents;
}

void OVUndoManager::destroy() {
    std::lock_guard guard(myLock);
    myModel.reset();
}

OVModel::OVModel() {
    OVEventGlobals::startBroadcasting(this);
}

OVModel::~OVModel() {
    OVEventGlobals::stopBroadcasting(this, false);
}

// Keys are stored under their text form, so any two keys with the same text share one entry.
std::optional<OVVariant> OVModel::cachedValue(const OVVariant& key) const {
    const std::string text = keyText(key);
    std::lock_guard guard(myDataLock);
    if (!myData.hasKey(text))
        return std::nullopt;
    return myData.value(text);
}

// A value answered by the I/O manager is returned but not cached here.
OVVariant OVModel::value(const OVVariant& key) {
    if (auto cached = cachedValue(key))
        return *cached;
    const OVIOManagerPtr manager = io();
    return manager ? manager->Key(key) : OVVariant();
}

void OVModel::setValue(const OVVariant& key, OVVariant value) {
    const std::shared_ptr<OVUndoManager> undo = undoManager();
    // The undo event is built before cacheValue overwrites the entry, so it carries the previous
    // value, or null when nothing was cached.
    if (myReadyForUser && undo) {
        auto event = std::make_shared<OVEvent>("ModelKeyChanged");
        event->addNamedParameter("key", keyText(key));
        event->addNamedParameter("value", cachedValue(key).value_or(OVVariant()));
        undo->addUndoEvent(event);
    }
    cacheValue(key, value);
    ValueChanged(key, value);
}

OVDictionary OVModel::data() const {
    std::lock_guard guard(myDataLock);
    return myData;
}

// While loading, which is when readyForUser is false, a change is neither saved nor flagged, but
// it is still broadcast.
void OVModel::ValueChanged(const OVVariant& key, const OVVariant& value) {
    auto event = std::make_shared<OVEvent>("ModelKeyChanged");
    event->addNamedParameter("key", keyText(key));
    event->addNamedParameter("value", value);
    if (myReadyForUser) {
        if (mySaveMode == 1)
            save();
        else
            myModified = true;
    }
    broadcast(event);
}

// The pointer is stored before setModel runs, because a manager that loads on attach calls back
// into io() and setValue. SetDefaults runs even when the manager is null.
void OVModel::setIO(OVIOManagerPtr manager) {
    {
        std::lock_guard guard(myStateLock);
        myIO = manager;
    }
    if (manager)
        manager->setModel(shared_from_this());
    SetDefaults();
}

OVIOManagerPtr OVModel::io() const {
    std::lock_guard guard(myStateLock);
    return myIO;
}

void OVModel::setSavemode(int mode) {
    // exchange reads the old mode and writes the new one in a single atomic step. Only a switch
    // from 2 to 1 flushes pending changes.
    const int previous = mySaveMode.exchange(mode);
    if (previous == 2 && mode == 1 && myModified)
        save();
}

void OVModel::save() {
    const OVIOManagerPtr manager = io();
    // A failed save leaves the model flagged as modified and sends no "ModelSaved".
    if (manager && manager->save()) {
        myModified = false;
        broadcastSave();
    }
}

void OVModel::destroy() {
    OVIOManagerPtr manager;
    std::shared_ptr<OVUndoManager> undo;
    {
        std::lock_guard guard(myStateLock);
        // The pointers are moved out under the lock and destroyed outside it, so a second destroy
        // finds both null.
        manager = std::move(myIO);
        undo = std::move(myUndoManager);
    }
    if (manager)
        manager->destroy();
    if (undo)
        undo->destroy();
    OVEventGlobals::stopBroadcasting(this, false);
}

void OVModel::setUndoManager(std::shared_ptr<OVUndoManager> manager) {
    if (manager)
        manager->setModel(weak_from_this());
    std::lock_guard guard(myStateLock);
    myUndoManager = std::move(manager);
}

std::shared_ptr<OVUndoManager> OVModel::undoManager() const {
    std::lock_guard guard(myStateLock);
    return myUndoManager;
}

OVRecordSet OVModel::query(std::string_view sql, std::vector<OVVariant> params) {
    const OVIOManagerPtr manager = io();
    if (!manager)
        return {};
    try {
        return manager->query(sql, std::move(params));
    } catch (const OVDatabaseException& error) {
        // Only database errors are rewrapped, with " OVModel.query" appended and the engine code
        // kept. Other exceptions pass through unchanged.
        throw OVDatabaseException(std::string(error.what()) + " OVModel.query", error.engineCode());
    }
}

void OVModel::loadAllValues() {
    // The cache is cleared first so that keys no longer in the store do not survive the reload.
    clearCache();
    if (const OVIOManagerPtr manager = io())
        manager->loadAllValues();
}

void OVModel::broadcastSave() {
    broadcast(std::make_shared<OVEvent>("ModelSaved"));
}

void OVModel::setName(std::string name) {
    std::lock_guard guard(myStateLock);
    myName = std::move(name);
}

std::string OVModel::name() const {
    std::lock_guard guard(myStateLock);
    return myName;
}

void OVModel::loadValue(const OVVariant& key) {
    const OVIOManagerPtr manager = io();
    if (!manager)
        return;
    // Loaded values are not saved or recorded. The previous flag is restored on both the normal
    // path and the exception path.
    const bool ready = myReadyForUser.exchange(false);
    try {
        manager->loadValue(key);
    } catch (...) {
        myReadyForUser = ready;
        throw;
    }
    myReadyForUser = ready;
}

void OVModel::uncacheValue(const OVVariant& key) {
    const std::string text = keyText(key);
    std::lock_guard guard(myDataLock);
    myData.remove(text);
}

void OVModel::broadcast(const OVEventPtr& event) {
    const OVIOManagerPtr manager = io();
    OVDatabase* database = manager ? manager->database() : nullptr;
    if (database && database->deferEvent(weak_from_this(), event))
        return;
    broadcastNow(event);
}

void OVModel::broadcastNow(const OVEventPtr& event) {
    OVEventGlobals::broadcastEvent(this, event);
}

OVVariant OVModel::cacheValue(const OVVariant& key, OVVariant value, std::size_t limit,
                              bool keepExisting) {
    const std::string text = keyText(key);
    std::lock_guard guard(myDataLock);
    if (keepExisting && myData.hasKey(text))
        return myData.value(text);
    // The key is removed first so that re-caching it does not count against the limit. For
    // example, with limit 3 and a, b, c cached, caching d drops the entry at position 0 (a),
    // leaving b, c and then d.
    if (limit > 0) {
        myData.remove(text);
        while (!myData.isEmpty() && myData.count() >= limit)
            myData.remove(myData.keyAt(0));
    }
    myData.setValue(text, value);
    return value;
}

bool OVModel::isCached(const OVVariant& key) const {
    return cachedValue(key).has_value();
}

void OVModel::clearCache() {
    std::lock_guard guard(myDataLock);
    myData.clear();
}

namespace OVModelGlobals {

namespace {

struct Registry {
    std::mutex lock;
    OVDictionary models;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

void setModel(std::string_view name, const OVModelPtr& model) {
    std::lock_guard guard(registry().lock);
    registry().models.setValue(name, model);
}

// The lookup and the creation happen under one lock, so concurrent callers with create set all
// receive the same new model.
OVModelPtr model(std::string_view name, bool create) {
    std::lock_guard guard(registry().lock);
    if (auto found = registry().models.value(name).toObject<OVModel>())
        return found;
    if (!create)
        return nullptr;
    auto made = std::make_shared<OVModel>();
    registry().models.setValue(name, made);
    return made;
}

OVModelPtr displayPrefsModel() {
    return model("displayPrefs", true);
}

void removeAllModels() {
    OVDictionary models;
    {
        std::lock_guard guard(registry().lock);
        // The models are swapped out under the lock and released when the local dictionary goes
        // out of scope, after the lock is dropped.
        std::swap(models, registry().models);
    }
}

} // namespace OVModelGlobals
