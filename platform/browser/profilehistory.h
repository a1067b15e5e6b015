#pragma once

#include "browserprofiles.h"
#include "historyservice.h"

#include <QDateTime>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

class HistoryDatabase;
class HistoryStatement;
class WorkError;

// The history file of one browser profile: read in place where that is safe and through a private copy otherwise,
// written in place only while the browser is closed. Failures throw WorkError (see HistoryService). Holds no state
// that a reading changes, so readings may run on several threads at once.
class ProfileHistory {
public:
    explicit ProfileHistory(BrowserProfile profile) : m_profile(std::move(profile)) {}
    virtual ~ProfileHistory() = default;

    const BrowserProfile& profile() const { return m_profile; }

    // Hands `sink` every entry whose URL begins with `prefix` (all when it is empty), in the file's row order.
    // A missing file is no entries, or an error when the user named the profile. Nothing is handed out before the
    // whole file was read: a reading that fails hands out nothing. How the file is read:
    // - a closed browser's file that a read-only connection may lock (readsInPlace) is read in place that way;
    // - otherwise, or when that is refused, and while the journal or write-ahead log is empty or absent, the file
    //   is read in place without any lock (see readInPlace), trusted only when nothing changed meanwhile;
    // - otherwise, when a write-ahead log holds commits, the file is read in place together with its log, without
    //   any lock (see readBesideLog), trusted only when the browser committed nothing after the reading began and
    //   checkpointed nothing into the file; twice at most;
    // - otherwise a private copy of the file and its journal or log is read.
    void enumerate(const QString& prefix, const std::function<void(HistoryRecord&&)>& sink);
    // The entries that enumerate(prefix, ...) hands out whose lastVisited lies in [from, to), in the same order,
    // found through the browser's index of visit times. Stops with WorkError(Cancelled) soon after `cancel` turns
    // true, while reading or copying.
    void enumerateVisited(const QString& prefix, const QDateTime& from, const QDateTime& to,
                          const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>& cancel);
    // Why the history file could not be read, in a few words, after a reading failed with `error`.
    QString unreadableReason(const WorkError& error) const;

    virtual void addUrl(const QString& url, const QString& title, const QDateTime& when) = 0;
    virtual void deleteUrl(const QString& url) = 0;
    virtual void clear() = 0;

    // True when the browser's running-instance marker names a live process: its file must not be written then.
    virtual bool browserRunning() const = 0;
    // Throws WorkError(BrowserRunning) when the browser runs.
    void requireBrowserClosed() const;

protected:
    // The files SQLite keeps beside the history file that a consistent copy must take along; a reading in place
    // without a lock needs them empty or absent.
    virtual QStringList companionSuffixes() const = 0;
    // Whether the original may be read in place with an ordinary read-only connection while the browser is
    // closed. Not for write-ahead logs: even a read-only connection creates and checkpoints them.
    virtual bool readsInPlace() const = 0;
    virtual QString historyTable() const = 0;
    // Statements yielding url, title and the stored last-visit time, in row order; the prefix one takes ?1.
    virtual const char* selectAllSql() const = 0;
    virtual const char* selectPrefixSql() const = 0;
    // The same for the entries whose stored last-visit time lies in [?2, ?3), found through the browser's index
    // of visit times; the prefix one takes ?1. Row order, too.
    virtual const char* selectVisitedSql() const = 0;
    virtual const char* selectVisitedPrefixSql() const = 0;
    // The table the statements above need beside the history table; without it the whole file is read and
    // filtered instead.
    virtual QString visitTimesTable() const = 0;
    // The stored last-visit time as a UTC date-time; invalid when it stands for no visit or lies outside the span
    // of times (see timeFromUnixMicroseconds).
    virtual QDateTime visitTime(std::int64_t stored) const = 0;
    // The stored value of a valid date-time. Exact, as a date-time holds whole milliseconds: a stored time lies in
    // a range of stored values exactly when its date-time lies in the range of date-times they come from.
    virtual std::int64_t storedTime(const QDateTime& when) const = 0;
    // Readies a connection that is about to change the file, before its transaction begins.
    virtual void prepareWriting(HistoryDatabase&) const {}

    // The UTC date-time of a moment in microseconds since 1970-01-01 UTC, rounded down to the millisecond, which
    // keeps it on the same side of every bound given in milliseconds. Invalid outside the span of times, from just
    // after 1601-01-01 00:00 UTC to 30828-09-14 02:48:05.477580 UTC, the same for every browser: none writes times
    // near either end, so a time outside comes from a damaged file, and is no time rather than a date no window
    // can show.
    static QDateTime timeFromUnixMicroseconds(std::int64_t microseconds);
    // The microseconds since 1970-01-01 UTC of a valid date-time; one beyond what 64 bits of microseconds hold
    // gives the nearest of their ends.
    static std::int64_t unixMicroseconds(const QDateTime& when);

    // Runs `change` on the original file inside one write transaction and commits it; does nothing for a
    // missing file of a discovered profile. A lock held by the browser is WorkError(BrowserRunning).
    void write(const std::function<void(HistoryDatabase&)>& change);

private:
    using Rows = std::vector<HistoryRecord>;
    using Scan = std::function<void(HistoryDatabase&, Rows&)>;

    // Whether the history file is there: a missing one is no history, or an error when the user named the profile.
    bool fileExists() const;
    // The same before a reading, which also needs it a regular file it may open, and its journal or log one too
    // where there is one: anything else under their names throws WorkError(BadBrowserFile).
    bool readableFileExists() const;
    // Gathers the rows `scan` finds in the file, read the safest cheap way (see enumerate), then hands them out.
    void read(const Scan& scan, const std::function<void(HistoryRecord&&)>& sink, const std::atomic<bool>* cancel);
    void requireHistoryTable(HistoryDatabase& db) const;
    void scanAll(HistoryDatabase& db, const QString& prefix, Rows& rows) const;
    void scanVisited(HistoryDatabase& db, const QString& prefix, const QDateTime& from, const QDateTime& to,
                     Rows& rows) const;
    HistoryRecord recordOf(const HistoryStatement& query) const;

    BrowserProfile m_profile;
};

// Whether a process with this id runs on this machine.
bool processAlive(qint64 pid);
