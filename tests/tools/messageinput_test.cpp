/*
 * Checks the message reader used by the filter tool: line-end conversion, recognizing and removing
 * mbox separator lines, unquoting ">From" lines, listing paths into message references, reading
 * them, and parsing path lists and labelled lists. list() turns paths into MessageRef entries in a
 * fixed order and records failures as error entries, and read() turns an entry into a Message with
 * CRLF source or an error. The tests build their inputs as files in temporary folders.
 */
#include "tools/messageinput.h"

#include "tests/support/testenv.h"

#include <QDir>
#include <gtest/gtest.h>

#include <sstream>

using namespace MessageInput;
using KestrixTest::writeFile;

namespace {

// Returns the absolute path of name inside the temporary folder.
std::string path(const QTemporaryDir& dir, const char* name) {
    return QDir(dir.path()).filePath(QString::fromLatin1(name)).toStdString();
}

// Strips the folder prefix and its separator, hence the +1, and marks error entries with " !", so
// "<dir>/missing" becomes "missing !".
std::vector<std::string> names(const std::vector<MessageRef>& refs, const QTemporaryDir& dir) {
    std::vector<std::string> out;
    for (const MessageRef& ref : refs)
        out.push_back(ref.name.substr(dir.path().size() + 1) + (ref.error.empty() ? "" : " !"));
    return out;
}

} // namespace

TEST(MessageInput, LineEnds) {
    const struct {
        const char* in;
        const char* crlf;
        const char* lf;
    } cases[] = {
        {"", "", ""},
        {"a\nb\n", "a\r\nb\r\n", "a\nb\n"},
        {"a\r\nb\n", "a\r\nb\r\n", "a\nb\n"},
        {"\n\n", "\r\n\r\n", "\n\n"},
        {"lone\rcr\n", "lone\rcr\r\n", "lone\rcr\n"},
    };
    for (const auto& c : cases) {
        // toCRLF adds CR only before a bare LF, so "a\r\nb\n" gains one CR and not two, and a lone
        // CR stays as it is. toLF undoes the conversion.
        EXPECT_EQ(toCRLF(c.in), c.crlf) << c.in;
        EXPECT_EQ(toLF(toCRLF(c.in)), c.lf) << c.in;
    }
}

TEST(MessageInput, MboxSeparatorNeedsSenderAndDate) {
    // A separator needs "From ", a sender and a date; a time without seconds is accepted.
    EXPECT_TRUE(isMboxSeparator("From joe@example.com  Thu Aug 22 16:37:34 2002"));
    EXPECT_TRUE(isMboxSeparator("From MAILER-DAEMON Mon Jan  1 00:00 2024"));
    // Prose starting with "From ", a quoted ">From" line and a "From:" header are not separators.
    EXPECT_FALSE(isMboxSeparator("From here on the text goes on."));
    EXPECT_FALSE(isMboxSeparator(">From joe@example.com Thu Aug 22 16:37:34 2002"));
    EXPECT_FALSE(isMboxSeparator("From: joe@example.com"));
}

TEST(MessageInput, FromLineAndQuoting) {
    // Only a leading separator line is removed; input without one is returned unchanged.
    EXPECT_EQ(withoutFromLine("From x Thu Aug 22 16:37:34 2002\nA: b\n"), "A: b\n");
    EXPECT_EQ(withoutFromLine("A: b\n"), "A: b\n");
    // One '>' is removed only where a line begins with '>'s followed by "From ": ">>From b"
    // becomes ">From b". "> From c" has a space, "x>From d" does not start the line, and the final
    // ">From" has no following space, so all three stay as they are.
    EXPECT_EQ(unquoteFromLines(">From a\n>>From b\n> From c\nx>From d\n>From"),
              "From a\n>From b\n> From c\nx>From d\n>From");
}

