/*
 * Keeps the sender list table and its records. setField keeps a record's address and its user,
 * machine, domain and tld columns in step. It sends address writes to storeAddress and user or
 * machine writes to rebuildAddress, and myUpdating keeps their derived writes from running those
 * rules again. setup registers the table and its model, and shared then finds the table for the
 * handler's look-ups through idsMatching and sender. The editor reaches records through one shared
 * editor link, and the address import reaches the table through a queue made on first use.
 */
#include "filter/senders.h"

#include "core/asciicase.h"
#include "core/scopeexit.h"
#include "filter/addresses.h"
#include "filter/addressimport.h"
#include "persistence/database.h"

#include <QFileInfo>
#include <array>

namespace {

constexpr const char* kTableName = "senders";
constexpr const char* kModelName = "Senders";

struct HeaderCode {
    int code;
    const char* label;
    const char* names;
};

constexpr std::array<HeaderCode, 6> kHeaderCodes = {{
    {SenderHeader::AnyRecipient, "Any Recipient", "To,CC"},
    {SenderHeader::AnySender, "Any Sender", "From,Reply-To"},
    {SenderHeader::CC, "CC", "CC"},
    {SenderHeader::From, "From", "From"},
    {SenderHeader::ReplyTo, "Reply-To", "Reply-To"},
    {SenderHeader::To, "To", "To"},
}};

// A linear scan of the six entries; an unknown code gives nullptr, which the two callers below
// turn into an empty string. Example: SenderHeader::AnySender (2) yields "From,Reply-To".
const HeaderCode* headerCode(int code) {
    for (const auto& entry : kHeaderCodes) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SenderRecordCore

std::string SenderRecordCore::fieldLabel(int code) {
    const HeaderCode* entry = headerCode(code);
    return entry ? entry->label : "";
}

std::string SenderRecordCore::headerNames(int code) {
    const HeaderCode* entry = headerCode(code);
    return entry ? entry->names : "";
}

std::string SenderRecordCore::kindLabel(int kind) {
    switch (kind) {
    case SenderKind::Friend:
        return "Friend";
    case SenderKind::Spammer:
        return "Spammer";
    case SenderKind::MailingList:
        return "Mailing List";
    default:
        return {};
    }
}

OVVariant SenderRecordCore::field(std::string_view name) {
    // The name is compared without ASCII case, so "HEADERFIELD_FIELDNAME" also gets the derived
    // text; every other name reads the stored column.
    if (OVAsciiCase::equal(name, "headerfield_fieldname"))
        return headerfieldFieldname();
    return OVRecordIO::field(name);
}

void SenderRecordCore::setDefaultValues() {
    setHeaderfield(SenderHeader::From);
    setKind(SenderKind::Friend);
}

void SenderRecordCore::setField(std::string_view name, OVVariant value) {
    // While a rule writes its derived columns, any setField call writes straight through, so
    // writes made during a rule run no further rule.
    if (myUpdating) {
        OVRecordIO::setField(name, std::move(value));
        return;
    }
    if (OVAsciiCase::equal(name, "address")) {
        storeAddress(value.toString());
        return;
    }
    OVRecordIO::setField(name, std::move(value));
    if (OVAsciiCase::equal(name, "user") || OVAsciiCase::equal(name, "machine"))
        rebuildAddress();
}

void SenderRecordCore::storeAddress(std::string_view address) {
    // Only one leading "@" is dropped: "@example.com" is stored as "example.com", the form a
    // domain sender takes; an empty address skips the check.
    if (!address.empty() && address.front() == '@')
        address.remove_prefix(1);
    myUpdating = true;
    const OVScopeExit done([this] { myUpdating = false; });
    OVRecordIO::setField("address", std::string(address));
    const OVDictionary parts = AddressUtilities::GetAddressParts(address);
    OVRecordIO::setField("domain", parts.value("Domain"));
    OVRecordIO::setField("machine", parts.value("Machine"));
    OVRecordIO::setField("user", parts.value("User"));
    OVRecordIO::setField("tld", parts.value("TLD"));
}

// A sender without a user part is a domain: its address is the machine alone, never "@machine",
// which no look-up would find.
void SenderRecordCore::rebuildAddress() {
    const std::string userPart = user();
    const std::string machinePart = machine();
    myUpdating = true;
    const OVScopeExit done([this] { myUpdating = false; });
    OVRecordIO::setField("address", userPart.empty() ? machinePart : userPart + "@" + machinePart);
}

void SenderRecordCore::setAddressFromText(std::string_view text) {
    const std::vector<std::string_view> found = AddressUtilities::ExtractAddresses(text);
    // With no address in the text, the address is set to an empty string.
    setAddress(found.empty() ? std::string_view() : found.front());
}

// ---------------------------------------------------------------------------------------------
// SenderRecord

namespace {

struct SenderEditorLink {
    std::mutex lock;
    SenderRecord::Editor editor;
};

SenderEditorLink& senderEditorLink() {
    static SenderEditorLink link;
    return link;
}

} // namespace

void SenderRecord::setEditor(Editor editor) {
    std::lock_guard guard(senderEditorLink().lock);
    senderEditorLink().editor = std::move(editor);
}

void SenderRecord::editMe() {
    Editor editor;
    {
        std::lock_guard guard(senderEditorLink().lock);
        // The editor is copied under the lock and called after the lock is released, so an editor
        // that calls setEditor does not block on the same mutex.
        editor = senderEditorLink().editor;
    }
    if (editor)
        editor(std::static_pointer_cast<SenderRecord>(shared_from_this()));
}

// ---------------------------------------------------------------------------------------------
// SenderTable

SenderTable::SenderTable() : OVTableIO(kTableName, "senderID") {
    addField("userid", "integer");
    addField("address", "varchar unique");
    addField("user", "varchar");
    addField("domain", "varchar");
    addField("machine", "varchar");
    addField("tld", "varchar");
    addField("kind", "integer");
    addField("headerfield", "integer");
    setCacheMode(2);
    setCacheLimit(2);
}

SenderTable::~SenderTable() = default;

std::shared_ptr<OVRecord> SenderTable::getNewRecordEvent() {
    return std::make_shared<SenderRecord>(shared_from_this());
}

void SenderTable::onTableCreation() {
    createIndex({"senderID"});
    createIndex({"address"});
    createIndex({"headerField"});
}

SenderTablePtr SenderTable::setup(const OVDatabasePtr& database) {
    auto table = std::dynamic_pointer_cast<SenderTable>(
        DatabaseGlobals::tableOrAdd(database, kTableName, std::make_shared<SenderTable>()));
    if (!table)
        throw OVDatabaseException("the table registered as senders is not a SenderTable");
    // The look-ups compare addresses without case; this index serves them. Files made before it
    // existed get it here, since onTableCreation runs only for a new table.
    table->db()->CreateIndex("address_nocase", kTableName, {"address COLLATE NOCASE"});
    // The model is made only when none is registered under "Senders", so a second setup keeps the
    // first model.
    if (!OVModelGlobals::model(kModelName)) {
        auto model = std::make_shared<OVModel>();
        model->setName(kModelName);
        model->setSavemode(2);
        model->setIO(table);
        OVModelGlobals::setModel(kModelName, model);
    }
    return table;
}

SenderTablePtr SenderTable::shared() {
    auto table = std::dynamic_pointer_cast<SenderTable>(DatabaseGlobals::table(kTableName));
    if (!table)
        throw OVDatabaseException("the table registered as senders is not a SenderTable");
    return table;
}

// NOCASE folds ASCII letters only, as LIKE does, and has no wildcards. A LIKE against a bound
// pattern would make SQLite prepare the statement again for every new value (its plan may
// depend on the pattern); these comparisons keep one prepared statement. The "+" keeps the
// planner on the nocase index of the address, far more selective than the header code.
std::vector<std::int64_t> SenderTable::idsMatching(int headerCode, std::string_view value) {
    std::vector<std::int64_t> ids;
    for (OVRecordSet rows = query("SELECT " + primaryKeyName() + " FROM " + tableName() +
                                      " WHERE +headerfield = ? AND address = ? COLLATE NOCASE",
                                  {headerCode, std::string(value)});
         !rows.eof(); rows.moveNext())
        ids.push_back(rows.id());
    return ids;
}

bool SenderTable::addressExists(std::string_view address) {
    // No NOCASE here; LIMIT 1 stops at the first hit.
    return query("SELECT " + primaryKeyName() + " FROM " + tableName() +
                     " WHERE address = ? LIMIT 1",
                 {std::string(address)})
               .recordCount() > 0;
}

SenderRecordPtr SenderTable::newSender() {
    return std::dynamic_pointer_cast<SenderRecord>(getNewRecord());
}

SenderRecordPtr SenderTable::sender(std::int64_t id) {
    // The cast gives null when the object for the key is not a SenderRecord; the handler's
    // QueryDatabase skips such ids.
    return std::dynamic_pointer_cast<SenderRecord>(Key(id).toObject<OVRecord>());
}

ImportAddressesQueue& SenderTable::importqueue() {
    // The lock makes concurrent first calls build one queue; the reference stays valid while the
    // table lives, since nothing here resets the pointer.
    std::lock_guard guard(myQueueLock);
    if (!myImportQueue)
        myImportQueue = std::make_unique<ImportAddressesQueue>();
    return *myImportQueue;
}

void SenderTable::importAddresses(const QString& file) {
    ImportAddressesQueue& queue = importqueue();
    // The import is announced with the file name alone, without its directory, before its task is
    // queued.
    queue.newImportStarted(QFileInfo(file).fileName().toStdString());
    queue.add(std::make_shared<SenderImportTask>(
        file, std::static_pointer_cast<SenderTable>(shared_from_this())));
}

void SenderTable::importCancel() {
    importqueue().Stop();
}

void SenderTable::importFakeStart(std::string_view source) {
    importqueue().fakeStart(source);
}

void SenderTable::importFakeStop() {
    importqueue().fakeStop();
}
