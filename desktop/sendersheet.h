// Desktop layer: the sender sheet ("Edit Sender"), a window-modal editor of one row of the sender
// list that reads as one sentence: "If <header> field matches the email address or domain:
// <address> then the sender is a <kind>". Saving an address the list holds already is refused in
// the sheet, which stays open; the sheet closes when its sender is deleted elsewhere. A sheet
// made for a message fills the address from the header chosen. Main thread only.
#pragma once

#include "persistence/record.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class MessageText;
class OVEditField;
class OVPopupMenu;
class OVRecordRect;
class QLabel;
class QPushButton;

class SenderSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kDuplicateText =
        "Can't save. That address is already in the Senders list";

    // beep: how the sheet beeps at a duplicate address; empty: the system's beep.
    explicit SenderSheet(QWidget* parent = nullptr, std::function<void()> beep = {});
    ~SenderSheet() override;

    // Loads the sender (a new one has "From" chosen) and shows the sheet within its window,
    // without waiting for the answer.
    void edit(const OVRecordPtr& record);
    // A new sender from the message, its address the first one of the "From" header: shows the
    // sheet within the window and waits; true when the user saved the sender.
    static bool newSenderFromMessage(const MessageText& message, QWidget* window,
                                     std::function<void()> beep = {});
    // The first address of the header a sender's header code stands for ("From" for From and
    // Any Sender, "To" for To and Any Recipient, else "Reply-To" or "CC"); empty when none.
    [[nodiscard]] static std::string addressFromMessage(const MessageText& message, int headerCode);

    [[nodiscard]] std::int64_t recordID() const;
    // Whether the user saved the sender.
    [[nodiscard]] bool saved() const noexcept { return mySaved; }

    // The parts, for tests and screenshots.
    [[nodiscard]] OVPopupMenu& headerField() const { return *myHeaderField; }
    [[nodiscard]] OVEditField& address() const { return *myAddress; }
    [[nodiscard]] OVPopupMenu& kind() const { return *myKind; }
    [[nodiscard]] QLabel& dupeWarning() const { return *myDupeWarning; }
    [[nodiscard]] QPushButton& saveButton() const { return *mySave; }

private:
    void load(const OVRecordPtr& record);
    void headerChosen();
    void saveAndClose();
    void enableSave();

    std::function<void()> myBeep;
    OVRecordRect* myEditor;
    OVPopupMenu* myHeaderField;
    OVEditField* myAddress;
    OVPopupMenu* myKind;
    QLabel* myDupeWarning;
    QPushButton* mySave;
    // The message the sheet fills the address from, while it is shown for one.
    const MessageText* myMessage = nullptr;
    bool mySaved = false;
};
