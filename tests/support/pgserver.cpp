/*
 * Sets up, runs and tears down the one PostgreSQL server the tests share. shared builds it once
 * through setUp. setUp finds the newest installed server programs, runs initdb in a temporary
 * folder with a password for the tests' user, picks a free loopback port, writes the right and
 * wrong password files and starts the server. Each connection helper opens its own libpq
 * connection per call and takes the password from the file that PGPASSFILE names. The last failure
 * message of any step is kept in one static string, which whyNot returns.
 */
#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const QString Password = QStringLiteral("right-password-of-the-tests");

// A function-local static, so the message exists before any PgServer does and outlives a failed
// server after it is reset.
QString& failure() {
    static QString text;
    return text;
}

// The newest installed server's programs.
QString serverBin() {
    // The version folders come sorted by name and are walked from the end, so the last name that
    // has both initdb and pg_ctl wins.
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/") + *it + QStringLiteral("/bin");
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

// A loopback port nobody listens on now.
int freePort() {
    // Binding to port 0 lets the kernel choose an unused port, which getsockname reads back. Any
    // failed step leaves port at 0.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

// Any port of the loopback host: a test may reach the server through a stand-in on a port of its own.
bool writePassFile(const QString& path, const QString& password) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One line in the libpq password file format host:port:database:user:password, with wildcards
    // for port, database and user.
    file.write(QStringLiteral("127.0.0.1:*:*:*:%1\n").arg(password).toUtf8());
    file.close();
    // libpq ignores a password file that group or others can read, so the permissions are narrowed
    // to the owner, and that step decides the result.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

PgServer* PgServer::shared() {
    // Runs on the first call only. A failed setUp resets the pointer, so every later call returns
    // nullptr without trying again.
    static std::unique_ptr<PgServer> server = [] {
        std::unique_ptr<PgServer> made(new PgServer);
        if (!made->setUp())
            made.reset();
        return made;
    }();
    return server.get();
}

QString PgServer::whyNot() {
    return failure();
}

int PgServer::run(const QString& program, const QStringList& arguments) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // As root, the server's programs run through runuser as postgres, because PostgreSQL's server
    // programs refuse to run as root.
    if (m_asPostgres)
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                                             QStringLiteral("--"), m_bin + QLatin1Char('/') + program} +
                                                     arguments);
    else
        process.start(m_bin + QLatin1Char('/') + program, arguments);
    // If the program is still running after two minutes, the result is -1 and failure is left as
    // it was.
    if (!process.waitForFinished(120000))
        return -1;
    const QByteArray output = process.readAll();
    // A nonzero exit stores the program's merged output in failure for whyNot.
    if (process.exitCode() != 0)
        failure() = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(output).trimmed();
    return process.exitCode();
}

bool PgServer::setUp() {
    m_bin = serverBin();
    if (m_bin.isEmpty()) {
        failure() = QStringLiteral("no PostgreSQL server installed (Debian package postgresql)");
        return false;
    }
    if (!m_folder.isValid()) {
        failure() = QStringLiteral("no temporary folder");
        return false;
    }
    // As root, the postgres user both runs the programs and must own the folder.
    m_asPostgres = ::geteuid() == 0;
    m_data = m_folder.filePath(QStringLiteral("data"));
    const QString pwfile = m_folder.filePath(QStringLiteral("pwfile"));
    {
        QFile file(pwfile);
        file.open(QIODevice::WriteOnly);
        file.write(Password.toUtf8() + '\n');
    }
    if (m_asPostgres) {
        const passwd* postgres = ::getpwnam("postgres");
        if (!postgres) {
            failure() = QStringLiteral("running as root, and there is no user postgres to run the server");
            return false;
        }
        // The server's user must reach its folder and read the password file.
        if (::chown(QFile::encodeName(m_folder.path()).constData(), postgres->pw_uid, postgres->pw_gid) != 0 ||
            ::chown(QFile::encodeName(pwfile).constData(), postgres->pw_uid, postgres->pw_gid) != 0) {
            failure() = QStringLiteral("cannot hand the server's folder to postgres");
            return false;
        }
    }
    if (run(QStringLiteral("initdb"),
            {QStringLiteral("-D"), m_data, QStringLiteral("-U"), User, QStringLiteral("--pwfile=") + pwfile,
             QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
             QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")}) != 0)
        return false;
    QFile::remove(pwfile);
    m_port = freePort();
    // Both password files are named by process id, so test programs running side by side keep
    // their own. The destructor removes them.
    m_rightPassFile = QDir::temp().filePath(QStringLiteral("vardune-pgpass-right-%1").arg(::getpid()));
    m_wrongPassFile = QDir::temp().filePath(QStringLiteral("vardune-pgpass-wrong-%1").arg(::getpid()));
    if (m_port == 0 || !writePassFile(m_rightPassFile, Password) ||
        !writePassFile(m_wrongPassFile, QStringLiteral("wrong"))) {
        failure() = QStringLiteral("no free port or password file");
        return false;
    }
    // PGPASSFILE points at the right password before the first start, so connections made right
    // after set-up log in.
    useRightPassword();
    return start();
}

PgServer::~PgServer() {
    // Immediate mode stops the server without a clean shutdown; the data folder goes away with
    // m_folder in any case.
    if (running())
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("immediate"),
                                       QStringLiteral("-w"), QStringLiteral("stop")});
    QFile::remove(m_rightPassFile);
    QFile::remove(m_wrongPassFile);
}

QString PgServer::connection() const {
    return connectionAs(User);
}

QString PgServer::connectionAs(const QString& role) const {
    // No password appears in the string; libpq reads it from the file PGPASSFILE names.
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=%2").arg(m_port).arg(role);
}

QString PgServer::exec(const QString& sql) const {
    PGconn* conn = PQconnectdb(connection().toUtf8().constData());
    QString error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = QString::fromUtf8(PQerrorMessage(conn));
    } else {
        PGresult* result = PQexec(conn, sql.toUtf8().constData());
        // A command or a query result both count as success. Any other status returns the server's
        // message, trimmed.
        if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
            error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQclear(result);
    }
    PQfinish(conn);
    return error;
}

