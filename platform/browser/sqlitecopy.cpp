#include "sqlitecopy.h"

#include "workerror.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

// What tells whether a file changed while it was being copied.
struct Stamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? Stamp{true, info.size(), info.lastModified()} : Stamp{};
}

bool copyFile(const QString& from, const QString& to, QString& error) {
    QFile::remove(to);
    QFile file(from);
    if (!file.copy(to)) {
        error = file.errorString();
        return false;
    }
    // The copy must be writable for SQLite to roll back or replay into it.
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace

SqliteCopy::SqliteCopy(const QString& source, const QStringList& companionSuffixes) {
    if (!m_dir.isValid())
        throw WorkError(
            ErrorNumber::BadBrowserFile,
            QStringLiteral("cannot make a temporary folder to read %1: %2").arg(source, m_dir.errorString()));
    m_path = m_dir.filePath(QFileInfo(source).fileName());

    // The browser may commit while we copy; a copy taken while nothing moved is consistent, so try a few times.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::vector<Stamp> before;
        before.push_back(stampOf(source));
        for (const QString& suffix : companionSuffixes)
            before.push_back(stampOf(source + suffix));

        QString error;
        if (!copyFile(source, m_path, error))
            throw WorkError(ErrorNumber::BadBrowserFile,
                            QStringLiteral("cannot copy the browser history file %1: %2").arg(source, error));
        for (const QString& suffix : companionSuffixes) {
            QFile::remove(m_path + suffix);
            // A journal that vanished in the meantime simply belongs to a finished transaction.
            if (QFileInfo::exists(source + suffix) && !copyFile(source + suffix, m_path + suffix, error) &&
                QFileInfo::exists(source + suffix))
                throw WorkError(ErrorNumber::BadBrowserFile,
                                QStringLiteral("cannot copy %1: %2").arg(source + suffix, error));
        }

        std::vector<Stamp> after;
        after.push_back(stampOf(source));
        for (const QString& suffix : companionSuffixes)
            after.push_back(stampOf(source + suffix));
        if (after == before || attempt == attempts)
            return;
    }
}
