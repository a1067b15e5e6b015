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
