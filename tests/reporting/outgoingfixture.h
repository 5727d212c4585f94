// Test support for outgoing mail: the report fixture's data files, a real SMTP server, an
// outgoing account on it, and the reporting service with its waits scaled down.
#pragma once

#include "reporting/reportingservice.h"
#include "tests/reporting/revengefixture.h"
#include "tests/reporting/smtpfixtures.h"
#include "tests/reporting/smtpserver.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace KestrixTest {

// Keeps every event of the broadcasters it listens to.
class EventLog : public OVListenerInterface {
public:
    ~EventLog() override { OVEventGlobals::stopListening(this); }
    void listenTo(OVBroadcasterInterface* broadcaster) {
        OVEventGlobals::ListenTo(this, broadcaster);
    }
    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface*) override {
        events.push_back(event);
        if (onEvent)
            onEvent(*event);
    }
    [[nodiscard]] int count(std::string_view name) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const auto& e) { return e->name() == name; }));
    }
    std::vector<OVEventPtr> events;
    std::function<void(const OVEvent&)> onEvent; // called as each event arrives
};

class OutgoingFixture : public RevengeFixture {
protected:
    // Waits between attempts: short, so that a retry comes soon after the test asks for it.
    static OutgoingTiming timing() {
        OutgoingTiming out;
        out.smtp = patientTimeouts();
        out.backoff = {std::chrono::milliseconds(200)};
        return out;
    }

    void SetUp() override {
        RevengeFixture::SetUp();
        ASSERT_TRUE(server.running()) << server.report().toStdString();
        addUserAccount();
        myAccount = addOutAccount();
        useServer(server.port(), 2);
        CoreModels::SettingsModel()->setValue(SettingsKeys::CAFile, server.caFile().toStdString());
    }
    void TearDown() override {
        events.reset();
        myService.reset();
        RevengeFixture::TearDown();
    }

    // The outgoing account on the port, with its "ssl".
    void useServer(int port, int ssl) {
        const auto account = std::dynamic_pointer_cast<OutAccountRecord>(
            AccountModels::outAccountsTable()->getRecord(myAccount));
        account->setMailserver("localhost");
        account->setUsername(TestSmtpServer::kUser);
        account->setField("ssl", ssl);
        account->setUsecustomport(true);
        account->setPort(port);
        account->save();
    }

    ReportingService& service(OutgoingTiming timing = OutgoingFixture::timing()) {
        if (!myService) {
            OutgoingMail::Hooks hooks;
            hooks.password = [](OutAccountRecord&) { return TestSmtpServer::kPassword; };
            hooks.accountError = [](int code, const std::string& text) {
                return OVVariant(std::to_string(code) + " " + text);
            };
            myService = std::make_unique<ReportingService>(std::move(hooks), timing, clock);
            events = std::make_unique<EventLog>();
            events->listenTo(&myService->outgoing());
        }
        return *myService;
    }
    // A stored outgoing message in folder 22 for the account.
    std::int64_t addOutgoing(const std::string& headers, const std::string& body) {
        const EmailRecordCorePtr record = EmailTable::registered()->newRecord();
        record->setHeaders(headers);
        record->setBody(body);
        record->setFolder(MailFolders::ReportQueue);
        record->setFolderProcessed(OutgoingMarks::kWaiting);
        record->setSmtpServer(myAccount);
        record->save();
        return record->id();
    }
    // Runs the event loop until the condition holds and nothing is being sent (at most 60 s).
    bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            if (done() && !service().outgoing().isSending())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }
    // Runs the event loop for the time.
    static void spin(int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    [[nodiscard]] static QStringList recipients(const StoredSmtpMessage& message) {
        QStringList out;
        for (const auto value : message.envelope.value(QStringLiteral("rcpt_tos")).toArray())
            out << value.toString();
        return out;
    }
    [[nodiscard]] static int peerPort(const StoredSmtpMessage& message) {
        return message.envelope.value(QStringLiteral("peer")).toArray().at(1).toInt();
    }

    TestSmtpServer server;
    OVManualClock clock{1000};
    std::int64_t myAccount = -1;
    std::unique_ptr<ReportingService> myService;
    std::unique_ptr<EventLog> events;
};

} // namespace KestrixTest
