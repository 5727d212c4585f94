#include "filter/addressimport.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/scopeexit.h"
#include "filter/addresses.h"
#include "filter/senders.h"

#include <QFile>

namespace {

constexpr qint64 kBlockSize = 64 * 1024;

// Bytes that can stand in an address (ASCII word characters, ".", "-", "@"). A match never holds
// any other byte, so the text can be cut at such a byte without changing what is found.
bool canBeInAddress(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || c == '_' || c == '.' || c == '-' || c == '@';
}

// The length of the front of the text that ends at its last byte that cannot be in an address;
// 0 when every byte can.
std::size_t completePrefix(std::string_view text) {
    for (std::size_t i = text.size(); i > 0; --i) {
        if (!canBeInAddress(text[i - 1]))
            return i;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SenderImportTask

SenderImportTask::SenderImportTask(QString file, std::weak_ptr<SenderTable> table)
    : myFile(std::move(file)), myTable(std::move(table)) {}

void SenderImportTask::processInQueue() {
    OVLog::AddDebugEntry("Starting to import addresses.");
    const OVScopeExit done([] { OVLog::AddDebugEntry("Done importing addresses."); });
    const std::shared_ptr<SenderTable> table = myTable.lock();
    if (!table || myFile.isEmpty())
        return;
    try {
        importFile(*table);
    } catch (const OVThreadEnding&) {
        throw;
    } catch (...) {
        // The import ends here; "Done Importing" still reports what was added before.
        OVLog::process(std::current_exception(), "SenderImportTask.processInQueue", false);
    }
}

void SenderImportTask::importFile(SenderTable& table) {
    try {
        importUnstructuredAddresses(table);
    } catch (...) {
        OVLog::process(std::current_exception(), "SenderTable.importAddresses", true);
    }
}

// Reads the file in blocks and looks at the text up to the last byte of each block that cannot
// be in an address; the rest waits for the next block. That finds exactly what a search line by
// line finds, while no run of text held in memory grows beyond kMaxLineLength: a longer run of
// address bytes holds no address anyone wrote, and is dropped.
void SenderImportTask::importUnstructuredAddresses(SenderTable& table) {
    try {
        QFile file(myFile);
        if (!file.open(QIODevice::ReadOnly))
            throw OVException("Can't open " + myFile.toStdString() + ": " +
                              file.errorString().toStdString());
        OVTransaction transaction(*table.db());
        std::string pending;
        while (!myStopped) {
            const QByteArray block = file.read(kBlockSize);
            if (block.isEmpty()) {
                if (file.error() != QFileDevice::NoError)
                    throw OVException("Can't read " + myFile.toStdString() + ": " +
                                      file.errorString().toStdString());
                break;
            }
            pending.append(block.constData(), static_cast<std::size_t>(block.size()));
            const std::size_t complete = completePrefix(pending);
            importLine(table, std::string_view(pending).substr(0, complete));
            pending.erase(0, complete);
            if (pending.size() > kMaxLineLength)
                pending.clear();
        }
        if (!myStopped)
            importLine(table, pending);
        transaction.commit();
        // Counted once committed: a file that fails half-way adds nothing, and says so.
        if (ImportAddressesQueue* owner = myQueue)
            owner->AddressAdded(myAdded);
    } catch (...) {
        OVLog::process(std::current_exception(), "SenderImportTask.importUnstructuredAddresses",
                       true);
    }
}

void SenderImportTask::importLine(SenderTable& table, std::string_view line) {
    for (const std::string_view address : AddressUtilities::ExtractImportAddresses(line)) {
        if (myStopped)
            return;
        addAddress(table, address);
    }
}

void SenderImportTask::addAddress(SenderTable& table, std::string_view address) {
    if (table.addressExists(address))
        return;
    const std::string text(address);
    try {
        const SenderRecordPtr sender = table.newSender();
        sender->setAddress(text);
        sender->save();
    } catch (const OVDatabaseException&) {
        OVLog::AddDebugEntry("Can't add " + text + ". Duplicate?");
        return;
    }
    ++myAdded;
    OVLog::AddDebugEntry("Adding " + text);
}

// ---------------------------------------------------------------------------------------------
// ImportProgress

void ImportProgress::Removed(OVQueue& /*queue*/, const QueuableItemPtr& item) {
    if (const auto task = std::dynamic_pointer_cast<SenderImportTask>(item))
        task->setQueue(nullptr);
}

void ImportProgress::AddressAdded(std::int64_t count) {
    std::lock_guard guard(myStateLock);
    myTotalImported += count;
}

// A second file dropped while one is imported joins the import: its count goes on, so that
// "Done Importing" reports everything added, and the source becomes the later file.
void ImportProgress::newImportStarted(std::string_view source) {
    std::lock_guard guard(myStateLock);
    if (!myIsImporting)
        myTotalImported = 0;
    myImportSource = source;
    myIsImporting = true;
}

void ImportProgress::broadcastStart(OVQueue& queue) {
    auto event = std::make_shared<OVEvent>("Importing");
    event->addNamedParameter("source", importsource());
    OVEventGlobals::broadcastEvent(&queue, event);
}

void ImportProgress::broadcastStop(OVQueue& queue) {
    auto event = std::make_shared<OVEvent>("Done Importing");
    {
        std::lock_guard guard(myStateLock);
        event->addNamedParameter("total", myTotalImported);
        event->addNamedParameter("source", myImportSource);
        myTotalImported = 0;
        myIsImporting = false;
    }
    OVEventGlobals::broadcastEvent(&queue, event);
}

std::int64_t ImportProgress::totalimported() const {
    std::lock_guard guard(myStateLock);
    return myTotalImported;
}

std::string ImportProgress::importsource() const {
    std::lock_guard guard(myStateLock);
    return myImportSource;
}

bool ImportProgress::isImporting() const {
    std::lock_guard guard(myStateLock);
    return myIsImporting;
}

// ---------------------------------------------------------------------------------------------
// ImportAddressesQueue

ImportAddressesQueue::ImportAddressesQueue()
    : QueueSingleThread("ImportAddressesQueue", std::make_unique<ImportProgress>()) {}

void ImportAddressesQueue::add(const std::shared_ptr<SenderImportTask>& task) {
    task->setQueue(this);
    Add(task);
}

void ImportAddressesQueue::fakeStart(std::string_view source) {
    if (isImporting())
        return;
    newImportStarted(source);
    broadcastStart();
}
