/*
 * Specialises the account error window for sending. It supplies the outgoing accounts model and
 * SendError objects, puts the connection text in place of an empty message, and forwards Test
 * Settings to the callback given at construction.
 */
#include "desktop/senderrorwindow.h"

#include "desktop/recordrect.h"
#include "retrieval/accountmodels.h"

#include <QPushButton>

namespace {

constexpr AccountErrorWindow::Kind kSendKind{.objectName = SendErrorWindow::kObjectName,
                                             .heading = "Problem sending mail",
                                             .positionName = "",
                                             .enabledBox = false};

} // namespace

SendErrorWindow::SendErrorWindow(
    WindowHider& hider, Actions actions,
    std::function<void(QWidget& window, const OVRecordPtr& account)> testSettings)
    : AccountErrorWindow(hider, std::move(actions), kSendKind),
      myTestSettings(std::move(testSettings)) {
    // Without a callback, the Test Settings button stays disabled.
    testButton().setEnabled(bool(myTestSettings));
}

void SendErrorWindow::showSendError(std::int64_t accountID, const std::string& message,
                                    int number) {
    // An empty message is replaced by kNoConnection before showError.
    showError(accountID, message.empty() ? std::string(kNoConnection) : message, number);
}

OVModelPtr SendErrorWindow::accountsModel() const {
    return AccountModels::outgoingAccountsModel();
}

std::unique_ptr<ServerError> SendErrorWindow::makeError(std::shared_ptr<MailAccountRecord> account,
                                                        const std::string& message,
                                                        int number) const {
    return std::make_unique<SendError>(std::move(account), message, number);
}

void SendErrorWindow::testSettings() {
    // Does nothing without a callback or without a loaded account record.
    if (myTestSettings && editor().record())
        myTestSettings(*this, editor().record());
}
