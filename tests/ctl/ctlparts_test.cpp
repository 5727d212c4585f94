// kestrixctl's parts: the password read from a pipe, the JSON lines of the lists, and the log
// followed across rotation.
#include "tests/support/testenv.h"
#include "tools/ctlrows.h"
#include "tools/logfollower.h"
#include "tools/passwordinput.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <sstream>

namespace {

// The password read from a file that holds the bytes (as from "kestrixctl ... < file").
std::string readPiped(const std::string& bytes) {
    // The flush and seek(0) put the bytes into the file and the position at its start before the
    // descriptor is handed to the reader.
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.flush();
    file.seek(0);
    return PasswordInput::read(file.handle());
}

TEST(PasswordInput, StandardInputGivesItsTextLessOneLineFeed) {
    // Only a single trailing line feed is removed. Blanks at either end and non-ASCII bytes are
    // kept as given.
    const std::pair<std::string, std::string> cases[] = {
        {"s3cret\n", "s3cret"},
        {"s3cret", "s3cret"},
        {" with blanks and \xc3\xa9 ", " with blanks and \xc3\xa9 "},
    };
    for (const auto& [input, password] : cases)
        EXPECT_EQ(readPiped(input), password);
}

TEST(PasswordInput, RefusesWhatNoLogInCanCarry) {
    // Refused inputs: empty, a lone line feed, two lines, a carriage return anywhere, CRLF, an
    // embedded NUL, and 70000 bytes. On failure the size is printed, since the content may be
    // unprintable.
    const std::string cases[] = {
        "",
        "\n",
        "two\nlines\n",
        "with\rreturn",
        "dos\r\n",
        std::string("nul\0x", 5),
        std::string(70000, 'x'),
    };
    for (const std::string& input : cases)
        EXPECT_THROW((void)readPiped(input), PasswordInput::Refused) << input.size();
}

TEST(CtlRows, JsonLinesParseWhateverTheTextHolds) {
    // Values with control characters, bytes that are not UTF-8, a bool and a null OVVariant. The
    // second row has fewer keys than the first.
    const std::vector<CtlRows::Row> rows = {
        {{"id", std::int64_t{7}},
         {"subject", std::string("quote \" backslash \\ tab \t bell \x07 line\nend")},
         {"from", std::string("broken \xff\xfe utf-8")},
         {"enabled", true},
         {"none", OVVariant()}},
        {{"id", std::int64_t{8}}, {"subject", std::string("\xc3\xa9t\xc3\xa9")}}};
    std::ostringstream out;
    CtlRows::print(out, rows, true);
    std::istringstream lines(out.str());
    std::vector<QJsonObject> parsed;
    // Each line must parse as JSON on its own, so the line feed inside the subject must come out
    // escaped.
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error{};
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        parsed.push_back(document.object());
    }
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["id"].toInteger(), 7);
    EXPECT_EQ(parsed[0]["subject"].toString().toStdString(),
              "quote \" backslash \\ tab \t bell \x07 line\nend");
    // Each invalid byte comes back as a U+FFFD replacement character.
    EXPECT_EQ(parsed[0]["from"].toString(), QStringLiteral("broken \uFFFD\uFFFD utf-8"));
    EXPECT_TRUE(parsed[0]["enabled"].toBool());
    EXPECT_TRUE(parsed[0]["none"].isNull());
    EXPECT_EQ(parsed[1]["subject"].toString(), QStringLiteral("\u00e9t\u00e9"));

    // The text form: a header line, one line per row, the values' line breaks flattened.
    std::ostringstream text;
    CtlRows::print(text, rows, false);
    const std::string printed = text.str();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "id\tsubject\tfrom\tenabled\tnone");
    // Three line feeds mean the header plus two rows, so the line break in the first subject did
    // not start a new line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

TEST(LogFollower, FollowsTheLogAcrossRotationAndTruncation) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrix Agent.log"));
    std::ostringstream out;
    LogFollower follower(path, out);
    // start reports false when there is no log yet. A later poll still picks the file up once it
    // exists.
    EXPECT_FALSE(follower.start()) << "no log yet";
    KestrixTest::writeFile(path, "one\n");
    follower.poll();
    EXPECT_EQ(out.str(), "one\n");

    const auto append = [&path](const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(text);
    };
    append("two\n");
    follower.poll();
    EXPECT_EQ(out.str(), "one\ntwo\n");

    // Rotation: the old log moves away with a last line, a new one starts at the path.
    append("three\n");
    // "three" is written to the old file just before the rename, so poll must finish the moved
    // file before reading "four" from the new one.
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("old.log"))));
    KestrixTest::writeFile(path, "four\n");
    follower.poll();
    EXPECT_EQ(out.str(), "one\ntwo\nthree\nfour\n");
    follower.poll();
    EXPECT_EQ(out.str(), "one\ntwo\nthree\nfour\n") << "nothing printed twice";

    // Cut short in place: read again from the start.
    {
        // The file is truncated in place to fewer bytes than were already read, so the follower
        // starts again at offset 0 and prints "5".
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("5\n");
    }
    follower.poll();
    EXPECT_EQ(out.str(), "one\ntwo\nthree\nfour\n5\n");
}

} // namespace
