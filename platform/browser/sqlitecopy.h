#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private copy of an SQLite file together with its journal or write-ahead log, in a temporary folder that goes
// with the object. A running browser holds its history file under an exclusive lock; a copy opened read-write
// lets SQLite roll back a hot journal or replay the log without touching the browser's own files.
class SqliteCopy {
public:
    // Copies `source` and each of `source` + suffix that exists. Throws WorkError(BadBrowserFile) when the
    // copy cannot be made.
    SqliteCopy(const QString& source, const QStringList& companionSuffixes);

    // The copied database file.
    QString path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};
