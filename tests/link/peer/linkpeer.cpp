// link_peer: one end of the local link in a process of its own, for the link's tests.
//
//   link_peer PATH PEERNAME [--control] [--send-table]
//
// Meets PEERNAME on the socket PATH (or, with --control, only connects to a control socket
// there) and prints one JSON object per line on standard output: {"event":"IPCAppAdded"},
// {"event":"IPCAppToBeRemoved"}, {"event":"closed"} and, for every event received,
// {"event":"received","name":...,"params":{key:{"type":...,"value":...}}}; texts are printed as
// hex. With --send-table it sends the value table (linkpeertable.h) to each new peer. A line
// "send NAME" on standard input sends an event of that name; TAB-separated pairs may follow the
// name, each a key and a typed value: "i:801" (integer), "b:true" (boolean) or "s:text".
// SIGTERM quits cleanly.
#include "core/log.h"
#include "core/quitsignals.h"
#include "link/connection.h"
#include "link/ipcfinder.h"
#include "tests/link/peer/linkpeertable.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string json(const OVVariant& value) {
    switch (value.type()) {
    case OVVariant::Type::Boolean:
        return R"({"type":"bool","value":)" + std::string(value.toBool() ? "true" : "false") + "}";
    case OVVariant::Type::Integer:
        return R"({"type":"int","value":)" + value.toString() + "}";
    case OVVariant::Type::Date:
        return R"({"type":"date","value":)" + std::to_string(value.toDate().totalSeconds()) + "}";
    case OVVariant::Type::String:
        return R"({"type":"text","value":")" + hex(value.toString()) + "\"}";
    default:
        return R"({"type":"other"})";
    }
}

void print(const std::string& line) {
    std::cout << line << std::endl;
}

void printEvent(const OVEvent& event) {
    std::string params;
    for (const auto& [key, value] : event.namedParameters())
        params += (params.empty() ? "\"" : ",\"") + hex(key) + "\":" + json(value);
    print(R"({"event":"received","name":")" + hex(event.name()) + R"(","params":{)" + params +
          "}}");
}

class Printer : public OVListenerInterface {
public:
    explicit Printer(bool sendTable) : mySendTable(sendTable) {}
    ~Printer() override { OVEventGlobals::stopListening(this); }

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override {
        if (event->name() == "IPCAppAdded" || event->name() == "IPCAppToBeRemoved") {
            print(R"({"event":")" + event->name() + "\"}");
            const auto app = event->getNamedParameter("IPCApp").toObject<OVRAIPCApp>();
            if (event->name() == "IPCAppAdded" && app) {
                OVEventGlobals::ListenTo(this, app.get());
                if (mySendTable)
                    app->sendEventToApp(LinkPeerTable::event());
            }
            return;
        }
        if (broadcaster != nullptr)
            printEvent(*event);
    }

private:
    bool mySendTable;
};

OVVariant typedValue(const std::string& field) {
    const std::string value = field.size() >= 2 ? field.substr(2) : std::string();
    if (field.rfind("i:", 0) == 0)
        return std::stoll(value);
    if (field.rfind("b:", 0) == 0)
        return value == "true";
    return value;
}

// "NAME[\tKEY\tVALUE]...", as on the line after "send ".
OVRemoteEvent eventFromLine(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         start = tab + 1, tab = line.find('\t', start))
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    OVRemoteEvent event(fields.front());
    for (std::size_t i = 1; i + 1 < fields.size(); i += 2)
        event.addNamedParameter(fields[i], typedValue(fields[i + 1]));
    return event;
}

} // namespace

int main(int argc, char** argv) {
    OVQuitOnSignals::blockQuitSignals();
    // Standard input gets a buffer of its own, whose content in_avail() reports.
    std::ios::sync_with_stdio(false);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: link_peer PATH PEERNAME [--control] [--send-table]\n");
        return 2;
    }
    OVQuitOnSignals quit;
    QObject::connect(&quit, &OVQuitOnSignals::quitRequested, &app, &QCoreApplication::quit);
    const bool control = args.contains(QStringLiteral("--control"));
    Printer printer(args.contains(QStringLiteral("--send-table")));

    std::unique_ptr<OVRAIPCFinder> finder;
    std::unique_ptr<LinkConnection> connection;
    std::shared_ptr<OVRAIPCApp> controlApp;
    if (control) {
        auto attempt = LinkSocketFile::connectTo(args[1]);
        if (attempt.outcome != LinkSocketFile::Outcome::Connected) {
            print(R"({"event":"failed"})");
            return 1;
        }
        connection = std::make_unique<LinkConnection>(std::move(attempt.socket), "control");
        controlApp = std::make_shared<OVRAIPCApp>(args[2].toStdString());
        controlApp->setSocket(connection.get());
        OVEventGlobals::ListenTo(&printer, controlApp.get());
        connection->setHandlers([](const OVRemoteEventPtr& event) { printEvent(*event); },
                                [&app] {
                                    print(R"({"event":"closed"})");
                                    app.quit();
                                });
        print(R"({"event":"IPCAppAdded"})");
    } else {
        finder = std::make_unique<OVRAIPCFinder>(args[1], args[2].toStdString());
        OVEventGlobals::ListenTo(&printer, finder.get());
        finder->Start();
    }

    QSocketNotifier input(0, QSocketNotifier::Read);
    const auto sendLine = [&](const std::string& line) {
        if (line.rfind("send ", 0) != 0)
            return;
        const OVRemoteEvent event = eventFromLine(line.substr(5));
        if (connection)
            connection->sendEventToApp(event);
        else if (const auto peer = finder->RemoteApp())
            peer->sendEventToApp(event);
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // Lines that arrived together wait in the stream's buffer, where the notifier does not
        // see them.
        std::string line;
        do {
            if (!std::getline(std::cin, line)) {
                input.setEnabled(false);
                return;
            }
            sendLine(line);
        } while (std::cin.rdbuf()->in_avail() > 0);
    });
    return app.exec();
}
