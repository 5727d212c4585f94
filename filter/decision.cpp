/*
 * Turns a filtered message's verdicts into its type and placement. realStatus keeps a status the
 * user set; otherwise it takes a definite override, or maps the Bayesian score (optionally
 * promoted at 1 and 99) to a type. decide then applies that type's delivery record and may hold
 * mail from unrecognized senders. Finally it passes the type's delivery preference to the
 * message's account. The order matters because holding overwrites the folder and delivery flag set
 * just before it.
 */
#include "filter/decision.h"

#include "core/date.h"
#include "core/exceptions.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/settings.h"

#include <string>

namespace {

// False when no settings model is loaded, so every optional hold or promotion is then off.
bool setting(const char* key) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    return settings && settings->value(std::string(key)).toBool();
}

bool isUserStatus(int status) {
    return status == MessageTypes::CorrectedToGood || status == MessageTypes::CorrectedToSpam;
}

// Large messages keep to their own normal folder.
int normalFolder(const EmailRecordCore& record) {
    return record.Large() ? MailFolders::Large : MailFolders::Mailbox;
}

} // namespace

DeliveryRecordPtr MessageDecider::deliveryRecord(int type) {
    const DeliveryModelPtr model = CoreModels::deliveryModel();
    if (!model)
        throw OVNilObjectError("The delivery settings are not loaded.");
    DeliveryRecordPtr delivery = model->recordForMessageType(type);
    if (!delivery)
        throw OVNilObjectError("No delivery setting for message type " + std::to_string(type) +
                               ".");
    return delivery;
}

void MessageDecider::decide(ProcessingMessage& message, bool correcting) const {
    const EmailRecordCorePtr record = message.requireRecord();
    const int type = realStatus(message);
    const DeliveryRecordPtr delivery = deliveryRecord(type);
    applyDeliveryPreferences(*record, delivery, type);
    if (!correcting && !message.senderRecognized())
        handleUnknownSenders(*record, type);
    if (auto* account = dynamic_cast<MessageAccount*>(record->account().get()))
        account->ProcessMessage(*record, delivery->deliver(), correcting);
}

int MessageDecider::realStatus(ProcessingMessage& message) const {
    const EmailRecordCorePtr record = message.requireRecord();
    if (isUserStatus(record->Status()))
        return record->Status();
    // Results are recorded before the override is read; a user status returns earlier and records
    // nothing.
    message.recordResults();
    switch (message.overrideScore()) {
    case FilterResult::kSpam:
        return MessageTypes::DefiniteSpam;
    case FilterResult::kGood:
        return MessageTypes::DefiniteGood;
    default:
        // The Bayesian score decides also when a rule gave a verdict that is not definite.
        return EmailTypeDefinitions::ScoreToType(promoteExtremeBayesian(record->Score()));
    }
}

int MessageDecider::promoteExtremeBayesian(int score) {
    if (!setting(SettingsKeys::ExtremeBayesianIsDefinite))
        return score;
    // Only the two extreme scores move; every score from 2 to 98 passes through unchanged.
    if (score == 1)
        return 0;
    if (score == 99)
        return 100;
    return score;
}

void MessageDecider::applyDeliveryPreferences(EmailRecordCore& record,
                                              const DeliveryRecordPtr& delivery, int type) {
    record.setStatus(type);
    // Once the e-mail program has the message, taking it back is not possible.
    if (!record.Retrieved())
        record.setDeliver(delivery->deliver());
    // A message to be delivered always goes to the Mailbox, whatever its Large flag, and gets no
    // trash handling; a retrieved record keeps its earlier flag here.
    if (record.Deliver()) {
        record.setFolder(MailFolders::Mailbox);
        return;
    }
    applyTrashPreference(record, delivery);
}

void MessageDecider::installTrashPreference() {
    const auto table = EmailTable::registered();
    if (!table)
        return;
    EmailRecordHooks hooks = table->hooks();
    // Copies the table's hooks and replaces only this one, so the other hooks stay set; the
    // retrieved flag is ignored and the delivery record comes from the record's status.
    hooks.applyTrashPreference = [](EmailRecordCore& record, bool /*retrieved*/) {
        applyTrashPreference(record);
    };
    table->setHooks(std::move(hooks));
}

void MessageDecider::applyTrashPreference(EmailRecordCore& record, DeliveryRecordPtr delivery) {
    if (!delivery)
        delivery = deliveryRecord(record.Status());
    if (!delivery->trash()) {
        record.setFolder(normalFolder(record));
        return;
    }
    const OVDate now;
    // Any schedule other than kTrashAtOnce, kTrashLater included, takes the delayed path below.
    if (delivery->trashSchedule() == kTrashAtOnce) {
        record.setFolder(MailFolders::Trash);
        record.setTrashdate(now);
        return;
    }
    // The delayed trasher moves it once the date has passed.
    record.setTrashdate(OVDate(now.dateTime().addSecs(kDelayedTrashSeconds)));
    record.setFolder(normalFolder(record));
}

void MessageDecider::handleUnknownSenders(EmailRecordCore& record, int type) {
    if (EmailTypeDefinitions::TypeIsSpam(type))
        return;
    // The attachment hold is checked first and wins over the unknown-sender hold; both clear the
    // delivery flag, yet decide still passes the account the type's delivery preference.
    if (record.HasAttachment() && setting(SettingsKeys::HoldAttachments)) {
        record.setFolder(MailFolders::Attachment);
        record.setDeliver(false);
        return;
    }
    if (setting(SettingsKeys::HoldUnknownSenders)) {
        record.setFolder(MailFolders::UnknownSender);
        record.setDeliver(false);
    }
}
