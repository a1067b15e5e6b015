#pragma once

#include "browserprofiles.h"
#include "historyservice.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

class HistoryDatabase;

// The history file of one browser profile: read through a private copy, written in place only while the
// browser is closed. Failures throw WorkError (see HistoryService).
class ProfileHistory {
public:
    explicit ProfileHistory(BrowserProfile profile) : m_profile(std::move(profile)) {}
    virtual ~ProfileHistory() = default;

    const BrowserProfile& profile() const { return m_profile; }

    // Hands `sink` every entry whose URL begins with `prefix` (all when it is empty), in the file's row order.
    // A missing file is no entries, or an error when the user named the profile. While the browser is closed the
    // file is read in place where that is safe; otherwise, or when that is refused (a lock, a hot journal), a
    // private copy is read.
    void enumerate(const QString& prefix, const std::function<void(HistoryRecord&&)>& sink);

    virtual void addUrl(const QString& url, const QString& title, const QDateTime& when) = 0;
    virtual void deleteUrl(const QString& url) = 0;
    virtual void clear() = 0;

    // True when the browser's running-instance marker names a live process: its file must not be written then.
    virtual bool browserRunning() const = 0;
    // Throws WorkError(BrowserRunning) when the browser runs.
    void requireBrowserClosed() const;

protected:
    // The files SQLite keeps beside the history file that a consistent copy must take along.
    virtual QStringList companionSuffixes() const = 0;
    // Whether the original may be read in place, read-only, while the browser is closed. Not for write-ahead
    // logs: even a read-only connection creates and checkpoints them.
    virtual bool readsInPlace() const = 0;
    virtual QString historyTable() const = 0;
    // Statements yielding url, title and the stored last-visit time, in row order; the prefix one takes ?1.
    virtual const char* selectAllSql() const = 0;
    virtual const char* selectPrefixSql() const = 0;
    // The stored last-visit time as a file time, 0 when it is missing or out of range.
    virtual std::uint64_t fileTime(std::int64_t stored) const = 0;

    // Runs `change` on the original file inside one write transaction and commits it; does nothing for a
    // missing file of a discovered profile. A lock held by the browser is WorkError(BrowserRunning).
    void write(const std::function<void(HistoryDatabase&)>& change);

private:
    bool fileExists() const;
    // Hands out the rows of the history table of `db`; `handedOut` turns true with the first row.
    void scan(HistoryDatabase& db, const QString& prefix, const std::function<void(HistoryRecord&&)>& sink,
              bool& handedOut);

    BrowserProfile m_profile;
};

// Whether a process with this id runs on this machine.
bool processAlive(qint64 pid);
