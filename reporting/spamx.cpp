// Reporting layer: the SpamX folder.
#include "reporting/spamx.h"

#include "core/exceptions.h"
#include "core/scopeexit.h"

#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void raise(const std::string& message) {
    OVException error(message);
    error.setLevel(OVException::Warning);
    throw error;
}

// Reads errno at the moment of the call, so it must run before any later system call can overwrite
// it.
std::string systemError() {
    return std::strerror(errno);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : myFd(fd) {}
    ~FileDescriptor() {
        if (myFd >= 0)
            ::close(myFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return myFd; }
    // Closes now, so that a failing close is seen.
    [[nodiscard]] bool close() {
        // The descriptor is forgotten before closing, so the destructor never closes it a second
        // time, even when this close fails.
        const int fd = myFd;
        myFd = -1;
        return ::close(fd) == 0;
    }

private:
    int myFd;
};

// Loops because write may take only part of the text; an interrupted call is retried, and any
// other error or a zero-byte write returns false.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The temporary file, written whole and on disk; its name does not match SpamX's pattern.
std::string writeTemporary(int folder, std::string_view text) {
    // A random 64-bit number, together with O_EXCL below, makes a name clash fail at open rather
    // than reuse an existing file.
    const std::string name =
        ".kestrix-report-" + std::to_string(QRandomGenerator::global()->generate64()) + ".tmp";
    FileDescriptor file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0)
        raise("The SpamX report could not be created: " + systemError() + ".");
    // fsync runs only when every byte was written.
    const bool written = writeAll(file.get(), text) && ::fsync(file.get()) == 0;
    // Taken before the close, which could change errno.
    const std::string problem = systemError();
    // Closing first lets a failed close count as a failed write; on any failure the temporary file
    // is removed.
    if (!file.close() || !written) {
        ::unlinkat(folder, name.c_str(), 0);
        raise("The SpamX report could not be written: " + problem + ".");
    }
    return name;
}

} // namespace

namespace SpamX {

QString writeReport(const QString& folderPath, std::string_view text) {
    const QByteArray path = folderPath.toLocal8Bit();
    // Every later name operation is relative to this directory descriptor, so all of them act on
    // the same directory.
    FileDescriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        raise("The SpamX folder \"" + folderPath.toStdString() +
              "\" cannot be opened: " + systemError() + ".");
    const std::string temporary = writeTemporary(folder.get(), text);
    bool renamed = false;
    // Until the rename succeeds, any raise below passes through here and deletes the temporary
    // file.
    OVScopeExit removeTemporary([&] {
        if (!renamed)
            ::unlinkat(folder.get(), temporary.c_str(), 0);
    });
    for (int number = 1; number <= kMaximumNumber; ++number) {
        const std::string name = "Kestrix-" + std::to_string(number) + ".txt";
        // RENAME_NOREPLACE fails with EEXIST when the name is taken, so the loop moves on: with
        // reports 1 and 2 present, the text becomes report 3.
        if (::renameat2(folder.get(), temporary.c_str(), folder.get(), name.c_str(),
                        RENAME_NOREPLACE) == 0) {
            renamed = true;
            ::fsync(folder.get());
            return folderPath + QLatin1Char('/') + QString::fromStdString(name);
        }
        if (errno != EEXIST)
            raise("The SpamX report could not be named " + name + ": " + systemError() + ".");
    }
    raise("The SpamX folder holds reports up to number " + std::to_string(kMaximumNumber) +
          "; no report was added.");
}

} // namespace SpamX
