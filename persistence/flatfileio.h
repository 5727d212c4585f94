// Persistence layer: a model stored as a flat file of key/value pairs, for small models not
// worth a table ("displayPrefs" in "Windows.txt"). The file is a sequence of two-line records,
// the key then the value, each newline-encoded (OVNewlineEncoder) and ended by LF. Values are
// written as their text form and read back as text.
//
// A save writes the whole model to a temporary file beside the store, flushes it to the disk
// and renames it over the store in one step, so a crash in the middle of a save leaves either
// the old file or the new one, never a half-written one.
#pragma once

#include "persistence/model.h"

#include <QString>
#include <memory>
#include <mutex>

class OVFlatFileIO : public OVIOManager {
public:
    explicit OVFlatFileIO(QString file) : myFile(std::move(file)) {}

    [[nodiscard]] QString file() const;
    void setFile(QString file);
    void setMaximumSaveFrequency(double seconds) noexcept { myMaxSaveFrequency = seconds; }

    // OVIOManager. Every value lives in the model, so Key answers null.
    void setKey(const OVVariant& /*key*/, const OVVariant& /*value*/) override {}
    [[nodiscard]] OVVariant Key(const OVVariant& /*key*/) override { return {}; }
    // Attaching loads the file when it exists.
    void setModel(const std::shared_ptr<OVModel>& model) override;
    [[nodiscard]] std::shared_ptr<OVModel> model() const override;
    // Writes the file; a failure is logged (level 3) and answers false, the old file intact.
    bool save() override;
    void destroy() override;
    [[nodiscard]] OVRecordSet query(std::string_view, std::vector<OVVariant>) override {
        return {};
    }
    void loadAllValues() override;
    void loadValue(const OVVariant& /*key*/) override {}

    void readFromFile();
    // Raises an OVException of level 3 "Trouble saving to file <name> <detail>".
    void writeToFile();

private:
    void keyloaded(const std::string& key, const std::string& value);
    [[noreturn]] void raiseSaveError(const std::string& detail) const;

    mutable std::mutex myLock; // guards the two pointers
    QString myFile;
    std::weak_ptr<OVModel> myModel;
    double myMaxSaveFrequency = 0; // kept, not used
    std::mutex myCriticalSection;  // serialises saves
};
