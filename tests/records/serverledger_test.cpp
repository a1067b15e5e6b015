// The ledger on a PostgreSQL server, against a throwaway server the tests start themselves: one schema per
// administrator made when missing, a wrong password refused, and a server that is down or silent answered within
// seconds. What it shares with the file is checked by the ledger's own tests on both.
#include "cuttingproxy.h"
#include "ledger.h"
#include "serverledger.h"
#include "servertest.h"
#include "settingsfile.h"
#include "testenvironment.h"
#include "workerror.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

const QString March = QStringLiteral("3月数据");
const QDate Fifth(2008, 3, 5);

// A program directory whose settings name the test server and a schema of its own.
struct ServerFolder {
    explicit ServerFolder(const QString& schema) : configured(configure(env, schema)) {}
    static bool configure(const TestEnvironment& env, const QString& schema) {
        SettingsFile settings;
        settings.setPath(env.path(QStringLiteral("qdsetup.ini")));
        return settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"),
                              PgServer::shared()->connection()) &&
               settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbSchema"), schema);
    }
    TestEnvironment env;
    bool configured;
    std::unique_ptr<Ledger> ledger = openLedger(env.dir.path());
};

QString uniqueSchema(const char* name) {
    static int made = 0;
    return QStringLiteral("%1_%2_%3").arg(QString::fromLatin1(name)).arg(::getpid()).arg(++made);
}

class ServerStoreTest : public ServerTest {
protected:
    void TearDown() override {
        if (server && !server->running())
            server->start();
    }
};

TEST_F(ServerStoreTest, EachAdministratorsSchemaIsMadeWhenMissingAndKeptApart) {
    const QString li = uniqueSchema("li");
    ServerFolder home(li);
    ServerFolder office(li);
    ServerFolder other(uniqueSchema("wang"));
    for (ServerFolder* f : {&home, &other}) {
        f->ledger->changeDay(
            Fifth, [f, &other](const DayState&) { return DayChange().add(DayColumn::Reports, f == &other ? 9 : 4); });
    }
    // The office computer of the same administrator sees the home computer's day; the other administrator's is
    // their own.
    EXPECT_EQ(office.ledger->readDay(Fifth)->counts[DayColumn::Reports], 4);
    EXPECT_EQ(other.ledger->readDay(Fifth)->counts[DayColumn::Reports], 9);

    PGconn* conn = PQconnectdb(server->connection().toUtf8().constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    const QByteArray name = li.toUtf8();
    const char* values[] = {name.constData()};
    PGresult* tables = PQexecParams(conn,
                                    "SELECT table_name FROM information_schema.tables WHERE table_schema = $1 "
                                    "ORDER BY table_name",
                                    1, nullptr, values, nullptr, nullptr, 0);
    ASSERT_EQ(PQresultStatus(tables), PGRES_TUPLES_OK);
    ASSERT_EQ(PQntuples(tables), 2);
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(tables, 0, 0)), March);
    EXPECT_EQ(QString::fromUtf8(PQgetvalue(tables, 1, 0)), Ledger::LayoutTable);
    PQclear(tables);
    PQfinish(conn);
}

TEST_F(ServerStoreTest, AWrongPasswordIsRefusedAndADeadServerAnsweredWithinSeconds) {
    ServerFolder folder(uniqueSchema("login"));
    folder.ledger->changeDay(Fifth, [](const DayState&) { return DayChange(); });

    // A program started with a wrong password in its password file is refused at its first call.
    server->useWrongPassword();
    EXPECT_EQ(errorOf([&] { openLedger(folder.env.dir.path())->readDay(Fifth); }), ErrorNumber::ServerLoginRefused);
    server->useRightPassword();
    // A password written into the settings is refused before anything is sent, even the right one.
    for (const QString& connection :
         {server->connection() + QStringLiteral(" password=right-password-of-the-tests"),
          QStringLiteral("postgresql://%1:secret@127.0.0.1:%2/postgres").arg(PgServer::User).arg(server->port())}) {
        ServerFolder withPassword(uniqueSchema("secret"));
        SettingsFile settings;
        settings.setPath(withPassword.env.path(QStringLiteral("qdsetup.ini")));
        settings.write(QStringLiteral("setup"), QStringLiteral("WorkDbServer"), connection);
        EXPECT_EQ(errorOf([&] { openLedger(withPassword.env.dir.path())->readDay(Fifth); }),
                  ErrorNumber::ServerLoginRefused);
    }

    ASSERT_TRUE(server->stop());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(errorOf([&] { folder.ledger->readPeriod(Fifth, Fifth); }), ErrorNumber::ServerUnreachable);
    EXPECT_EQ(errorOf([&] { folder.ledger->changeDay(Fifth, [](const DayState&) { return DayChange(); }); }),
              ErrorNumber::ServerUnreachable);
    EXPECT_EQ(errorOf([&] { folder.ledger->resetBaselines(Fifth); }), ErrorNumber::ServerUnreachable);
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_TRUE(server->start());
    EXPECT_NO_THROW(folder.ledger->readPeriod(Fifth, Fifth));
}

