#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <utility>
#include <vector>

class QSocketNotifier;

// Turns the signals with which the system or the desktop ends a program (SIGTERM, SIGHUP, SIGINT) into a Qt
// signal on the window's thread. A signal handler may do next to nothing safely, so it only writes the signal's
// number into one end of a socket pair, whose other end a socket notifier watches. One instance at a time; the
// previous handlers come back when it goes.
class EndSignals : public QObject {
    Q_OBJECT

public:
    explicit EndSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the socket pair or a handler could not be set up; the signals then end the program at once.
    bool installed() const { return m_installed; }

signals:
    void received(int signalNumber);

private:
    static void handle(int signalNumber);
    void readPending();

    int m_sockets[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    std::vector<std::pair<int, struct sigaction>> m_previous;
    bool m_installed = false;
};
