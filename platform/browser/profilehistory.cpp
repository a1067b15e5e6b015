#include "profilehistory.h"

#include "historydatabase.h"
#include "historystatement.h"
#include "sqlitecopy.h"
#include "workerror.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <signal.h>

namespace {

std::optional<QString> textOf(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return QString();
    // A text ends at its first NUL, as the history service's texts do.
    const void* nul = std::memchr(bytes.data(), 0, size_t(bytes.size()));
    const qsizetype length = nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
    return QString::fromUtf8(bytes.data(), length);
}

} // namespace

bool processAlive(qint64 pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool ProfileHistory::fileExists() const {
    if (QFileInfo(m_profile.historyFile).isFile())
        return true;
    if (m_profile.required)
        throw WorkError(ErrorNumber::BadBrowserFile,
                        QStringLiteral("the browser history file %1 of a configured profile does not exist")
                            .arg(m_profile.historyFile));
    return false;
}

void ProfileHistory::requireBrowserClosed() const {
    if (browserRunning())
        throw WorkError(ErrorNumber::BrowserRunning,
                        QStringLiteral("the browser of profile %1 is running; close the browser and try again")
                            .arg(m_profile.profileDir));
}

void ProfileHistory::enumerate(const QString& prefix, const std::function<void(HistoryRecord&&)>& sink) {
    if (!fileExists())
        return;
    bool handedOut = false;
    // A copy costs as much as the scan itself, so a closed browser's file is read where it is.
    if (readsInPlace() && !browserRunning()) {
        try {
            HistoryDatabase db(m_profile.historyFile, HistoryDatabase::Mode::ReadOnly, m_profile.historyFile);
            scan(db, prefix, sink, handedOut);
            return;
        } catch (const WorkError&) {
            if (handedOut)
                throw;
        }
    }
    const SqliteCopy copy(m_profile.historyFile, companionSuffixes());
    HistoryDatabase db(copy.path(), HistoryDatabase::Mode::ReadWrite, m_profile.historyFile);
    scan(db, prefix, sink, handedOut);
}

void ProfileHistory::scan(HistoryDatabase& db, const QString& prefix, const std::function<void(HistoryRecord&&)>& sink,
                          bool& handedOut) {
    if (!db.hasTable(historyTable()))
        throw WorkError(ErrorNumber::BadBrowserFile,
                        QStringLiteral("the browser history file %1 has no table %2: a format we do not know")
                            .arg(m_profile.historyFile, historyTable()));
    HistoryStatement query(db, prefix.isEmpty() ? selectAllSql() : selectPrefixSql());
    if (!prefix.isEmpty())
        query.bind(1, prefix);
    while (query.step()) {
        HistoryRecord record;
        if (!query.isNull(0))
            record.url = textOf(query.utf8(0));
        if (!query.isNull(1))
            record.title = textOf(query.utf8(1));
        record.lastVisited = query.isNull(2) ? 0 : fileTime(query.int64(2));
        handedOut = true;
        sink(std::move(record));
    }
}

void ProfileHistory::write(const std::function<void(HistoryDatabase&)>& change) {
    if (!fileExists())
        return;
    requireBrowserClosed();
    HistoryDatabase db(m_profile.historyFile, HistoryDatabase::Mode::ReadWrite, m_profile.historyFile);
    // IMMEDIATE takes the write lock now, so a browser holding the file is found before anything changes.
    db.exec("BEGIN IMMEDIATE");
    try {
        if (!db.hasTable(historyTable()))
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("the browser history file %1 has no table %2: a format we do not know")
                                .arg(m_profile.historyFile, historyTable()));
        change(db);
        db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}