// The server cuts a longer name to what it keeps, so two administrators whose schema names differ only past it
// would share one schema and one row a day. Such a name is refused, never cut; the length is counted in the bytes of
// the name's UTF-8, as the server counts it, not in characters.
TEST_F(ServerStoreTest, ASchemaNameLongerThanTheServerKeepsIsRefusedNeverCut) {
    PGconn* conn = PQconnectdb(server->connection().toUtf8().constData());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* shown = PQexec(conn, "SHOW max_identifier_length");
    ASSERT_EQ(PQresultStatus(shown), PGRES_TUPLES_OK);
    const int longest = QByteArray(PQgetvalue(shown, 0, 0)).toInt();
    PQclear(shown);
    ASSERT_GT(longest, 20);
    // How many schemas of the server begin with `prefix`.
    const auto schemasBeginningWith = [&](const QString& prefix) {
        const QByteArray bytes = prefix.toUtf8();
        const char* values[] = {bytes.constData()};
        PGresult* found = PQexecParams(conn, "SELECT count(*) FROM pg_namespace WHERE starts_with(nspname::text, $1)",
                                       1, nullptr, values, nullptr, nullptr, 0);
        const int count = PQresultStatus(found) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(found, 0, 0)).toInt() : -1;
        PQclear(found);
        return count;
    };
    // `prefix`, then `fill` as often as it fits in `bytes` bytes, then "x" up to them.
    const auto nameOfBytes = [](const QString& prefix, const QString& fill, int bytes) {
        QString name = prefix;
        while (name.toUtf8().size() + fill.toUtf8().size() <= bytes)
            name += fill;
        while (name.toUtf8().size() < bytes)
            name += QLatin1Char('x');
        return name;
    };

    const struct {
        const char* name;
        const char* fill;
        int beyond; // bytes past the server's limit; 0: exactly at it
    } cases[] = {
        {"letters up to the limit", "a", 0},
        {"letters one byte past it", "a", 1},
        {"Chinese up to the limit", "数", 0},
        {"Chinese past it in bytes, short of it in characters", "数", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = uniqueSchema("long") + QLatin1Char('_');
        const QString schema = nameOfBytes(prefix, QString::fromUtf8(c.fill), longest + c.beyond);
        ASSERT_EQ(schema.toUtf8().size(), longest + c.beyond);
        ServerFolder folder(schema);
        ASSERT_TRUE(folder.configured);
        const int refused = c.beyond > 0 ? ErrorNumber::SchemaNameTooLong : 0;
        EXPECT_EQ(errorOf([&] { folder.ledger->changeDay(Fifth, [](const DayState&) { return DayChange(); }); }),
                  refused);
        EXPECT_EQ(errorOf([&] { folder.ledger->readDay(Fifth); }), refused);
        EXPECT_EQ(errorOf([&] { folder.ledger->misshapenTables(); }), refused);
        EXPECT_EQ(schemasBeginningWith(prefix), refused ? 0 : 1);
    }

    // Two administrators whose names differ only past the limit keep their counts apart: neither gets a schema.
    const QString prefix = uniqueSchema("twin") + QLatin1Char('_');
    const QString kept = nameOfBytes(prefix, QStringLiteral("a"), longest);
    ServerFolder first(kept + QStringLiteral("li"));
    ServerFolder second(kept + QStringLiteral("wang"));
    for (ServerFolder* folder : {&first, &second}) {
        EXPECT_EQ(errorOf([&] {
                      folder->ledger->changeDay(Fifth,
                                                [](const DayState&) { return DayChange().add(DayColumn::Reports, 4); });
                  }),
                  ErrorNumber::SchemaNameTooLong);
    }
    EXPECT_EQ(schemasBeginningWith(prefix), 0);
    PQfinish(conn);
}

