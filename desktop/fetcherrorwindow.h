// Desktop layer: "Problem fetching mail", the window for the errors of fetches the user
// started. Besides what every account error window offers, it tests the shown account through
// the agent (the account tester, attached while the window is open) and keeps its position.
// Main thread only.
#pragma once

#include "desktop/accounterrorwindow.h"

class AccountTester;

class FetchErrorWindow final : public AccountErrorWindow {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "FetchErrorWin";

    FetchErrorWindow(WindowHider& hider, Actions actions, AccountTester& tester);
    ~FetchErrorWindow() override;

    // Closing also lets go of the tester.
    void done(int result) override;

protected:
    [[nodiscard]] OVModelPtr accountsModel() const override;
    [[nodiscard]] std::unique_ptr<ServerError> makeError(std::shared_ptr<MailAccountRecord> account,
                                                         const std::string& message,
                                                         int number) const override;
    void testSettings() override;
    void showEvent(QShowEvent* event) override;

private:
    void showTesting(bool testing);

    AccountTester& myTester;
};
