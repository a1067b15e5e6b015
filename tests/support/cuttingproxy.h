#pragma once

#include <atomic>
#include <thread>
#include <vector>

// Stands between the programs and a server on the loopback host and passes every byte, until it is told to fail as a
// network can at the worst moment: to cut at the next commit (the server receives and carries out the COMMIT, then
// the connection closes before the answer reaches the program), to withhold every answer from the next commit on
// (the connection stays open and the program waits in vain), or to freeze (nothing passes either way and no new
// connection is taken, as with a server that stopped answering). The program cannot tell whether its change was
// stored.
class CuttingProxy {
public:
    explicit CuttingProxy(int serverPort);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    // The loopback port to connect to instead of the server's; 0 when none could be opened.
    int port() const { return m_port; }
    void cutAtNextCommit() {
        m_withhold = false;
        m_armed = true;
    }
    void withholdAnswersFromNextCommit() {
        m_withhold = true;
        m_armed = true;
    }
    // Whether a connection was cut since the last call.
    bool takeCut() { return m_cut.exchange(false); }
    // Whether the server answered a COMMIT whose answer was withheld.
    bool answerWithheld() const { return m_withheld; }
    // Frozen, what arrives waits until the proxy goes on.
    void freeze();
    void goOn();
    // Closes every connection, which ends any wait of the program on one.
    void hangUp();

private:
    struct Pair {
        int client = -1;
        int server = -1;
        bool commitSent = false;
        bool withhold = false;
    };
    void run();
    void wake();
    static void close(Pair& pair);

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_withhold{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_withheld{false};
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_hangingUp{false};
    std::atomic<bool> m_stop{false};
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};