// The ledgers of the tests below wait this long at most, a call that connects a second more. A call that has not
// come back three seconds after that is taken to hang.
constexpr int TimeLimitMs = 1500;
constexpr qint64 HangMs = TimeLimitMs + 1000 + 3000;

// A socket listening on a free loopback port, and a thread that serves it until the object goes. The thread polls
// the listening socket and the sockets that `polled()` names, and hands what it found to `served()`, the listening
// socket first. A pipe wakes it when the test asks it to hang up, which closes every connection it has.
class LoopbackPeer {
public:
    LoopbackPeer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(m_wake) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    virtual ~LoopbackPeer() {
        for (const int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // The port to connect to; 0 when none could be opened.
    int port() const { return m_port; }
    void hangUp() {
        m_hangingUp = true;
        wake();
    }

protected:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }
    // Starts the thread; called by the constructor of the class that serves.
    void start() {
        if (m_port != 0)
            m_thread = std::thread([this] { run(); });
    }
    // Stops the thread; called by the destructor of the class that serves, before its sockets go.
    void stop() {
        m_stop = true;
        wake();
        if (m_thread.joinable())
            m_thread.join();
    }
    void wake() const {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    }
    virtual std::vector<int> polled() const = 0;
    virtual void served(const std::vector<pollfd>& ready) = 0;
    virtual void closeAll() = 0;

    int m_listen = -1;

private:
    void run() {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            for (const int fd : polled())
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                char bytes[64];
                [[maybe_unused]] const ssize_t drained = ::read(m_wake[0], bytes, sizeof bytes);
                if (m_hangingUp.exchange(false))
                    closeAll();
                continue;
            }
            served(std::vector<pollfd>(fds.begin() + 1, fds.end()));
        }
    }

    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hangingUp{false};
    std::thread m_thread;
};

// A server that takes every connection and never says a word: it reads the first packet of each, the startup
// packet of a connection without encryption, or reads nothing at all.
class SilentServer : public LoopbackPeer {
public:
    explicit SilentServer(bool readsStartup) : m_readsStartup(readsStartup) { start(); }
    ~SilentServer() override {
        stop();
        closeAll();
    }
    int accepted() const { return m_accepted; }
    // Startup packets read whole, of protocol 3.0.
    int startups() const { return m_startups; }

private:
    struct Client {
        int fd = -1;
        QByteArray received;
    };
    void closeAll() override {
        for (const Client& client : m_clients)
            ::close(client.fd);
        m_clients.clear();
    }
    std::vector<int> polled() const override {
        std::vector<int> fds;
        for (const Client& client : m_clients)
            if (m_readsStartup)
                fds.push_back(client.fd);
        return fds;
    }
    void served(const std::vector<pollfd>& ready) override {
        char bytes[4096];
        for (std::size_t i = 1; i < ready.size(); ++i) {
            if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Client& client = m_clients[i - 1];
            const ssize_t got = ::recv(client.fd, bytes, sizeof bytes, 0);
            if (got <= 0) {
                ::close(client.fd);
                client.fd = -1;
                continue;
            }
            const bool whole = isStartup(client.received);
            client.received.append(bytes, got);
            m_startups += !whole && isStartup(client.received);
        }
        std::erase_if(m_clients, [](const Client& client) { return client.fd < 0; });
        if (ready[0].revents & POLLIN) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                m_clients.push_back({fd, {}});
                ++m_accepted;
            }
        }
    }
    // Whether `bytes` begin with a whole startup packet: its length, then protocol 3.0.
    static bool isStartup(const QByteArray& bytes) {
        if (bytes.size() < 8)
            return false;
        const auto word = [&](int at) {
            return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
                   quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
        };
        return word(4) == 0x30000 && bytes.size() >= qsizetype(word(0));
    }

    const bool m_readsStartup;
    std::vector<Client> m_clients;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_startups{0};
};

