#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// While it lives, every place private copies go (the temporary path, QDir::tempPath(), and the user's runtime folder,
// $XDG_RUNTIME_DIR) is a folder of the test's own, or, for a plain file, no place at all.
class OwnTemporaryPath {
public:
    explicit OwnTemporaryPath(const QString& dir) : m_temporary("TMPDIR", dir), m_runtime("XDG_RUNTIME_DIR", dir) {}

private:
    class Variable {
    public:
        Variable(const char* name, const QString& value)
            : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
            qputenv(name, QFile::encodeName(value));
        }
        ~Variable() {
            if (m_had)
                qputenv(m_name, m_old);
            else
                qunsetenv(m_name);
        }
        Variable(const Variable&) = delete;
        Variable& operator=(const Variable&) = delete;

    private:
        const char* m_name;
        bool m_had;
        QByteArray m_old;
    };

    Variable m_temporary;
    Variable m_runtime;
};
