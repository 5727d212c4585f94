// Filter layer: the decision on a filtered message. A definite verdict of a rule, the sender
// lists, the address book or the remote filter decides the type; otherwise the Bayesian score
// does, through fixed bands. The decision then applies the user's delivery and trash
// preferences of that type, holds mail of unknown senders when the user asked for it, and tells
// the message's account what became of the message.
#pragma once

#include "filter/processingmessage.h"
#include "model/delivery.h"
#include "model/messagetypes.h"

#include <memory>

// Score bands and spam types are the model's; the filters use them under this name.
namespace EmailTypeDefinitions {
using MessageTypes::ScoreToType;
using MessageTypes::TypeIsBorderline;
using MessageTypes::TypeIsSpam;
} // namespace EmailTypeDefinitions

// What an incoming account does with a decided message (keep it for the e-mail program, delete
// it from the server, ...). The account records of the model "Accounts" implement it; a message
// whose account does not, or no longer exists, is simply decided.
class MessageAccount {
public:
    virtual ~MessageAccount() = default;
    // deliver is the delivery preference of the message's type, not the record's flag (which
    // holding may have cleared).
    virtual void ProcessMessage(EmailRecordCore& email, bool deliver, bool correcting) = 0;
};

// Stateless: one shared instance serves every thread.
class MessageDecider {
public:
    // Three days, for the delayed trash schedule.
    static constexpr int kDelayedTrashSeconds = 259200;
    // The delivery records' trash schedules.
    static constexpr int kTrashLater = 1;
    static constexpr int kTrashAtOnce = 2;

    // Sets the record's type, folder, delivery flag and trash date. Raises when the type has no
    // delivery record.
    void decide(ProcessingMessage& message, bool correcting) const;
    // The status the user set (2 or 10), else the type of the verdicts; records the results.
    [[nodiscard]] int realStatus(ProcessingMessage& message) const;
    // 1 -> 0 and 99 -> 100 when the setting "ExtremeBayesianIsDefinite" is on.
    [[nodiscard]] static int promoteExtremeBayesian(int score);
    static void applyDeliveryPreferences(EmailRecordCore& record, const DeliveryRecordPtr& delivery,
                                         int type);
    // With no delivery record given, the one of the record's status.
    static void applyTrashPreference(EmailRecordCore& record, DeliveryRecordPtr delivery = {});
    // Makes the registered e-mail table apply the trash preference once the e-mail program has
    // collected a message (nothing without a registered table).
    static void installTrashPreference();
    static void handleUnknownSenders(EmailRecordCore& record, int type);

    // The delivery record of the type; raises when there is none.
    [[nodiscard]] static DeliveryRecordPtr deliveryRecord(int type);
};
