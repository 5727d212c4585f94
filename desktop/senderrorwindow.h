// Desktop layer: "Problem sending mail", the window for every error the agent reports while
// sending through the outgoing account. "Test Settings" opens the outgoing account's test sheet.
// Main thread only.
#pragma once

#include "desktop/accounterrorwindow.h"

class SendErrorWindow final : public AccountErrorWindow {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "SendErrorWindow";
    // The agent reports a failed send without an error when it could not connect.
    static constexpr const char* kNoConnection =
        "Kestrix could not connect to the outgoing mail server.";

    // testSettings: the outgoing account's test sheet within the window; none: the button is
    // disabled.
    SendErrorWindow(WindowHider& hider, Actions actions,
                    std::function<void(QWidget& window, const OVRecordPtr& account)> testSettings);

    // As AccountErrorWindow::showError; an empty message is the failed connection's.
    void showSendError(std::int64_t accountID, const std::string& message, int number);

protected:
    [[nodiscard]] OVModelPtr accountsModel() const override;
    [[nodiscard]] std::unique_ptr<ServerError> makeError(std::shared_ptr<MailAccountRecord> account,
                                                         const std::string& message,
                                                         int number) const override;
    void testSettings() override;

private:
    std::function<void(QWidget& window, const OVRecordPtr& account)> myTestSettings;
};
