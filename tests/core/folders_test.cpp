/*
 * Checks the file helpers in OVFolderItemExtensions and the folder paths from OVFolders, using
 * real files in temporary folders and a scoped set of XDG base folders. Moves must not replace a
 * file already at the destination. Exchanges must swap two files' contents, or leave both as they
 * were when they cannot. The preference, data and log folders must sit under the XDG folders.
 * Errors are matched by their exact message text, so changing a message means changing these
 * tests.
 */
#include "core/folders.h"
#include "core/log.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using KestrixTest::readFile;
using KestrixTest::writeFile;

// Report.txt and Report copy.txt are both taken, so the moved file lands as Report copy 2.txt. A
// new name passed in has its slashes, colons and backslashes turned into hyphens. A missing source
// gives no value.
TEST(OVFolderItemExtensions, SafeMovesNeverOverwrite) {
    QTemporaryDir from, to;
    writeFile(to.filePath("Report.txt"), "old");
    writeFile(to.filePath("Report copy.txt"), "older");
    writeFile(from.filePath("Report.txt"), "new");

    const auto moved = OVFolderItemExtensions::MoveFileSafelyTo(from.filePath("Report.txt"), to.path());
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(QFileInfo(*moved).fileName(), "Report copy 2.txt");
    EXPECT_EQ(readFile(*moved), "new");
    EXPECT_EQ(readFile(to.filePath("Report.txt")), "old");
    EXPECT_FALSE(QFile::exists(from.filePath("Report.txt")));

    writeFile(from.filePath("draft"), "x");
    const auto renamed =
        OVFolderItemExtensions::MoveFileSafelyTo(from.filePath("draft"), to.path(), "a/b:c\\d");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(QFileInfo(*renamed).fileName(), "a-b-c-d");

    EXPECT_FALSE(OVFolderItemExtensions::MoveFileSafelyTo(from.filePath("gone"), to.path()).has_value());
}

// The suffix match ignores letter case and returns the matching file's path inside the folder.
// Given a file path instead of a folder, it returns no value.
TEST(OVFolderItemExtensions, FileEndingWithIgnoresCaseAndWantsAFolder) {
    QTemporaryDir dir;
    writeFile(dir.filePath("b.LOG.2"), "");
    writeFile(dir.filePath("a.log"), "");
    EXPECT_EQ(OVFolderItemExtensions::FileEndingWith(dir.path(), ".log.2"), dir.filePath("b.LOG.2"));
    EXPECT_EQ(OVFolderItemExtensions::FileEndingWith(dir.path(), ".log"), dir.filePath("a.log"));
    EXPECT_FALSE(OVFolderItemExtensions::FileEndingWith(dir.filePath("a.log"), ".log").has_value());
}

// With the third argument true and the second file missing, ExchangeWith throws before touching
// either file, so a still holds the contents from the earlier swap.
TEST(OVFolderItemExtensions, ExchangeSwapsContentsOrLeavesBothAlone) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b");
    writeFile(a, "first");
    writeFile(b, "second");
    OVFolderItemExtensions::ExchangeWith(a, b, false);
    EXPECT_EQ(readFile(a), "second");
    EXPECT_EQ(readFile(b), "first");

    try {
        OVFolderItemExtensions::ExchangeWith(a, dir.filePath("missing"), true);
        FAIL();
    } catch (const OVException& e) {
        EXPECT_EQ(e.message(), "OVFolderItemExtensions.ExchangeWith: both files to be exchanged must exist");
    }
    EXPECT_EQ(readFile(a), "second");
}

// Two files on different file systems cannot be exchanged in one step, which is how the
// fall-back is reached without faking the system call.
TEST(OVFolderItemExtensions, ExchangeFallsBackToThreeMovesAcrossFileSystems) {
    // /dev/shm is used as a likely separate file system on Linux. The test is skipped when it
    // cannot be used or when stat shows both folders on the same device.
    QTemporaryDir here;
    QTemporaryDir there(QStringLiteral("/dev/shm/kestrix-XXXXXX"));
    struct stat hereInfo {}, thereInfo{};
    if (!there.isValid() || ::stat(QFile::encodeName(here.path()), &hereInfo) != 0 ||
        ::stat(QFile::encodeName(there.path()), &thereInfo) != 0 || hereInfo.st_dev == thereInfo.st_dev)
        GTEST_SKIP() << "no second file system to exchange across";
    const QString a = here.filePath("a"), b = there.filePath("b");
    writeFile(a, "local");
    writeFile(b, "remote");
    // With the fall-back not allowed, the exchange fails with the error from the one-step attempt.
    // With it allowed, the contents swap, and the single file left in here shows that no temporary
    // file remains.
    try {
        OVFolderItemExtensions::ExchangeWith(a, b, false);
        FAIL();
    } catch (const OVException& e) {
        EXPECT_NE(e.message().find("Trouble performing exchangedata(): error #"), std::string::npos);
    }
    OVFolderItemExtensions::ExchangeWith(a, b, true);
    EXPECT_EQ(readFile(a), "remote");
    EXPECT_EQ(readFile(b), "local");
    EXPECT_EQ(QDir(here.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// With empty publisher and application names, the preference folder is Orvale Media/Unknown App
// under the config folder, and it is created. Data goes under the data folder with the given name,
// and logs go straight into Orvale Media under the state folder.
TEST(OVFolders, FoldersFollowTheXdgVariablesAndDefaultNames) {
    KestrixTest::ScopedXdgHome home;
    auto& framework = OVFramework::instance();
    framework.setPublisherName("");
    framework.setName("");
    const QString pref = OVFolders::prefFolder();
    EXPECT_EQ(pref, home.config() + "/Orvale Media/Unknown App");
    EXPECT_TRUE(QFileInfo(pref).isDir());
    EXPECT_EQ(OVFolders::dataFolder("Kestrix 2"), home.data() + "/Orvale Media/Kestrix 2");
    EXPECT_EQ(OVFolders::logsFolder(), home.state() + "/Orvale Media");
    framework.setName("Unknown Application");
    EXPECT_GT(framework.SystemVersion(), 0.0);
}

// A plain file where the Orvale Media folder should be makes folder creation fail, which
// prefFolder reports as an OVAssertion at the Error level.
TEST(OVFolders, FolderThatCannotBeMadeRaisesTheLevelFourAssertion) {
    KestrixTest::ScopedXdgHome home;
    writeFile(home.config() + "/Orvale Media", "a file where the folder should be");
    try {
        OVFolders::prefFolder("Kestrix 2");
        FAIL();
    } catch (const OVAssertion& e) {
        EXPECT_EQ(e.level(), OVException::Error);
        EXPECT_EQ(e.message(), "There was a problem creating the preferences folder.");
    }
}

} // namespace
