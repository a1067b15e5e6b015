#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway PostgreSQL server for the tests of one test program: made with initdb in a temporary folder,
// started with pg_ctl on a free loopback port, logins over TCP checked by password (SCRAM), stopped and removed
// when the program ends. Run as root, the server runs as the "postgres" user of the distribution's package. The
// password reaches libpq through a password file named by PGPASSFILE, as a user's would.
class PgServer {
public:
    // The one server of this test program, started at the first call; nullptr when no server can be started
    // here (`whyNot()` then says why, for a test's skip message).
    static PgServer* shared();
    static QString whyNot();

    ~PgServer();

    // A connection string naming the server, its database and user, and no password.
    QString connection() const;
    int port() const { return m_port; }
    // Points PGPASSFILE at a password file holding the right password, or a wrong one.
    void useRightPassword() const;
    void useWrongPassword() const;

    // How the server's commits reach the disk. Quick (the tests' own) skips fsync and waits for no WAL flush;
    // Durable keeps the server's defaults, under which a commit returns once its WAL is on disk.
    enum class Durability { Quick, Durable };

    // Stops the server (fast: open connections are ended) and starts it again on the same port.
    bool stop();
    bool start(Durability durability = Durability::Quick);
    bool running() const;

    static inline const QString User = QStringLiteral("vardune");

private:
    PgServer() = default;
    bool setUp();
    // Runs one of the server's programs, as the server's user when this is root; its exit code.
    int run(const QString& program, const QStringList& arguments) const;

    QTemporaryDir m_folder;
    QString m_bin;
    QString m_data;
    QString m_rightPassFile;
    QString m_wrongPassFile;
    int m_port = 0;
    bool m_asPostgres = false;
};
