/*
 * Loads and saves a model's values as a text file of alternating key and value lines. Attaching a
 * model with setModel reads the file through readFromFile and keyloaded into the model's setValue.
 * save serialises writers and turns any error into a logged false, while writeToFile streams the
 * model's data() snapshot into a QSaveFile. myLock guards only the file path and the model
 * pointer; myCriticalSection keeps two saves apart.
 */
#include "persistence/flatfileio.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "persistence/newlineencoder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString OVFlatFileIO::file() const {
    std::lock_guard guard(myLock);
    return myFile;
}

void OVFlatFileIO::setFile(QString file) {
    std::lock_guard guard(myLock);
    myFile = std::move(file);
}

// The lock is released before loading, because file() and model() take it again.
void OVFlatFileIO::setModel(const std::shared_ptr<OVModel>& model) {
    {
        std::lock_guard guard(myLock);
        myModel = model;
    }
    if (model && !file().isEmpty() && QFileInfo::exists(file()))
        loadAllValues();
}

std::shared_ptr<OVModel> OVFlatFileIO::model() const {
    std::lock_guard guard(myLock);
    return myModel.lock();
}

void OVFlatFileIO::destroy() {
    std::lock_guard guard(myLock);
    myModel.reset();
}

// Clears the modified flag after reading, so the freshly loaded values do not count as unsaved
// changes.
void OVFlatFileIO::loadAllValues() {
    readFromFile();
    if (const auto owner = model())
        owner->setModified(false);
}

void OVFlatFileIO::readFromFile() {
    const auto owner = model();
    if (!owner)
        return;
    QFile in(file());
    if (!in.open(QIODevice::ReadOnly))
        return;
    // Turning readyForUser off makes each setValue during the load skip undo recording and saving;
    // the caller's previous state is restored afterwards.
    const bool ready = owner->readyForUser();
    owner->setReadyForUser(false);
    const auto line = [&in]() {
        QByteArray text = in.readLine();
        // Only a trailing LF is dropped, so a final line that has no terminator is kept whole.
        if (text.endsWith(OVNewlineEncoder::kLineEnd))
            text.chop(1);
        return text.toStdString();
    };
    while (!in.atEnd()) {
        // The key is read in its own statement so that it is read before the value; two line()
        // calls as arguments of one call have no fixed order.
        const std::string key = line();
        keyloaded(key, line());
    }
    owner->setReadyForUser(ready);
}

void OVFlatFileIO::keyloaded(const std::string& key, const std::string& value) {
    if (const auto owner = model())
        owner->setValue(OVNewlineEncoder::newlineDecode(key),
                        OVNewlineEncoder::newlineDecode(value));
}

bool OVFlatFileIO::save() {
    try {
        std::lock_guard guard(myCriticalSection);
        writeToFile();
        return true;
    } catch (...) {
        OVLog::process(std::current_exception(), "OVFlatFileIO.save", false);
        return false;
    }
}

void OVFlatFileIO::writeToFile() {
    const auto owner = model();
    const QString path = file();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        raiseSaveError(out.errorString().toStdString());
    // With no model attached, nothing is written and the commit below replaces the store with an
    // empty file.
    if (owner) {
        for (const auto& [key, value] : owner->data()) {
            std::string record = OVNewlineEncoder::newlineEncode(key);
            record += OVNewlineEncoder::kLineEnd;
            record += OVNewlineEncoder::newlineEncode(value.toString());
            record += OVNewlineEncoder::kLineEnd;
            out.write(record.data(), static_cast<qint64>(record.size()));
        }
    }
    // commit() flushes the temporary file to the disk and renames it over the store; on any
    // error it removes the temporary file and leaves the store as it was.
    if (!out.commit())
        raiseSaveError("Error " + std::to_string(static_cast<int>(out.error())) + " " +
                       out.errorString().toStdString());
}

void OVFlatFileIO::raiseSaveError(const std::string& detail) const {
    // The message names only the file, not its directory.
    OVException error("Trouble saving to file " + QFileInfo(file()).fileName().toStdString() + " " +
                      detail);
    error.setLevel(OVException::Warning);
    throw error;
}
