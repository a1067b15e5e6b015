#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Stands between the programs and a server on the loopback host and passes every byte, until it is told to cut at
// the next commit: it lets the server receive and carry out the COMMIT, then closes that connection before the
// answer reaches the program, as a network failing at the worst moment would. The program cannot tell whether its
// change was stored.
class CuttingProxy {
public:
    explicit CuttingProxy(int serverPort);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    // The loopback port to connect to instead of the server's; 0 when none could be opened.
    int port() const { return m_port; }
    void cutAtNextCommit() { m_armed = true; }
    // Whether a connection was cut since the last call.
    bool takeCut() { return m_cut.exchange(false); }

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool commitSent = false;
    };
    void run();
    static void close(Pair& pair);

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};
