#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway PostgreSQL server for the tests of one test program: made with initdb in a temporary folder,
// started with pg_ctl on a free loopback port, logins over TCP checked by password (SCRAM), stopped and removed
// when the program ends. Every login role the tests make has the same password. Run as root, the server runs as the
// "postgres" user of the distribution's package. The password reaches libpq through a password file named by
// PGPASSFILE, as a user's would.
class PgServer {
public:
    // The one server of this test program, started at the first call; nullptr when no server can be started
    // here (`whyNot()` then says why, for a test's skip message).
    static PgServer* shared();
    static QString whyNot();

    ~PgServer();

    // A connection string naming the server, its database and user, and no password.
    QString connection() const;
    // The same for another login role, which logs in with the same password as the tests' user.
    QString connectionAs(const QString& role) const;
    // Runs SQL statements as the tests' user, a superuser; the server's message when one fails, else empty.
    QString exec(const QString& sql) const;
    // The first column of every row a query returns, run as the tests' user; nothing when it fails.
    QStringList values(const QString& sql) const;
    // Runs one of the server's client programs (psql, pg_dump, pg_restore) as this process's user, with the
    // password file of the tests; its exit code, and what it wrote in `output`.
    int runClient(const QString& program, const QStringList& arguments, QString* output = nullptr) const;
    // Makes a login role of the given name (with `options`, such as "IN ROLE pg_read_all_data") when it is not there.
    bool addLogin(const QString& role, const QString& options = QString()) const;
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
