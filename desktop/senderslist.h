// Desktop layer: the senders list, a query list box over the model "Senders": one row per sender
// with its kind's icon, its header, its user ("<anyone>" for a whole domain) and "@" + its
// domain. A search shows the senders whose address contains the text (taken literally);
// "remove all" deletes exactly the senders shown. While the address import runs, the list
// ignores the model's news and reloads once when it ends; the agent's "UpdateSendersList"
// reloads it too. Rows dragged out become text lines, files dropped in are imported, and the
// rows shown export as text or XML. Main thread only.
#pragma once

#include "desktop/querylistbox.h"

#include <QString>

#include <string>

class AgentLocator;
class QMimeData;

class SendersListbox : public OVQueryListbox {
    Q_OBJECT
public:
    // The stored columns shown, their headings and widths (the last takes the rest).
    static constexpr const char* kColumns = "kind,headerfield,user,machine";
    // The fields of an exported or dragged sender.
    static constexpr const char* kExportFields = "address,headerfield_fieldname,kind";
    static constexpr const char* kExportName = "Senders";

    explicit SendersListbox(QWidget* parent = nullptr);
    ~SendersListbox() override;

    // Shows every sender and starts listening to the model, the address import and, through
    // the locator when one is given, the agent.
    void load(AgentLocator* locator = nullptr);
    // Shows the senders whose address contains the text; every sender for an empty text.
    void search(const QString& text);
    // Runs the last search again.
    void reload();
    [[nodiscard]] const QString& searchText() const noexcept { return mySearch; }
    [[nodiscard]] bool importing() const noexcept { return myImporting; }

    // Deletes the senders shown, and only those.
    void removeAll();
    // The rows as text: each sender's export fields, one line each.
    [[nodiscard]] QString dragText(const QList<int>& rows) const;
    // Writes the senders shown to the file: XML when its name ends in ".xml", else text lines.
    void exportTo(const QString& file);
    // Asks for a file (named "Senders" at first) within the window and exports to it.
    void exportSenders(QWidget* window);
    // What a cell shows for its stored value: the kind's name (its icon stands for it), the
    // header's label, the user or "<anyone>", "@" + the domain.
    [[nodiscard]] static QString cellText(int column, const OVVariant& value);
    // Queues the file for the address import.
    static void importFile(const QString& file);
    // Imports each local file of the dropped data; false when it names none.
    static bool importDropped(const QMimeData& data);

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void handleEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster);
    // Shows the record's current values in its row.
    void refreshRow(std::int64_t id);
    [[nodiscard]] std::string selectClause() const;

    QString mySearch;
    bool myImporting = false;
};
