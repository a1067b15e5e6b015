#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Stands between the programs and a server on the loopback host and passes every byte, until it is told to fail as a
// network can at the worst moment: to cut at the next commit (the server receives and carries out the COMMIT, then
// the connection closes before the answer reaches the program), to withhold every answer from the next commit on
// (the connection stays open and the program waits in vain), or to freeze (nothing passes either way and no new
// connection is taken, as with a server that stopped answering). The program cannot tell whether its change was
// stored.
//
// It can also stand for a slow link: every byte then waits `delay` in each direction, so that a round trip takes
// twice as long as the delay on top of the server's own time. It counts the round trips the programs make: each
// time a program sends again after the server has answered.
class CuttingProxy {
public:
    explicit CuttingProxy(int serverPort, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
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
    // Round trips begun so far, over all connections: sends of a program that follow an answer of the server on
    // its connection, the first send of each connection (its start-up) included.
    int roundTrips() const { return m_roundTrips; }

private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    struct Pair {
        int client = -1;
        int server = -1;
        bool commitSent = false;
        bool withhold = false;
        bool answered = true;
        // What waits out the delay on its way to the server and to the client.
        std::deque<Chunk> toServer;
        std::deque<Chunk> toClient;
    };
    void run();
    void wake();
    static void close(Pair& pair);

    // Sends what is due of a pair's chunks; false when a socket failed. The time the next one is due, if any.
    static bool sendDue(Pair& pair, Clock::time_point now, std::optional<Clock::time_point>& next);

    int m_serverPort;
    std::chrono::milliseconds m_delay;
    std::atomic<int> m_roundTrips{0};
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
