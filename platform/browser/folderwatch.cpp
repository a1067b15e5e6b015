#include "folderwatch.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <unordered_set>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What changes a cache entry: created, closed after writing, renamed in or out, deleted, its attributes (its time
// among them) changed. Not each write: the browser writes an entry in several and closes it after, and a
// write's notice would only say what the closing says, several times over, filling the kernel's queue. The folder
// itself deleted or moved ends the watch.
constexpr std::uint32_t WatchedEvents = IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::atomic<unsigned long> lostCount{0};

} // namespace

unsigned long FolderWatch::timesLost() {
    return lostCount.load();
}

FolderWatch::FolderWatch(QString folder, bool useKernel) : m_folder(std::move(folder)) {
    if (useKernel)
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FolderWatch::~FolderWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FolderWatch::startWatching() {
    if (m_fd < 0)
        return;
    m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(m_folder).constData(), WatchedEvents);
}

void FolderWatch::stopWatching() {
    if (m_watch >= 0)
        ::inotify_rm_watch(m_fd, m_watch);
    m_watch = -1;
}

FolderWatch::Changes FolderWatch::take() {
    Changes changes;
    if (m_fd < 0)
        return changes;
    if (m_watch < 0) {
        // The watch is set before the caller looks at the folder, so nothing that changes meanwhile is missed.
        startWatching();
        // Whatever the queue holds belongs to an earlier watch, or to changes the caller's look now sees.
        alignas(inotify_event) char stale[4096];
        while (::read(m_fd, stale, sizeof stale) > 0) {
        }
        return changes;
    }

    std::unordered_set<std::string> seen;
    bool overflowed = false;
    bool lost = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The kernel dropped notices: the watch stays, but this time the whole folder must be looked at.
            if (event->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            // Notices of an earlier watch (its own removal among them) say nothing of the folder now.
            if (event->wd != m_watch)
                continue;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                lost = true;
                continue;
            }
            if (event->len == 0)
                continue;
            std::string name(event->name);
            if (seen.insert(name).second)
                changes.names.push_back(std::move(name));
        }
    }
    if (lost || overflowed)
        ++lostCount;
    if (lost) {
        // The folder went or moved away: the next look sets the watch anew on whatever folder is there then.
        stopWatching();
        changes.names.clear();
        return changes;
    }
    if (overflowed) {
        changes.names.clear();
        return changes;
    }
    changes.everything = false;
    return changes;
}
