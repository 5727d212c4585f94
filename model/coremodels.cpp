/*
 * Holds the process-wide database handles and shared models in one mutex-guarded State. Setters
 * store a handle, and each database getter throws a Developer-level exception while its handle is
 * unset. setupCoreModels runs the mail-table set-up and then the settings model. setDesktopPrefs
 * relies on that settings model already being stored. The delivery model is made on first use, and
 * reset clears every field.
 */
#include "model/coremodels.h"

#include "core/log.h"
#include "model/emailtable.h"
#include "persistence/flatfileio.h"

#include <mutex>

namespace CoreModels {

namespace {

struct State {
    std::mutex lock;
    OVDatabasePtr database;
    OVDatabasePtr emailDatabase;
    OVDatabasePtr accountsDatabase;
    OVDatabasePtr bayesianDatabase;
    SettingsDBModelPtr settings;
    OVModelPtr uids;
    DeliveryModelPtr delivery;
};

// A function-local static is initialised on first use, and the language makes that initialisation
// thread-safe.
State& state() {
    static State instance;
    return instance;
}

// The pointer to member picks the field. The lock covers only the read and is released before the
// throw. Calling emailDatabase() before setEmailDatabase raises "You need to specify a
// coremodels.emailDatabase in app.open."
OVDatabasePtr required(OVDatabasePtr State::*member, const char* name) {
    {
        std::lock_guard guard(state().lock);
        if (OVDatabasePtr database = state().*member)
            return database;
    }
    OVException error(std::string("You need to specify a coremodels.") + name + " in app.open.");
    error.setLevel(OVException::Developer);
    throw error;
}

void store(OVDatabasePtr State::*member, OVDatabasePtr database) {
    std::lock_guard guard(state().lock);
    state().*member = std::move(database);
}

// Each step of the mail data's set-up, in order: the e-mail store, then the sender lists and
// the message UIDs, which the program hands in.
void setupMailTables(const MailTablesSetup& moreMailTables) {
    // The e-mail store is set up before the handed-in step; it needs the e-mail database already
    // registered.
    EmailTable::setup(emailDatabase());
    if (moreMailTables)
        moreMailTables();
}

} // namespace

void setDatabase(OVDatabasePtr database) {
    store(&State::database, std::move(database));
}
void setEmailDatabase(OVDatabasePtr database) {
    store(&State::emailDatabase, std::move(database));
}
void setAccountsDatabase(OVDatabasePtr database) {
    store(&State::accountsDatabase, std::move(database));
}
void setBayesianDatabase(OVDatabasePtr database) {
    store(&State::bayesianDatabase, std::move(database));
}
OVDatabasePtr database() {
    return required(&State::database, "database");
}
OVDatabasePtr emailDatabase() {
    return required(&State::emailDatabase, "emailDatabase");
}
OVDatabasePtr accountsDatabase() {
    return required(&State::accountsDatabase, "accountsDatabase");
}
OVDatabasePtr bayesianDatabase() {
    return required(&State::bayesianDatabase, "bayesianDatabase");
}
bool hasBayesianDatabase() {
    // Unlike bayesianDatabase(), this only asks and never throws.
    std::lock_guard guard(state().lock);
    return state().bayesianDatabase != nullptr;
}

SettingsDBModelPtr SettingsModel() {
    std::lock_guard guard(state().lock);
    return state().settings;
}

void setSettingsModel(SettingsDBModelPtr model) {
    std::lock_guard guard(state().lock);
    state().settings = std::move(model);
}

OVModelPtr UIDsModel() {
    std::lock_guard guard(state().lock);
    return state().uids;
}

void setUIDsModel(OVModelPtr model) {
    std::lock_guard guard(state().lock);
    state().uids = std::move(model);
}

void setupCoreModels(const MailTablesSetup& moreMailTables) {
    setupCoreData(moreMailTables);
    setupCorePrefs();
}

void setupCoreData(const MailTablesSetup& moreMailTables) {
    // Only std::exception is turned into a warning and logged, so the start goes on. Any other
    // exception reaches the caller.
    try {
        setupMailTables(moreMailTables);
    } catch (const std::exception& error) {
        OVException problem(
            "There was a problem initializing the program. We recommend you quit and relaunch. "
            "If this error persists, please contact technical support. " +
            std::string(error.what()));
        problem.setLevel(OVException::Warning);
        OVLog::process(std::make_exception_ptr(problem), "CoreModels.setupCoreData", false);
    }
}

void setupCorePrefs() {
    const auto table =
        DatabaseGlobals::tableOrAdd(database(), "Settings", std::make_shared<SettingsTable>());
    auto model = std::make_shared<SettingsDBModel>();
    OVModelGlobals::setModel("Settings", model);
    model->setSavemode(1);
    model->setIO(std::dynamic_pointer_cast<OVTableIO>(table));
    model->loadAllValues();
    // The model is stored before its defaults are written, so SettingsModel() returns it even if
    // writeDefaults throws.
    setSettingsModel(model);
    model->writeDefaults(SettingsKeys::defaultsSet, SettingsDefaults::core());
}

void setDesktopPrefs() {
    const SettingsDBModelPtr model = SettingsModel();
    // Called before setupCorePrefs, this throws instead of writing the agent's defaults.
    if (!model)
        throw OVException("setDesktopPrefs needs the settings model; run setupCorePrefs first");
    model->writeDefaults(SettingsKeys::AgentDefaultsSet, SettingsDefaults::agent());
}

// The lock is released while the model is made, because DeliveryModel::create receives database(),
// which takes the same lock. If two threads race, both may create a model, but only the first one
// stored is kept and registered.
DeliveryModelPtr deliveryModel() {
    {
        std::lock_guard guard(state().lock);
        if (state().delivery)
            return state().delivery;
    }
    DeliveryModelPtr made = DeliveryModel::create(database());
    std::lock_guard guard(state().lock);
    if (!state().delivery) {
        state().delivery = made;
        OVModelGlobals::setModel("DeliverySettings", made);
    }
    return state().delivery;
}

OVModelPtr setupDisplayPrefs(const QString& file) {
    OVModelPtr model = OVModelGlobals::displayPrefsModel();
    model->setSavemode(1);
    auto store = std::make_shared<OVFlatFileIO>(file);
    store->setMaximumSaveFrequency(0);
    model->setIO(store);
    // The source looks up "displayPrefs" each time it is asked, and answers false while that model
    // is absent.
    OVLog::setDebugModeSource([] {
        const OVModelPtr prefs = OVModelGlobals::model("displayPrefs");
        return prefs && prefs->value("debugMode").toBool();
    });
    return model;
}

void reset() {
    std::lock_guard guard(state().lock);
    State& current = state();
    // Every database getter throws again until its handle is set anew. Models registered by name
    // in OVModelGlobals are left in place.
    current.database = current.emailDatabase = current.accountsDatabase = current.bayesianDatabase =
        nullptr;
    current.settings = nullptr;
    current.uids = nullptr;
    current.delivery = nullptr;
}

} // namespace CoreModels

namespace FilterGlobals {

OVDatabasePtr db() {
    // Filter tables live in the settings database, so this throws just as database() does while it
    // is unset.
    return CoreModels::database();
}

OVTablePtr GetFilterTable(std::string_view name, const OVTablePtr& table) {
    return DatabaseGlobals::tableOrAdd(db(), name, table);
}

} // namespace FilterGlobals
