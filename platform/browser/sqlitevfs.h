#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;

// Two ways for SQLite to open files besides its own, by VFS name (registered on first use).
//
// The lock-free VFS reads a database and its write-ahead log where they lie, with plain reads on descriptors
// opened read-only: it takes no lock, creates, writes, syncs and deletes nothing, and opens no other file by name
// (a journal, the shared-memory file); only SQLite's nameless temporary files go to the default VFS. It offers no
// shared memory, so SQLite takes a write-ahead log only on a connection in exclusive locking mode, which keeps the
// log's index in the connection's own memory. It remembers what SQLite read of the log, for logUnchanged().
//
// The no-sync VFS is the default VFS that never syncs: for private copies, which nobody needs after a crash, so
// rolling a journal back into one, or closing it, costs no wait on the disk.
const char* lockFreeVfsName();
const char* noSyncVfsName();

// Whether the write-ahead log that the connection `db`, opened through the lock-free VFS, read is still as SQLite
// found it: the same file under its name, the same size, the same header, and the same bytes at the furthest
// place SQLite read, which is where its recovery found the first frame that is no part of the log (or the end of
// the file). False when the connection read no log, and when the log cannot be looked at.
//
// Why that is enough. A log holds frames, each a page with a header carrying the log's salts and a checksum
// that runs through every frame before it, so SQLite's recovery takes the frames up to the last commit before the
// first frame that does not fit (stale salts, a bad checksum, a half-written page), and reads that frame to know.
// Within one log header (a restart after a checkpoint writes a new one, with new salts), committed frames are
// never rewritten, and a commit always ends with a frame written at the first place after the frames already
// there: so every commit after the recovery changes either the bytes of the frame the recovery stopped at, or the
// size. A header unchanged, the same size and that frame unchanged mean no commit came after the recovery. And the
// browser only ever copies into the database file frames the log committed: a page it wrote into the file
// meanwhile is one whose frame the recovery found, and SQLite reads that page from the log, never from the file.
// The file's other pages are as they were, so the reading saw one committed state.
bool logUnchanged(sqlite3* db);
