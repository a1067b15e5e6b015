#pragma once

#include "singleinstance.h"

#include <QLockFile>

#include <map>
#include <memory>

class QSocketNotifier;

// A lock file "<program>.lock" in the data folder, held for the life of the process: one running copy of a program
// per data folder, so copies that keep their data apart (another VARDUNE_HOME, a portable copy) run side by side.
// A lock left by a copy that died is taken over. The copy that holds the lock listens on a local socket, so that a
// later start can ask it to show its window instead of only saying that it runs.
class LockFileInstance : public SingleInstance {
public:
    explicit LockFileInstance(QString directory);
    ~LockFileInstance() override;
    bool acquire(const QString& programName) override;
    QString failure() const override { return m_failure; }
    bool askToShow(const QString& programName) override;

    // Where the running copy of `programName` for the data folder `directory` listens for a later start: a socket in
    // the user's runtime folder (open to the user alone), named after the data folder.
    static QString socketPath(const QString& directory, const QString& programName);

private:
    struct Peer;
    void listen(const QString& programName);
    void acceptPeers();
    void serve(int fd);
    void drop(int fd);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QString m_failure;
    // The listening socket (a plain Unix socket: the programs need no network library for it) and the later
    // starts connected to it, each until it sent its line or its time is up.
    QString m_socketPath;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::map<int, std::unique_ptr<Peer>> m_peers;
};