int PgServer::runClient(const QString& program, const QStringList& arguments, QString* output) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(m_bin + QLatin1Char('/') + program, arguments);
    // A client still running after a minute is killed and reaped, and the result is -1. A crash,
    // seen through exitStatus, also gives -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QStringList PgServer::values(const QString& sql) const {
    PGconn* conn = PQconnectdb(connection().toUtf8().constData());
    QStringList found;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, sql.toUtf8().constData());
        // The status is checked on every pass, so a failed query, or a command that returns no
        // rows, gives an empty list.
        for (int r = 0; PQresultStatus(result) == PGRES_TUPLES_OK && r < PQntuples(result); ++r)
            found << QString::fromUtf8(PQgetvalue(result, r, 0));
        PQclear(result);
    }
    PQfinish(conn);
    return found;
}

bool PgServer::addLogin(const QString& role, const QString& options) const {
    // The role is quoted as an identifier for CREATE ROLE by doubling double quotes. It is quoted
    // as a string literal for the pg_roles lookup by doubling single quotes. The DO block skips
    // creation when the role already exists, so a second call also succeeds.
    const QString quoted =
        QLatin1Char('"') + QString(role).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return exec(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') THEN "
                               "CREATE ROLE %2 LOGIN PASSWORD '%3' %4; END IF; END$$")
                    .arg(QString(role).replace(QLatin1Char('\''), QStringLiteral("''")), quoted, Password, options))
        .isEmpty();
}

void PgServer::useRightPassword() const {
    ::setenv("PGPASSFILE", QFile::encodeName(m_rightPassFile).constData(), 1);
}

void PgServer::useWrongPassword() const {
    ::setenv("PGPASSFILE", QFile::encodeName(m_wrongPassFile).constData(), 1);
}

bool PgServer::start(Durability durability) {
    // Durability is not what the tests are about; fsync off keeps ten thousand commits quick.
    const QString commits = durability == Durability::Quick ? QStringLiteral("-c fsync=off -c synchronous_commit=off")
                                                            : QStringLiteral("-c fsync=on -c synchronous_commit=on");
    // -k puts the server's Unix socket in the data folder, and listen_addresses keeps TCP on
    // loopback. The port is the one chosen in setUp, so a restart reuses it.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 %3 -c max_connections=50")
                                .arg(m_port)
                                .arg(m_data, commits);
    // -w makes pg_ctl wait until the server accepts connections, so a true result means the server
    // is ready. The log goes to server.log in the temporary folder.
    return run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), m_data, QStringLiteral("-o"), options, QStringLiteral("-l"),
                m_folder.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("start")}) == 0;
}

bool PgServer::stop() {
    // With -w, pg_ctl waits until the fast shutdown has finished before returning.
    return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("fast"),
                                          QStringLiteral("-w"), QStringLiteral("stop")}) == 0;
}

bool PgServer::running() const {
    // Judged by whether the postmaster.pid file, which the server writes while it runs, exists in
    // the data folder.
    return QFile::exists(m_data + QStringLiteral("/postmaster.pid"));
}
