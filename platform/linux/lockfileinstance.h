#pragma once

#include "singleinstance.h"

#include <QLockFile>

#include <memory>

// A lock file in the user's runtime directory, held for the life of the process. A lock left by a copy that
// died is taken over.
class LockFileInstance : public SingleInstance {
public:
    // directory: where the lock files go; empty means the user's runtime directory.
    explicit LockFileInstance(QString directory = {});
    ~LockFileInstance() override;
    bool acquire(const QString& programName) override;

private:
    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
};
