/*
 * Each ScriptStep factory builds a one-key JSON object, sometimes with an added "repeat", "fill"
 * or "timeout". The ScriptedServer constructor writes the steps as a JSON array to script.json in
 * the server's folder and starts scripted_server.py on that file, the same folder and the test CA.
 * Transcripts are later read from that folder and releases written into it, so a hold step and its
 * release must use the same name.
 */
#include "tests/support/scriptedserver.h"

#include "tests/support/testca.h"
#include "tests/support/testenv.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace KestrixTest {

namespace {

ScriptStep step(const char* key, const QJsonValue& value) {
    return {QJsonObject{{QLatin1String(key), value}}};
}

// Latin-1 maps each byte to exactly one character, so a byte such as 0xFF survives as U+00FF;
// "repeat" is written only when it is not 1.
ScriptStep repeated(const char* key, const QByteArray& bytes, int repeat) {
    // the script sends text as Latin-1, one character per byte
    ScriptStep made = step(key, QString::fromLatin1(bytes));
    if (repeat != 1)
        made.json.insert(QStringLiteral("repeat"), repeat);
    return made;
}

// The timeout is stored as whole seconds in an integer.
ScriptStep bounded(ScriptStep made, std::chrono::seconds allowed) {
    made.json.insert(QStringLiteral("timeout"), qint64(allowed.count()));
    return made;
}

// The script takes fractional seconds, so 1500 ms becomes 1.5.
double seconds(std::chrono::milliseconds time) {
    return double(time.count()) / 1000;
}

} // namespace

ScriptStep ScriptStep::send(const QByteArray& bytes, int repeat) {
    return repeated("send", bytes, repeat);
}

ScriptStep ScriptStep::line(const QByteArray& text, int repeat) {
    return repeated("line", text, repeat);
}

ScriptStep ScriptStep::reply(const QByteArray& text) {
    ScriptStep made = line(text);
    // A reply differs from a line only by this "fill" flag.
    made.json.insert(QStringLiteral("fill"), true);
    return made;
}

ScriptStep ScriptStep::expect(const QString& pattern, std::chrono::seconds allowed) {
    return bounded(step("expect", pattern), allowed);
}

ScriptStep ScriptStep::pause(std::chrono::milliseconds time) {
    return step("pause", seconds(time));
}

ScriptStep ScriptStep::hold(const QString& name, std::chrono::seconds allowed) {
    return bounded(step("hold", name), allowed);
}

ScriptStep ScriptStep::startTls() {
    return step("starttls", true);
}

ScriptStep ScriptStep::waitClose(std::chrono::milliseconds time) {
    return step("wait_close", seconds(time));
}

ScriptStep ScriptStep::close() {
    return step("close", true);
}

ScriptedServer::ScriptedServer(const QList<ScriptStep>& script, Transport transport) {
    QJsonArray steps;
    for (const ScriptStep& one : script)
        steps.append(one.json);
    const QString file = myServer.folder() + QStringLiteral("/script.json");
    // The script must be on disk before the server starts, since its path is passed on the command
    // line.
    writeFile(file, QJsonDocument(steps).toJson());
    myServer.start(QStringLiteral("scripted_server.py"),
                   {QStringLiteral("--script"), file, QStringLiteral("--transcripts"),
                    myServer.folder(), QStringLiteral("--tls-dir"), testCaFolder(),
                    QStringLiteral("--tls"),
                    transport == Transport::ImplicitTls ? QStringLiteral("implicit")
                                                        : QStringLiteral("none")});
}

QByteArray ScriptedServer::transcript(int connection) const {
    return readFile(myServer.folder() + QStringLiteral("/transcript-%1").arg(connection));
}

void ScriptedServer::release(const QString& name) const {
    // The signal is an empty file named release-NAME in the server's folder.
    writeFile(myServer.folder() + QStringLiteral("/release-") + name, {});
}

} // namespace KestrixTest
