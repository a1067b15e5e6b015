#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

// The error numbers the windows tell apart. They are the signed 32-bit values the messages show.
namespace ErrorNumber {
constexpr std::int32_t StatementRefused = static_cast<std::int32_t>(0x80040E14u); // -2147217900
constexpr std::int32_t CannotOpen = static_cast<std::int32_t>(0x80004005u);       // -2147467259
// The work database file is there but is no database, or a damaged one: it is to be restored, not looked for.
constexpr std::int32_t DatabaseDamaged = static_cast<std::int32_t>(0x8007000Bu); // -2147024885
constexpr std::int32_t TableMissing = static_cast<std::int32_t>(0x80040E21u);    // -2147217887
// The other program held the file too long.
constexpr std::int32_t Timeout = static_cast<std::int32_t>(0x80040E31u); // -2147217871
// The store refused a change.
constexpr std::int32_t ChangeRefused = static_cast<std::int32_t>(0x80040E2Fu); // -2147217873
// The file is there but cannot be written: a read-only file or folder, or a journal that cannot be made.
constexpr std::int32_t NotWritable = static_cast<std::int32_t>(0x80040E09u); // -2147217911
// No space is left for the work database: on its disk (a full disk or quota), or on its server.
constexpr std::int32_t DiskFull = static_cast<std::int32_t>(0x80070070u); // -2147024784
// A month table whose columns are missing, renamed or in another order: it is never written.
constexpr std::int32_t BadTableLayout = 3265;
constexpr std::int32_t NoCurrentRow = 3021;
constexpr std::int32_t NullValue = 94;
constexpr std::int32_t TypeMismatch = 13;
constexpr std::int32_t Overflow = 6;
constexpr std::int32_t OutOfMemory = 7;
constexpr std::int32_t ObjectMissing = 91;
constexpr std::int32_t OutOfRange = 9;
// The browser holds its history file: close the browser and try again.
constexpr std::int32_t BrowserRunning = static_cast<std::int32_t>(0x80070020u); // -2147024864
// A history or cache file is missing, unreadable or of a format we do not know.
constexpr std::int32_t BadBrowserFile = static_cast<std::int32_t>(0x8007000Du); // -2147024883
// A reading of the history was called off (the program is ending).
constexpr std::int32_t Cancelled = static_cast<std::int32_t>(0x800704C7u); // -2147023673
// No browser profile was found at all: there is no history to count.
constexpr std::int32_t NoBrowserProfile = static_cast<std::int32_t>(0x80070002u); // -2147024894
// The work database's server cannot be reached (down, restarting, no network): a passing state.
constexpr std::int32_t ServerUnreachable = static_cast<std::int32_t>(0x800704CFu); // -2147023665
// The work database's server refused the login: a wrong or missing password, an unknown user or database.
constexpr std::int32_t ServerLoginRefused = static_cast<std::int32_t>(0x8007052Eu); // -2147023570
// The work database file is a symbolic link: it is never opened through one, wherever it points.
constexpr std::int32_t DatabaseIsLink = static_cast<std::int32_t>(0x800702A9u); // -2147024215
// The work database holds triggers or views, or objects the programs did not make on the names of their tables: none
// of it is run or read.
constexpr std::int32_t ForeignObjects = static_cast<std::int32_t>(0x800B010Bu); // -2146762485
// WorkDbSchema is longer than the server keeps of a name: cut, it could name another administrator's schema.
constexpr std::int32_t SchemaNameTooLong = static_cast<std::int32_t>(0x800700CEu); // -2147024690
// WorkDbSchema names a schema that another role owns, or that holds tables of the ledger's names another role made,
// and the settings do not say that it is shared on purpose: its counts could be read and changed by that role.
constexpr std::int32_t SchemaOfAnotherRole = static_cast<std::int32_t>(0x800700B7u); // -2147024713
// The server refused the login's role a right it needs on the schema (to read it, write it, or make it).
constexpr std::int32_t PermissionDenied = static_cast<std::int32_t>(0x80070005u); // -2147024891
// The ledger's layout is newer than this program knows: a newer version made it, and this one neither reads nor
// writes it.
constexpr std::int32_t LayoutTooNew = static_cast<std::int32_t>(0x8007047Eu); // -2147023746
} // namespace ErrorNumber

// Thrown inside one command by the records and history layers; the command's handler maps the number to a
// message. It never crosses a command.
class WorkError : public std::runtime_error {
public:
    WorkError(std::int32_t number, const std::string& detail) : std::runtime_error(detail), m_number(number) {}
    WorkError(std::int32_t number, const char* detail) : WorkError(number, std::string(detail)) {}
    WorkError(std::int32_t number, const QString& detail) : WorkError(number, detail.toStdString()) {}

    std::int32_t number() const { return m_number; }

private:
    std::int32_t m_number;
};
