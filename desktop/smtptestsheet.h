// Desktop layer: the SMTP test: the user names an address, a test message to it is stored in the
// trash (folder 2, so it never shows among live mail) for the outgoing account, and the agent is
// asked to send it (code 914). The agent sends it through the account and reports a failure as
// any failed send; once the server took it, the agent deletes its record.
//
// The address box offers the incoming accounts' addresses and keeps the last one typed in the
// setting "testOutgoingAddress". "Test" is enabled once the text was changed and is not blank.
// The address is stored with every run of white space (line breaks too) made one space, so it
// never adds a header line. Main thread only.
#pragma once

#include "retrieval/outaccounts.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

class ClientModule;
class OVComboBox;
class QPushButton;

class SmtpTestSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kAddressKey = "testOutgoingAddress";
    static constexpr const char* kSubject = "Test from Kestrix";

    explicit SmtpTestSheet(QWidget* parent = nullptr);

    [[nodiscard]] OVComboBox& addressBox() const noexcept { return *myAddress; }
    [[nodiscard]] QPushButton& testButton() const noexcept { return *myTest; }
    // The address as it goes into the message; empty when blank.
    [[nodiscard]] std::string address() const;
    // Offers the addresses in the box, keeping the text shown.
    void offer(const std::vector<std::string>& addresses);

    // Stores the test message to the address for the outgoing account; its record id.
    [[nodiscard]] static std::int64_t storeTestMessage(const std::string& address,
                                                       std::int64_t accountID);
    // Shows the sheet within the window; closed by "Test" with an address, stores the message
    // and asks the agent to send it. Returns the message's record id, -1 when nothing was sent.
    static std::int64_t sendTest(const OutAccountRecordPtr& account, QWidget* window,
                                 ClientModule& client);

private:
    OVComboBox* myAddress;
    QPushButton* myTest;
};
