// Desktop layer: an error the agent reported for a mail account, as the account error windows
// show it: when it happened, the message for the user, and a diagnosis with a remedy chosen by
// the session's error number (retrieval/mailerror.h) or, for the other numbers, by words of the
// message. A fetch error concerns an incoming account, a send error an outgoing one.
#pragma once

#include "retrieval/mailaccount.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class ServerError {
public:
    // The account may be null (it was removed meanwhile); the description is then empty.
    ServerError(std::shared_ptr<MailAccountRecord> account, std::string message, int number,
                QDateTime time = QDateTime::currentDateTime());
    virtual ~ServerError() = default;

    [[nodiscard]] const std::shared_ptr<MailAccountRecord>& account() const noexcept {
        return myAccount;
    }
    [[nodiscard]] std::int64_t accountID() const noexcept { return myAccountID; }
    [[nodiscard]] const QString& description() const noexcept { return myDescription; }
    [[nodiscard]] const QString& message() const noexcept { return myMessage; }
    [[nodiscard]] int number() const noexcept { return myNumber; }
    // Short date and long time of the error.
    [[nodiscard]] QString time() const;
    [[nodiscard]] virtual QString fullMessage() const;
    [[nodiscard]] QString solution() const { return solution(myNumber, myMessage); }

    // The diagnosis and the remedy, joined by a blank.
    [[nodiscard]] static QString solution(int number, const QString& message);

private:
    std::shared_ptr<MailAccountRecord> myAccount;
    std::int64_t myAccountID = -1;
    QString myDescription;
    QString myMessage;
    int myNumber;
    QDateTime myTime;
};

class FetchError final : public ServerError {
public:
    using ServerError::ServerError;
    [[nodiscard]] QString fullMessage() const override;
};

class SendError final : public ServerError {
public:
    using ServerError::ServerError;
    [[nodiscard]] QString fullMessage() const override;
};
