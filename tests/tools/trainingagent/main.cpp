// A stand-in for the agent's filtering, for tests that train one token file from two programs:
// it opens a profile as the agent does, lets the Bayesian handler preload the recent tokens,
// and then filters the listed message files one after another on the real filtering queue,
// each trained by its verdict with the token cache kept warm between them.
//
//     training-agent <profile folder> <file listing one message path a line>
//
// Prints "ready" once the preloading has ended and waits for a line on standard input before
// it filters; then prints "<path>\t<spam|good|none>" per message: what the message was trained
// as (none: borderline, not trained). Exits 1 when a message could not be filtered.
#include "core/log.h"
#include "filter/bayesianhandler.h"
#include "filter/filteringqueue.h"
#include "model/messagetypes.h"
#include "startup/programdata.h"
#include "tools/messageinput.h"
#include "tools/preparer.h"
#include "tools/stderrlog.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void useProfile(const QString& folder) {
    const std::pair<const char*, const char*> homes[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"}};
    for (const auto& [variable, name] : homes) {
        const QString path = QDir(folder).absoluteFilePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        ::setenv(variable, QFile::encodeName(path).constData(), 1);
    }
}

// Filters the message as the agent filters a collected one; answers what it was trained as.
std::string filterOne(const std::string& path, int number) {
    MessageInput::MessageRef ref;
    ref.path = path;
    ref.name = path;
    const MessageInput::Message message = MessageInput::read(ref);
    if (!message.error.empty())
        throw OVException(path + ": " + message.error);
    auto record = MessagePreparer::makeRecord(message.source, path, number);
    record->setStatus(MessageTypes::WaitingToBeFiltered);
    record->setFolder(MailFolders::Collected);
    record->save();
    auto item = std::make_shared<FilteringMessage>(record);
    FilteringObjects::queue().Add(item);
    if (!FilteringObjects::queue().wait(std::chrono::seconds(60)) || !item->saved())
        throw OVException(path + ": not filtered");
    const int status = record->Status();
    if (MessageTypes::TypeIsBorderline(status) ||
        record->violations().find("Bayesian Filter") == std::string::npos)
        return "none";
    return MessageTypes::TypeIsSpam(status) ? "spam" : "good";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: training-agent <profile folder> <message list>\n";
        return 2;
    }
    useProfile(QString::fromLocal8Bit(argv[1]));
    OVLog::AddHandler(std::make_shared<StandardErrorWriter>());
    ProgramData::open();
    FilteringObjects::loadFilters();
    auto* bayesian = dynamic_cast<BayesianHandler*>(
        FilteringObjects::filterer().handler(BayesianHandler::kName));
    if (!bayesian || !bayesian->waitForPreloading(std::chrono::seconds(60))) {
        std::cerr << "training-agent: the classifier did not load\n";
        return 1;
    }
    std::cout << "ready " << bayesian->model()->cachedTokenCount() << std::endl;
    std::string go;
    std::getline(std::cin, go);

    int code = 0;
    std::ifstream list(argv[2]);
    int number = 0;
    for (std::string path; std::getline(list, path);) {
        try {
            std::cout << path << '\t' << filterOne(path, ++number) << '\n';
        } catch (...) {
            std::cerr << "training-agent: " << describeError(std::current_exception()) << '\n';
            code = 1;
        }
    }
    std::cout.flush();
    FilteringObjects::shutdown();
    return code;
}
