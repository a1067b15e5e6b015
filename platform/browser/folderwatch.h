#pragma once

#include <QString>

#include <string>
#include <vector>

// Which names of one folder changed since the last look, told by the kernel (inotify): a file created, closed
// after writing, its attributes changed, renamed into or out of the folder, or deleted. A write alone is not told
// until the writer closes the file. When it cannot tell (no watch
// could be set, the folder went away or was replaced, the kernel's queue overflowed) it says so, and the caller
// looks at the whole folder instead. Never blocks.
class FolderWatch {
public:
    // Without `useKernel` it never knows the changes: every look is at the whole folder.
    explicit FolderWatch(QString folder, bool useKernel = true);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    struct Changes {
        // True when the changes are not known: every name must be looked at.
        bool everything = true;
        // Names that may have changed, appeared or gone, each once; the caller looks at each to tell which.
        std::vector<std::string> names;
    };

    // The changes since the last call; the first call, and the first after the watch was lost, say
    // `everything` (and set the watch again when the folder is there).
    Changes take();

    // Whether the kernel watches the folder now.
    bool watching() const { return m_watch >= 0; }

    // How many times, in this process, a watch lost its notices (the kernel's queue overflowed or the folder
    // went away), so that a look at the whole folder followed.
    static unsigned long timesLost();

private:
    void startWatching();
    void stopWatching();

    QString m_folder;
    int m_fd = -1;
    int m_watch = -1;
};
