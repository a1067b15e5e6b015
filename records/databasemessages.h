#pragma once

#include "ledger.h"

#include <QString>

#include <cstdint>

// What both programs say of the work database itself, whichever command met it. `outcome` says what became of
// the command ("本次统计没有保存", "无法读取" …); `otherProgram` is the program that shares the file.
namespace DatabaseMessages {

// The file is no database, or a damaged one: it is to be set aside and replaced, never looked for.
QString damaged(const QString& outcome, const QString& otherProgram);
// The database cannot be written: the cause is looked up at `databaseFile` (empty for a ledger on a server, whose
// sentence names the server).
QString notWritable(const QString& outcome, const QString& databaseFile);
// No space left for the database, on its disk or on its server.
QString diskFull(const QString& outcome, const QString& databaseFile);
// A month table of another shape; the start-up named it.
QString misshapen(const QString& outcome);
QString serverLoginRefused(const QString& outcome);
// The file is a symbolic link, or holds triggers, views or other objects the programs did not make: it is refused
// as a whole, as what was planted there would run or be read in place of the counts.
QString databaseIsLink(const QString& outcome);
QString foreignObjects(const QString& outcome);
// WorkDbSchema is longer than the server keeps of a name.
QString schemaNameTooLong(const QString& outcome);
// The schema on the server is another role's, or holds tables of the ledger's names another role made: named with
// its owner, or with those tables, and the ways out.
QString schemaOfAnotherRole(const QString& outcome, const LedgerPlace& place);
// The server refused the login's role a right on the schema.
QString permissionDenied(const QString& outcome, const LedgerPlace& place);
// The ledger's layout is newer than this program knows.
QString layoutTooNew(const QString& outcome, const LedgerPlace& place);

// The error number after a sentence, kept for a report.
QString numbered(const QString& text, std::int32_t number);
// The file concerned on a line of its own; nothing for a ledger on a server.
QString withFile(const QString& text, const QString& file);

} // namespace DatabaseMessages
