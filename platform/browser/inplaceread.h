#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class HistoryDatabase;

// Reads an SQLite file where it lies without taking any lock, which is the only way to read it in place while a
// browser holds it under an exclusive lock. The file is opened with `immutable=1`, so SQLite neither locks it nor
// creates a journal, write-ahead log or shared-memory file beside it. Nothing then stops the browser from writing
// meanwhile, so the reading counts only when no side file (the journal or the write-ahead log, given as full
// paths) holds pages (empty, absent, or a journal whose header was zeroed at its last commit), and neither the file nor
// a side file changed (existence, size, modification time, and the file's change counter) from before the opening to
// after the reading.
//
// Returns false when that does not hold, without calling `read` when a side file is not empty to begin with;
// whatever `read` gathered must then be thrown away. A file that cannot be opened or read throws WorkError as
// HistoryDatabase does; a given `cancel` stops the reading with WorkError(Cancelled).
bool readInPlace(const QString& file, const QStringList& sideFiles, const std::atomic<bool>* cancel,
                 const std::function<void(HistoryDatabase&)>& read);

// Reads an SQLite file in write-ahead-log mode where it lies together with its log, while a browser may be writing
// both, without taking any lock and without making, writing or removing any file (the lock-free VFS, see
// sqlitevfs.h). SQLite's recovery reads the log into an index in the connection's memory; the file itself is read
// for every page the log does not hold.
//
// The reading counts only when the log is still as SQLite found it once `read` is done (see logUnchanged: no
// commit came after the recovery, so whatever the browser copied from its log into the file meanwhile is read
// from the log and the file's other pages are as they were), and when the file itself kept its identity, size,
// modification time and header, so that a checkpoint by the browser while the file was read means reading again.
//
// Returns false when that does not hold, or when the file is no database in write-ahead-log mode (then `read` is
// not called); whatever `read` gathered must then be thrown away. A reading that fails throws WorkError as
// HistoryDatabase does, which may come of the browser's writing too: the caller reads a copy then. A given
// `cancel` stops the reading with WorkError(Cancelled).
bool readBesideLog(const QString& file, const std::atomic<bool>* cancel,
                   const std::function<void(HistoryDatabase&)>& read);
