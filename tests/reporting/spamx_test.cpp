// Reports to SpamX: numbered files that appear whole, never replace one another, and a folder
// that is missing keeps the message's status.
#include "model/messagetypes.h"
#include "model/settings.h"
#include "reporting/spamx.h"
#include "tests/reporting/revengefixture.h"
#include "tests/support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<none>");
}

// Hidden files are listed too, so a leftover dot-named temporary file would show up. The names are
// sorted, which makes the list order fixed.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(SpamX, ReportsAreNumberedFromOneAndKeepEveryFileThere) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Numbering starts at 1, and the full path of the new file is returned.
    EXPECT_EQ(SpamX::writeReport(folder, "first\r\n"), folder + "/Kestrix-1.txt");
    // The explicit length of 8 keeps the embedded NUL, and the file must hold it byte for byte.
    EXPECT_EQ(SpamX::writeReport(folder, std::string("second\0x", 8)), folder + "/Kestrix-2.txt");
    EXPECT_EQ(contents(folder + "/Kestrix-1.txt"), "first\r\n");
    EXPECT_EQ(contents(folder + "/Kestrix-2.txt"), std::string("second\0x", 8));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/Kestrix-2.txt").constData(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A gap is filled; a file already there is never replaced.
    ASSERT_TRUE(QFile::remove(folder + "/Kestrix-1.txt"));
    // This file stands for one written by someone else under the next free number.
    QFile other(folder + "/Kestrix-3.txt");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("SpamX's own");
    other.close();
    // The first free number is taken: 1, left free by the removal, then 4, because 2 and 3 are in
    // use.
    EXPECT_EQ(SpamX::writeReport(folder, "third"), folder + "/Kestrix-1.txt");
    EXPECT_EQ(SpamX::writeReport(folder, "fourth"), folder + "/Kestrix-4.txt");
    EXPECT_EQ(contents(folder + "/Kestrix-3.txt"), "SpamX's own");
    EXPECT_EQ(entries(folder),
              (QStringList{"Kestrix-1.txt", "Kestrix-2.txt", "Kestrix-3.txt", "Kestrix-4.txt"}));
}

TEST(SpamX, AReportAppearsOnlyWhole) {
    QTemporaryDir dir;
    // The watch is non-blocking, so the read loop ends when the queue is drained instead of
    // waiting for more events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_ALL_EVENTS),
              0);
    // Each report is several megabytes, so a file written in place would leave write events under
    // its final name.
    const std::string big(3 * 1024 * 1024, 'x');
    (void)SpamX::writeReport(dir.path(), big);
    (void)SpamX::writeReport(dir.path(), big);

    // Every event under a report's name is the rename that brought the whole file there.
    std::vector<std::pair<std::string, std::uint32_t>> events;
    // The buffer is aligned because the records in it are read through an inotify_event pointer.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Events with no name concern the watched folder itself and are skipped.
            if (event->len > 0)
                events.emplace_back(event->name, event->mask);
            // Each record is the fixed header followed by len bytes of name, padding included.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    int arrivals = 0;
    for (const auto& [name, mask] : events) {
        if (!name.starts_with("Kestrix-"))
            continue;
        // Only IN_MOVED_TO may name a report. The data was written under another name and renamed
        // in once complete.
        EXPECT_EQ(mask, static_cast<std::uint32_t>(IN_MOVED_TO)) << name;
        ++arrivals;
    }
    // There are two arrivals, one per report.
    EXPECT_EQ(arrivals, 2);
    EXPECT_EQ(contents(dir.filePath("Kestrix-2.txt")).size(), big.size());
    // No temporary file is left beside the two reports.
    EXPECT_EQ(entries(dir.path()), (QStringList{"Kestrix-1.txt", "Kestrix-2.txt"}));
}

TEST(SpamX, MissingFolderIsAnErrorAndLeavesNothing) {
    QTemporaryDir dir;
    // A folder that does not exist throws OVException, and nothing is created in its parent.
    EXPECT_THROW((void)SpamX::writeReport(dir.filePath("gone"), "text"), OVException);
    EXPECT_TRUE(entries(dir.path()).isEmpty());
}

class SpamXReportTest : public KestrixTest::RevengeFixture {};

TEST_F(SpamXReportTest, EachSpamBecomesANumberedFileAndIsThenReported) {
    QTemporaryDir spamx;
    CoreModels::SettingsModel()->setValue(SettingsKeys::SpamXFolder, spamx.path().toStdString());
    enable(RevengePrograms::kSpamX);
    const std::int64_t first = addSpam();
    const std::int64_t second = addSpam(8, 2, "From: a@spam.example\r\nSubject: 2", "two\r\n");
    // The ids are passed as one space-separated string. The reports are written only when
    // runQueues() drains the queued work.
    processing().takeRevengeOn(std::to_string(first) + " " + std::to_string(second), false);
    runQueues();
    // The first file holds exactly the stored message's RFC822 text. The second holds the given
    // headers, a blank line and the body.
    EXPECT_EQ(contents(spamx.filePath("Kestrix-1.txt")), message(first)->RFC822());
    EXPECT_EQ(contents(spamx.filePath("Kestrix-2.txt")),
              "From: a@spam.example\r\nSubject: 2\r\n\r\ntwo\r\n");
    EXPECT_EQ(status(first), MessageTypes::Reported);
    EXPECT_EQ(status(second), MessageTypes::Reported);
}

TEST_F(SpamXReportTest, MissingFolderKeepsTheStatusWithOneWarningPerRun) {
    QTemporaryDir spamx;
    enable(RevengePrograms::kSpamX);
    const std::int64_t first = addSpam();
    const std::int64_t second = addSpam();
    const std::string ids = std::to_string(first) + " " + std::to_string(second);
    // Two ways the folder setting fails: an empty setting, and a folder that does not exist.
    for (const QString& folder : {QString(), spamx.filePath("gone")}) {
        SCOPED_TRACE(folder.toStdString());
        CoreModels::SettingsModel()->setValue(SettingsKeys::SpamXFolder, folder.toStdString());
        KestrixTest::LogCapture log;
        processing().takeRevengeOn(ids, false);
        runQueues();
        // Two messages fail, but the warning is logged once per run, not once per message.
        EXPECT_EQ(log.count("Spam cannot be reported to SpamX"), 1);
        EXPECT_EQ(status(first), MessageTypes::DefiniteSpam);
        EXPECT_EQ(status(second), MessageTypes::DefiniteSpam);
    }
    // A failed report is tried again by the next run.
    CoreModels::SettingsModel()->setValue(SettingsKeys::SpamXFolder, spamx.path().toStdString());
    // The same ids are tried again. The files are numbered from 1, which shows the failed runs
    // left nothing behind.
    processing().takeRevengeOn(ids, false);
    runQueues();
    EXPECT_EQ(status(first), MessageTypes::Reported);
    EXPECT_EQ(entries(spamx.path()), (QStringList{"Kestrix-1.txt", "Kestrix-2.txt"}));
}

} // namespace