// The number of the WorkError that `call` throws (0 for none), run on a thread of its own; nothing when it has not
// come back within HangMs. Then `hangUp` closes the connections, which ends the wait on them, so that the test fails
// rather than hangs.
std::optional<int> errorInTime(const std::function<void()>& call, const std::function<void()>& hangUp) {
    std::packaged_task<int()> task([&] { return errorOf(call); });
    std::future<int> error = task.get_future();
    std::thread caller(std::move(task));
    const bool inTime = error.wait_for(std::chrono::milliseconds(HangMs)) == std::future_status::ready;
    if (!inTime) {
        hangUp();
        if (error.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            std::fputs("a call under test hung and could not be let go\n", stderr);
            std::abort();
        }
    }
    caller.join();
    return inTime ? std::optional<int>(error.get()) : std::nullopt;
}

std::function<DayChange(const DayState&)> addingReports(std::int32_t amount) {
    return [amount](const DayState&) { return DayChange().add(DayColumn::Reports, amount); };
}

// A server that takes the connection and then says nothing, before or after reading the ledger's startup packet, is
// out of reach like one that is down, once the time limit has passed.
TEST(ServerLedgerDeadline, AServerThatTakesTheConnectionAndNeverAnswersIsOutOfReach) {
    const struct {
        const char* name;
        bool readsStartup;
    } cases[] = {
        {"reads nothing", false},
        {"reads the startup packet", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SilentServer silent(c.readsStartup);
        ASSERT_NE(silent.port(), 0);
        // Without encryption, the startup packet is the first the ledger sends.
        ServerLedger ledger(QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=%2 sslmode=disable "
                                           "gssencmode=disable")
                                .arg(silent.port())
                                .arg(PgServer::User),
                            QStringLiteral("silent"), ThisComputer, TimeLimitMs);
        EXPECT_EQ(errorInTime([&] { ledger.changeDay(Fifth, addingReports(1)); }, [&] { silent.hangUp(); }),
                  ErrorNumber::ServerUnreachable);
        EXPECT_EQ(silent.accepted(), 1);
        EXPECT_EQ(silent.startups(), c.readsStartup ? 1 : 0);
    }
}

// The server falls silent in the middle of a session: before a change reaches it, or once it has carried out the
// change's commit, whose answer is lost. The change gives up within the time limit like one on a server out of
// reach and is not tried again on its own; once the server answers again the next change works, and the day holds
// the cut change exactly as far as it reached the server: not at all, or once.
TEST_F(ServerStoreTest, AServerFallingSilentMidSessionIsOutOfReachAndNothingIsCountedTwice) {
    const struct {
        const char* name;
        bool commitCarriedOut;
    } cases[] = {
        {"silent before the change", false},
        {"silent once the commit is carried out", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CuttingProxy proxy(server->port());
        ASSERT_NE(proxy.port(), 0);
        QString through = server->connection();
        through.replace(QStringLiteral("port=%1").arg(server->port()), QStringLiteral("port=%1").arg(proxy.port()));
        ServerLedger ledger(through, uniqueSchema("silent"), ThisComputer, TimeLimitMs);
        ASSERT_EQ(ledger.changeDay(Fifth, addingReports(1)).counts[DayColumn::Reports], 1);

        if (c.commitCarriedOut)
            proxy.withholdAnswersFromNextCommit();
        else
            proxy.freeze();
        EXPECT_EQ(errorInTime([&] { ledger.changeDay(Fifth, addingReports(10)); }, [&] { proxy.hangUp(); }),
                  ErrorNumber::ServerUnreachable);
        ASSERT_EQ(proxy.answerWithheld(), c.commitCarriedOut);

        proxy.goOn();
        const std::int32_t expected = 1 + (c.commitCarriedOut ? 10 : 0) + 100;
        EXPECT_EQ(ledger.changeDay(Fifth, addingReports(100)).counts[DayColumn::Reports], expected);
        EXPECT_EQ(ledger.readDay(Fifth)->counts[DayColumn::Reports], expected);
    }
}

} // namespace
