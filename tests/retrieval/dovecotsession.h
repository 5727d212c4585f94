// Test support for mail-server sessions against a test server: a session with settings built
// directly (no account), a recording owner, and the test CA trusted unless asked otherwise.
#pragma once

#include "tests/retrieval/recordingowner.h"
#include "tests/support/relay.h"
#include "tests/support/testca.h"

#include <QString>

#include <memory>
#include <string>

namespace KestrixTest {

struct SessionSetup {
    int protocol = OVMailConnectionSettings::IMAP;
    int negotiation = 0;
    int port = 0;
    std::string user;
    std::string password;
    bool trustTestCa = true;
};

class TestSession {
public:
    explicit TestSession(const SessionSetup& setup) : server(owner, OVMailTiming{0.02}) {
        owner.server = &server;
        auto settings = std::make_shared<OVMailConnectionSettings>();
        settings->setAddress("127.0.0.1");
        settings->setProtocol(setup.protocol);
        settings->setSSLNegotiation(setup.negotiation);
        settings->setStandardPort(setup.port);
        settings->setSecurePort(setup.port);
        settings->setUserName(setup.user);
        settings->setPassword(setup.password);
        if (setup.trustTestCa)
            settings->setCAFile(testCaCertificate().toStdString());
        server.ConnectionSettings = settings;
    }
    void through(const TestRelay& relay) {
        server.ConnectionSettings->setStandardPort(relay.port());
        server.ConnectionSettings->setSecurePort(relay.port());
    }
    // Runs the session to its end (at most a minute).
    bool run() {
        server.LogOn();
        return owner.waitUntilDisconnected(60000);
    }

    RecordingOwner owner;
    KXMailServer server;
};

} // namespace KestrixTest
