#include "endsignals.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler's only way out: the writing end of the socket pair of the one EndSignals.
volatile std::sig_atomic_t writeSocket = -1;

} // namespace

EndSignals::EndSignals(std::initializer_list<int> signalNumbers, QObject* parent) : QObject(parent) {
    if (writeSocket != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_sockets) != 0)
        return;
    // A handler never waits: with the buffer full, further numbers are dropped, and one is enough.
    if (::fcntl(m_sockets[0], F_SETFL, O_NONBLOCK) != 0 || ::fcntl(m_sockets[1], F_SETFL, O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(m_sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EndSignals::readPending);
    writeSocket = m_sockets[0];

    m_installed = true;
    for (const int number : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = &EndSignals::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous = {};
        if (::sigaction(number, &action, &previous) != 0) {
            m_installed = false;
            continue;
        }
        m_previous.emplace_back(number, previous);
    }
}

EndSignals::~EndSignals() {
    for (const auto& [number, previous] : m_previous)
        ::sigaction(number, &previous, nullptr);
    if (m_sockets[0] >= 0 && writeSocket == m_sockets[0])
        writeSocket = -1;
    delete m_notifier;
    for (const int socket : m_sockets) {
        if (socket >= 0)
            ::close(socket);
    }
}

void EndSignals::handle(int signalNumber) {
    const int savedErrno = errno;
    const char number = static_cast<char>(signalNumber);
    if (writeSocket >= 0) {
        [[maybe_unused]] const auto written = ::write(writeSocket, &number, 1);
    }
    errno = savedErrno;
}

void EndSignals::readPending() {
    char numbers[64];
    ssize_t count;
    while ((count = ::read(m_sockets[1], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(static_cast<unsigned char>(numbers[i]));
    }
}
