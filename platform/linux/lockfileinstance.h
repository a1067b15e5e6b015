#pragma once

#include "singleinstance.h"

#include <QLockFile>

#include <memory>

// A lock file "<program>.lock" in the data folder, held for the life of the process: one running copy of a program
// per data folder, so copies that keep their data apart (another VARDUNE_HOME, a portable copy) run side by side.
// A lock left by a copy that died is taken over.
class LockFileInstance : public SingleInstance {
public:
    explicit LockFileInstance(QString directory);
    ~LockFileInstance() override;
    bool acquire(const QString& programName) override;
    QString failure() const override { return m_failure; }

private:
    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QString m_failure;
};
