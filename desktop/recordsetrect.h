// Desktop layer: a record-set editor: one record editor per record of a query, stacked in a
// scroll area. Rows are made by the row factory (the template editor with its controls); a row
// added for no record gets a new record with the defaults applied, and is stored on save() even
// when the user changed nothing in it. Main thread only.
#pragma once

#include "persistence/model.h"
#include "persistence/record.h"

#include <QScrollArea>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class OVRecordRect;
class QVBoxLayout;

class OVRecordSetRect : public QScrollArea {
    Q_OBJECT
public:
    using RowFactory = std::function<OVRecordRect*(QWidget* parent)>;
    using Defaults = std::function<void(OVRecord& record)>;

    explicit OVRecordSetRect(QWidget* parent = nullptr);

    // The model of the rows' table.
    [[nodiscard]] const OVModelPtr& model() const noexcept { return myModel; }
    void setModel(OVModelPtr model) { myModel = std::move(model); }
    // Makes the editor of one row (its controls inside).
    void setRowFactory(RowFactory factory) { myFactory = std::move(factory); }
    // Applied to every new record.
    void setRecordDefaults(Defaults defaults) { myDefaults = std::move(defaults); }

    // Replaces the rows with one per record the query gives.
    void query(std::string_view sql, std::vector<OVVariant> params = {});
    void addRecordSet(OVRecordSet rows);
    // A row for the record; a new record when null.
    OVRecordRect* addRecordRect(OVRecordPtr record = nullptr);
    // Deletes the row's record and the row; the last row when null.
    void deleteRecordRect(OVRecordRect* row = nullptr);
    // Removes every row; the records stay.
    void removeRecords();
    // Sets the field on every row that holds another value.
    void setFields(const std::string& name, const OVVariant& value);
    void save();
    void scrollToBottom();

    [[nodiscard]] const std::vector<OVRecordRect*>& rows() const noexcept { return myRows; }

private:
    [[nodiscard]] OVRecordPtr newRecord() const;

    OVModelPtr myModel;
    RowFactory myFactory;
    Defaults myDefaults;
    QWidget* myCanvas;
    QVBoxLayout* myLayout;
    std::vector<OVRecordRect*> myRows;
};
