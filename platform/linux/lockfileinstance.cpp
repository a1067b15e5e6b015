#include "lockfileinstance.h"

#include <QDir>

LockFileInstance::LockFileInstance(QString directory) : m_directory(std::move(directory)) {}

LockFileInstance::~LockFileInstance() = default;

bool LockFileInstance::acquire(const QString& programName) {
    // The lock file is made exclusively, so a link planted under its name is never written through.
    auto lock = std::make_unique<QLockFile>(QDir(m_directory).filePath(programName + QStringLiteral(".lock")));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_lock = std::move(lock);
    return true;
}
