#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// While it lives, the temporary path (QDir::tempPath()) is a folder of the test's own.
class OwnTemporaryPath {
public:
    explicit OwnTemporaryPath(const QString& dir)
        : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_old(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~OwnTemporaryPath() {
        if (m_had)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }
    OwnTemporaryPath(const OwnTemporaryPath&) = delete;
    OwnTemporaryPath& operator=(const OwnTemporaryPath&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};
