#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <optional>

// A private copy of an SQLite file together with its journal or write-ahead log, in a temporary folder that goes
// with the object. A running browser holds its history file under an exclusive lock; a copy opened read-write
// lets SQLite roll back a hot journal or replay the log without touching the browser's own files.
//
// The folder is "vardune-copy-" plus six random characters in the first of copyPlaces() with room for the copy,
// and its owner holds an flock() on a file inside it for as long as it lives, so a folder whose lock is free was
// left by a process that died. Nothing in it is ever synced: it goes with the process that made it.
class SqliteCopy {
public:
    // The bytes the file system of `folder` has free for this user; nothing when that cannot be told.
    using FreeSpace = std::function<std::optional<qint64>(const QString& folder)>;
    static std::optional<qint64> freeSpaceOf(const QString& folder);

    // Copies `source` and each of `source` + suffix that exists, a chunk at a time, each up to the size it had when
    // its copy began. Every file is opened and weighed before anything is written, and the copy is refused when one
    // is no regular file, when one is mostly holes (its blocks on disk far fewer than its length: no file a browser
    // writes, and its copy would fill the temporary folder with zeros), or when `freeSpace` tells that the copy
    // folder's file system has no room for all of them and some to spare (then the next place is tried). A copy
    // during which a commit came (the files' headers changed) is taken again, twice at most. Throws
    // WorkError(BadBrowserFile) when the copy is refused or cannot be made, with the reason in the detail, and
    // WorkError(Cancelled) between two chunks once a given `cancel` is true; the folder goes either way.
    SqliteCopy(const QString& source, const QStringList& companionSuffixes, const std::atomic<bool>* cancel = nullptr,
               const FreeSpace& freeSpace = freeSpaceOf);

    // The copied database file.
    QString path() const { return m_path; }

    // Where copies go, in order: the user's runtime folder ($XDG_RUNTIME_DIR, a file system in memory on a desktop
    // session) when it is one of this user's alone, then the temporary path.
    static QStringList copyPlaces();

    // Deletes the copy folders of the current user that no living process holds, in every place copies go.
    static void removeLeftovers();

private:
    void copyInto(const QString& place, const QString& source, const QStringList& companionSuffixes,
                  const std::atomic<bool>* cancel, const FreeSpace& freeSpace);
    void makeFolder(const QString& place, const QString& source);
    static void removeLeftoversIn(const QString& place);

    // Declared before the folder, so that the folder is gone before its lock is let go.
    QFile m_lock;
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};
