// Reporting layer: the report runs and their schedule.
#include "reporting/revengeprocessing.h"

#include "core/asciicase.h"
#include "core/log.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/mailview.h"
#include "model/messagetypes.h"
#include "model/settings.h"
#include "reporting/reportlinks.h"

#include <charconv>

namespace {

// Turns a blank-separated list of message ids into report items, and runs the automatic reports.
// takeRevengeOn reads the enabled mail and external-program authorities once and parses the ids
// with parseIds. It drops every id that isSpamMessage rejects, asks ReportLinks to plan each
// remaining message, and splits that plan into at most one ExternalRevengeItem and one
// SMTPReportingItem, all of them sharing one RevengeRun. takeAutoRevenge feeds takeRevengeOn the
// ids from autoRevengeCandidates. AutoRevengeSchedule calls it from Action while the setting
// autoRevenge is on, and enables or disables itself whenever that setting changes.
std::vector<std::int64_t> parseIds(std::string_view text) {
    std::vector<std::int64_t> ids;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        // The word ends at the next blank, or at the end of the text when find gives npos; " 12 x7
        // 8" yields the words "12", "x7" and "8".
        const std::size_t end = std::min(text.find_first_of(" \t\r\n"), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        std::int64_t id = 0;
        // The word must be consumed whole: "x7" fails at once, "12a" stops before "a" and is
        // skipped, and a number beyond the int64 range gives an error; each bad word is logged and
        // the rest still count.
        const auto [last, error] = std::from_chars(word.data(), word.data() + word.size(), id);
        if (error != std::errc() || last != word.data() + word.size())
            OVLog::AddDebugEntry("takeRevengeOn: \"" + std::string(word) +
                                 "\" is not a message id; skipped.");
        else
            ids.push_back(id);
    }
    return ids;
}

// An id the registered view does not know and a message whose status is not spam both give false,
// each with its own debug entry.
bool isSpamMessage(std::int64_t id) {
    const std::optional<MailSummary> message = EmailTableView::registered()->message(id);
    if (message && MessageTypes::TypeIsSpam(message->status))
        return true;
    OVLog::AddDebugEntry("takeRevengeOn: message " + std::to_string(id) +
                         (message ? " is not spam" : " does not exist") + "; skipped.");
    return false;
}

} // namespace

// --- RevengeProcessing --------------------------------------------------------------------

RevengeProcessing::RevengeProcessing(std::function<void(std::int64_t reportID)> send,
                                     std::chrono::milliseconds reporterTimeout)
    : mySend(std::move(send)), myReporter(reporterTimeout) {}

void RevengeProcessing::takeRevengeOn(std::string_view ids, bool automatic) {
    // The authorities are read once per call, so every message of this call is planned against the
    // same list.
    std::vector<RevengeDestination> destinations =
        RevengeSettings::revengeTable()->enabledRevengeRecords(automatic);
    // One run object is shared by every item made in this call, so its once-per-run warnings cover
    // all of them.
    const auto run =
        std::make_shared<RevengeRun>(automatic, RevengeRun::Services{mySend, &myReporter});
    // Only mail and external-program authorities can be served by the two item kinds, so every
    // other type is dropped before planning.
    std::erase_if(destinations, [](const RevengeDestination& destination) {
        return destination.type != RevengeTypes::kMail &&
               destination.type != RevengeTypes::kExternalProgram;
    });
    // With no authority left, no id is parsed or looked up.
    if (destinations.empty())
        return;
    const ReportLinksPtr links = ReportLinks::registered();
    for (const std::int64_t id : parseIds(ids)) {
        if (!isSpamMessage(id))
            continue;
        std::vector<RevengeDestination> mail = links->plan(id, destinations);
        std::vector<RevengeDestination> external;
        // Mail destinations stay in mail; every other planned destination is moved into external,
        // so each message gets at most one item per queue.
        std::erase_if(mail, [&](const RevengeDestination& destination) {
            if (destination.type == RevengeTypes::kMail)
                return false;
            external.push_back(destination);
            return true;
        });
        // The external item is queued before the mail item, and an empty half queues nothing.
        if (!external.empty())
            myExternalQueue.Add(
                std::make_shared<ExternalRevengeItem>(id, std::move(external), run));
        if (!mail.empty())
            myReportingQueue.Add(std::make_shared<SMTPReportingItem>(id, std::move(mail), run));
    }
}

std::vector<std::int64_t> RevengeProcessing::autoRevengeCandidates() const {
    const ReportLinksPtr links = ReportLinks::registered();
    const EmailTablePtr email = EmailTable::registered();
    std::vector<std::int64_t> ids;
    // The query picks messages in kAutoFolder whose status lies between the two bounds inclusive,
    // skips every id that ReportLinks lists under its open condition, and returns at most
    // kAutoLimit rows.
    for (OVRecordSet rows = email->query(
             "select emailid from " + email->tableName() +
                 " where folder = ? AND status >= ? AND status <= ? AND emailid not in (select "
                 "spamid from " +
                 links->tableName() + " where " + ReportLinks::openCondition() + ") limit ?",
             {kAutoFolder, kAutoLowestStatus, kAutoHighestStatus, kAutoLimit});
         !rows.eof(); rows.moveNext())
        ids.push_back(rows.field(EmailColumns::primaryKey).toInt64());
    return ids;
}

void RevengeProcessing::takeAutoRevenge() {
    const std::vector<std::int64_t> ids = autoRevengeCandidates();
    if (ids.empty())
        return;
    std::string text;
    // The ids are joined with single blanks (4 and 9 give "4 9") so that parseIds reads them back;
    // automatic is true, so the authorities enabled for automatic reports are used.
    for (const std::int64_t id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    takeRevengeOn(text, true);
}

// --- AutoRevengeSchedule ------------------------------------------------------------------

AutoRevengeSchedule::AutoRevengeSchedule(RevengeProcessing& processing, OVClock& clock)
    : OVSchedulePeriod("autoRevengeSchedule", clock), myProcessing(processing) {
    setPeriod(kPeriodSeconds);
    setAccuracy(kAccuracySeconds);
    // The schedule listens before configure sets the first state, so a setting change made from
    // now on is followed.
    OVEventGlobals::ListenTo(this, CoreModels::SettingsModel().get());
    configure();
}

AutoRevengeSchedule::~AutoRevengeSchedule() {
    // The schedule stops listening so that the settings model no longer calls an object that is
    // being destroyed.
    OVEventGlobals::stopListening(this);
}

bool AutoRevengeSchedule::settingOn() {
    return CoreModels::SettingsModel()->value(SettingsKeys::autoRevenge).toBool();
}

void AutoRevengeSchedule::configure() {
    setEnabled(settingOn());
}

void AutoRevengeSchedule::handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) {
    // Only a ModelKeyChanged event whose "key" parameter names autoRevenge (ASCII case ignored)
    // reconfigures the schedule.
    if (OVAsciiCase::equal(event->name(), "ModelKeyChanged") &&
        OVAsciiCase::equal(event->getNamedParameter("key").toString(), SettingsKeys::autoRevenge))
        configure();
}

void AutoRevengeSchedule::Action() {
    // The setting is read again when the period ends, so a tick that arrives after the setting was
    // turned off reports nothing.
    if (settingOn())
        myProcessing.takeAutoRevenge();
}