TEST(MessageInput, ListsFilesFoldersMaildirsAndMboxesInOrder) {
    QTemporaryDir dir;
    writeFile(QString::fromStdString(path(dir, "plain/b.eml")), "Subject: b\n\nbody\n");
    writeFile(QString::fromStdString(path(dir, "plain/a.eml")), "Subject: a\n\nbody\n");
    writeFile(QString::fromStdString(path(dir, "plain/.hidden")), "x");
    writeFile(QString::fromStdString(path(dir, "plain/sub/c.eml")), "Subject: c\n\nbody\n");
    writeFile(QString::fromStdString(path(dir, "md/new/2")), "Subject: new\n\nbody\n");
    writeFile(QString::fromStdString(path(dir, "md/cur/1")), "Subject: cur\n\nbody\n");
    QDir(dir.path()).mkpath("md/tmp");
    writeFile(QString::fromStdString(path(dir, "box")),
              "From a@x Thu Aug 22 16:37:34 2002\nSubject: one\n\nFrom here on.\n>From quoted\n"
              "\nFrom b@x Thu Aug 22 16:38:00 2002\nSubject: two\n\nlast\n");
    writeFile(QString::fromStdString(path(dir, "single")),
              "From a@x Thu Aug 22 16:37:34 2002\nSubject: only\n\nbody\n");

    // Folder entries come sorted by name. The hidden file and the subfolder's message are left
    // out. A maildir lists cur before new. An mbox with several messages becomes name:1, name:2,
    // while one with a single message keeps its plain name. A missing path stays in place as an
    // error entry.
    const auto refs = list({path(dir, "plain"), path(dir, "md"), path(dir, "box"),
                            path(dir, "single"), path(dir, "missing")});
    EXPECT_EQ(names(refs, dir),
              (std::vector<std::string>{"plain/a.eml", "plain/b.eml", "md/cur/1", "md/new/2",
                                        "box:1", "box:2", "single", "missing !"}));

    EXPECT_EQ(read(refs[0]).source, "Subject: a\r\n\r\nbody\r\n");
    // "From here on." stays because it is no separator. ">From quoted" is unquoted, and the blank
    // line before the next separator is not part of the first message.
    EXPECT_EQ(read(refs[4]).source, "Subject: one\r\n\r\nFrom here on.\r\nFrom quoted\r\n");
    EXPECT_EQ(read(refs[5]).source, "Subject: two\r\n\r\nlast\r\n");
    // The single message's separator line is removed as well.
    EXPECT_EQ(read(refs[6]).source, "Subject: only\r\n\r\nbody\r\n");
    const Message missing = read(refs[7]);
    EXPECT_TRUE(missing.source.empty());
    EXPECT_EQ(missing.error, "no such file or folder");
}

TEST(MessageInput, UnreadableFileIsAnErrorEntry) {
    // Ways a listed path fails to give a message, as any user (root too) meets them.
    QTemporaryDir dir;
    const QString dangling = QString::fromStdString(path(dir, "dangling"));
    // A link to a path that does not exist already fails when listed.
    ASSERT_TRUE(QFile::link(QString::fromStdString(path(dir, "nowhere")), dangling));
    const QString folder = QString::fromStdString(path(dir, "became-a-folder"));
    const QString gone = QString::fromStdString(path(dir, "gone"));
    for (const QString& file : {folder, gone})
        writeFile(file, "Subject: x\n\nbody\n");
    std::vector<std::string> paths = {dangling.toStdString(), folder.toStdString(),
                                      gone.toStdString()};
    // The locked case is added only when not running as root.
    if (::geteuid() != 0) { // root reads every file whatever its permissions
        const QString locked = QString::fromStdString(path(dir, "locked"));
        writeFile(locked, "Subject: x\n\nbody\n");
        // Leaves only the owner's write permission, so reading the file fails.
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        paths.push_back(locked.toStdString());
    }
    const auto refs = list(paths);
    ASSERT_EQ(refs.size(), paths.size());
    EXPECT_EQ(refs[0].error, "no such file or folder");
    // Changed between listing and reading.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(QFile::remove(gone));
    for (const MessageRef& ref : refs) {
        const Message message = read(ref);
        EXPECT_FALSE(message.error.empty()) << ref.name;
        EXPECT_TRUE(message.source.empty()) << ref.name;
    }
}

TEST(MessageInput, PathListsAndLabelledLists) {
    std::istringstream paths("a\r\n\nb c\n");
    // Each line is one path: CR line ends and empty lines are dropped, and spaces inside a path
    // are kept.
    EXPECT_EQ(readPathList(paths), (std::vector<std::string>{"a", "b c"}));

    QTemporaryDir dir;
    writeFile(QString::fromStdString(path(dir, "m")), "Subject: m\n\nbody\n");
    // A labelled line is "spam" or "ham", a tab, then the path.
    std::istringstream labelled("spam\t" + path(dir, "m") + "\nham\t" + path(dir, "m") + "\n");
    const auto refs = readLabelledList(labelled);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].isSpam, true);
    EXPECT_EQ(refs[1].isSpam, false);

    // An unknown label, a space in place of the tab, and an empty path each make readLabelledList
    // throw std::invalid_argument.
    for (const char* bad : {"junk\tx\n", "spam x\n", "ham\t\n"}) {
        std::istringstream in(bad);
        EXPECT_THROW((void)readLabelledList(in), std::invalid_argument) << bad;
    }
}
