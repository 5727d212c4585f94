/*
 * ScopedXdgHome saves three XDG variables in its constructor and puts them back in its destructor,
 * matching index to index with kVariables. The file helpers report no failure.
 */
#include "tests/support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace KestrixTest {

namespace {
constexpr const char* kVariables[3] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};
}

ScopedXdgHome::ScopedXdgHome() {
    // The order must match kVariables.
    const QString folders[3] = {config(), data(), state()};
    for (int i = 0; i < 3; ++i) {
        mySaved[i] = qgetenv(kVariables[i]);
        qputenv(kVariables[i], QFile::encodeName(folders[i]));
    }
}

ScopedXdgHome::~ScopedXdgHome() {
    for (int i = 0; i < 3; ++i)
        qputenv(kVariables[i], mySaved[i]);
}

void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed open writes nothing and reports nothing.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace KestrixTest
