/*
 * Relays TCP between test clients and a server on a loopback port, one pair of sockets per client,
 * on a thread of its own that run() drives with poll. With a nonzero delay each received chunk
 * waits in a per-direction queue until due. The test steers the thread by setting flags and
 * writing a byte to a wake pipe, which ends the poll so the flags are read again. Armed, it
 * watches for a client chunk containing "COMMIT" and then either drops the server's reply while
 * keeping the connection or cuts the connection.
 */
#include "cuttingproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Port 0 lets bind pick a free port, which the constructor reads back with getsockname.
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// send may write fewer bytes than asked, so it loops. MSG_NOSIGNAL turns a vanished peer into a
// failed send instead of SIGPIPE. A zero or negative result stops with false.
bool sendAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

} // namespace

CuttingProxy::CuttingProxy(int serverPort, std::chrono::milliseconds delay) : m_serverPort(serverPort), m_delay(delay) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // If any step fails, the constructor returns before starting the thread.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(m_wake) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // The thread starts last, once the listening socket and the pipe it polls exist.
    m_thread = std::thread([this] { run(); });
}

// m_stop is set before the wake so the woken loop exits. The pairs are closed only after the join,
// when the thread no longer uses them.
CuttingProxy::~CuttingProxy() {
    m_stop = true;
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
    for (Pair& pair : m_pairs)
        close(pair);
    for (const int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

void CuttingProxy::wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(m_wake[1], &byte, 1);
}

void CuttingProxy::freeze() {
    m_frozen = true;
    wake();
}

void CuttingProxy::goOn() {
    m_frozen = false;
    wake();
}

void CuttingProxy::hangUp() {
    m_hangingUp = true;
    wake();
}

// The descriptors become -1 so the pair is never closed twice and is removed at the end of the
// round.
void CuttingProxy::close(Pair& pair) {
    for (int* fd : {&pair.client, &pair.server}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Due chunks go out server-bound first, then client-bound. next is lowered to the earliest chunk
// still waiting: with a 50 ms delay, at 20 ms after arrival next lies 30 ms ahead. A failed send
// returns false so the caller closes the pair.
bool CuttingProxy::sendDue(Pair& pair, Clock::time_point now, std::optional<Clock::time_point>& next) {
    for (auto [queue, fd] : {std::pair{&pair.toServer, pair.server}, std::pair{&pair.toClient, pair.client}}) {
        while (!queue->empty() && queue->front().due <= now) {
            if (!sendAll(fd, queue->front().bytes.data(), static_cast<ssize_t>(queue->front().bytes.size())))
                return false;
            queue->pop_front();
        }
        if (!queue->empty() && (!next || queue->front().due < *next))
            next = queue->front().due;
    }
    return true;
}

void CuttingProxy::run() {
    char buffer[65536];
    while (!m_stop) {
        // Frozen, only a word from the test is listened to: what arrives waits in the sockets, and what waits out
        // the delay stays where it is.
        const bool frozen = m_frozen;
        // While frozen, the listening socket is given as -1, which poll ignores, and no pair is
        // polled. next stays empty, so only the wake pipe ends the poll.
        const std::size_t polled = frozen ? 0 : m_pairs.size();
        std::optional<Clock::time_point> next;
        if (!frozen) {
            for (Pair& pair : m_pairs) {
                if (!sendDue(pair, Clock::now(), next))
                    close(pair);
            }
        }
        std::vector<pollfd> fds{{frozen ? -1 : m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (std::size_t i = 0; i < polled; ++i) {
            fds.push_back({m_pairs[i].client, POLLIN, 0});
            fds.push_back({m_pairs[i].server, POLLIN, 0});
        }
        // Rounding up keeps poll from waking just before a chunk is due and spinning. An overdue
        // chunk gives 0.
        const int timeout = next ? static_cast<int>(std::max<std::int64_t>(
                                       0, std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count()))
                                 : -1;
        if (::poll(fds.data(), fds.size(), timeout) < 0)
            continue;
        // A wake restarts the round so changed flags are read. exchange clears the hang-up request
        // while dropping every pair.
        if (fds[1].revents & POLLIN) {
            char bytes[64];
            [[maybe_unused]] const ssize_t drained = ::read(m_wake[0], bytes, sizeof bytes);
            if (m_hangingUp.exchange(false)) {
                for (Pair& pair : m_pairs)
                    close(pair);
                m_pairs.clear();
            }
            continue;
        }
        // Each accepted client gets a fresh connection to the server. If that connect fails, both
        // ends are closed.
        if (fds[0].revents & POLLIN) {
            Pair pair;
            pair.client = ::accept(m_listen, nullptr, nullptr);
            pair.server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in server = loopback(m_serverPort);
            if (pair.client >= 0 && pair.server >= 0 &&
                ::connect(pair.server, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0)
                m_pairs.push_back(pair);
            else
                close(pair);
        }
        // Connections accepted just now are polled from the next round on.
        for (std::size_t i = 0; i < polled; ++i) {
            Pair& pair = m_pairs[i];
            // The offsets follow the push order above: two fixed entries, then client and server
            // per pair.
            const short fromClient = fds[2 + 2 * i].revents;
            const short fromServer = fds[3 + 2 * i].revents;
            bool open = true;
            // Pairs closed by sendDue this round are skipped.
            if (pair.client < 0)
                continue;
            // Without a delay, bytes pass at once; with one, they wait in the pair's queue until they are due.
            const auto pass = [this](std::deque<Chunk>& queue, int fd, const char* bytes, ssize_t size) {
                if (m_delay.count() == 0)
                    return sendAll(fd, bytes, size);
                queue.push_back({Clock::now() + m_delay, std::string(bytes, static_cast<std::size_t>(size))});
                return true;
            };
            if (fromClient & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(pair.client, buffer, sizeof buffer, 0);
                // Only the first such chunk after arming marks a pair, and it takes the withhold
                // choice current at that moment.
                if (got > 0 && m_armed &&
                    std::string_view(buffer, static_cast<std::size_t>(got)).find("COMMIT") != std::string_view::npos) {
                    m_armed = false;
                    pair.commitSent = true;
                    pair.withhold = m_withhold;
                }
                // A client chunk after any server reply counts one round trip: query, reply, next
                // query gives 1.
                if (got > 0 && pair.answered) {
                    pair.answered = false;
                    ++m_roundTrips;
                }
                open = got > 0 && pass(pair.toServer, pair.server, buffer, got);
            }
            if (open && (fromServer & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::recv(pair.server, buffer, sizeof buffer, 0);
                // Once commit is marked, any server bytes are either swallowed with the connection
                // left open, or end the pair.
                pair.answered = pair.answered || got > 0;
                if (got > 0 && pair.commitSent && pair.withhold) {
                    // The server has carried the commit out and answered: the answer never arrives.
                    m_withheld = true;
                } else if (got > 0 && pair.commitSent) {
                    // The server has carried the commit out and answered: the answer is lost with the connection.
                    m_cut = true;
                    open = false;
                } else {
                    open = got > 0 && pass(pair.toClient, pair.client, buffer, got);
                }
            }
            if (!open)
                close(pair);
        }
        // Closed pairs are removed only after the loop, so the indices into fds stay valid during
        // it.
        std::erase_if(m_pairs, [](const Pair& pair) { return pair.client < 0; });
    }
}
