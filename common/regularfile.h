#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/stat.h>

// A file that someone else controls (the user, a browser, another program), opened for reading in a way that can
// neither hang the program nor exhaust its memory. Only a regular file is taken: a pipe without a writer blocks
// whoever opens it, and a device may never end. The name is looked at before it is opened, so that no device is
// opened at all (opening some has effects of their own); the file is then opened without blocking and without
// becoming a controlling terminal, and the open descriptor must show a regular file too, whatever took the name in
// between. A whole reading stops at a size the caller gives and refuses a larger file rather than cutting it short.
class RegularFile {
public:
    enum class Failure {
        None,
        Missing,    // nothing under the name, or a folder on the way that is none
        CannotOpen, // there, but it may not be opened or looked at
        NotRegular, // a pipe, a socket, a device, a folder (or a link where links are refused)
        TooLarge,   // more bytes than the reading allows
        CannotRead, // a read failed
    };

    // Not open.
    RegularFile() = default;
    explicit RegularFile(const QString& path);
    // Opens `name` inside the folder open as `dirFd` (or AT_FDCWD), with `extraFlags` such as O_NOFOLLOW.
    RegularFile(int dirFd, const char* name, int extraFlags = 0);
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // What fstat() told of the open file.
    const struct stat& status() const { return m_status; }
    qint64 size() const { return qint64(m_status.st_size); }
    Failure failure() const { return m_failure; }
    // The errno of the call that failed; 0 when there was none (a file of the wrong kind or size).
    int error() const { return m_error; }
    // Why the file could not be opened or read, in a few English words for error details and logs.
    QString failureText() const;

    // The whole file from its start when it holds at most `maxBytes`. A file that is larger, or grows larger while
    // it is read, gives nothing and Failure::TooLarge. Goes on after interrupted and short reads.
    std::optional<QByteArray> readAll(qint64 maxBytes);

private:
    void open(int dirFd, const char* name, int extraFlags);
    void fail(Failure failure, int error);
    void close();

    int m_fd = -1;
    struct stat m_status {};
    Failure m_failure = Failure::None;
    int m_error = 0;
};
