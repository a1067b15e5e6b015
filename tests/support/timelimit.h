#pragma once

// Time and memory limits for calls that could hang or grow without end: a test of them must fail, never hang.

#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The address and thread sanitizers reserve more address space than any limit of ours would allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARDUNE_TESTS_RESERVE_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARDUNE_TESTS_RESERVE_ADDRESS_SPACE 1
#endif
#endif

// A time limit for a call that opens or reads FIFOs. While it lives, a thread watches the clock: once `limit` has
// passed, it lets go whoever still waits on one of `fifos` by opening and closing their writing ends again and
// again, so that a blocked opening returns and a reading finds the end, and the test goes on to fail rather than
// hang. A call that does not come back even then ends the test program after half a minute, which is no hang
// either. The call runs on the test's own thread, so it may show widgets.
class FifoDeadline {
public:
    FifoDeadline(QStringList fifos, std::chrono::milliseconds limit)
        : m_fifos(std::move(fifos)), m_watch([this, limit] { watch(limit); }) {}
    ~FifoDeadline() {
        m_over = true;
        m_watch.join();
    }
    FifoDeadline(const FifoDeadline&) = delete;
    FifoDeadline& operator=(const FifoDeadline&) = delete;

    // Whether the limit passed while the object lived: the call under test took that long.
    bool passed() const { return m_passed; }

private:
    void watch(std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        while (!m_over && std::chrono::steady_clock::now() - start < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_over)
            return;
        m_passed = true;
        const auto lastChance = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_over) {
            if (std::chrono::steady_clock::now() > lastChance) {
                std::fputs("a call under test hung and could not be let go\n", stderr);
                std::abort();
            }
            for (const QString& fifo : m_fifos) {
                // Opens only while somebody holds the reading end, which is what wakes that somebody.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const QStringList m_fifos;
    std::atomic<bool> m_over{false};
    std::atomic<bool> m_passed{false};
    std::thread m_watch;
};

// Runs `step` in a child process whose address space may grow by `memoryBytes` at most and which is killed after
// `limit`. Returns what `step` returned (0 to 254), or nothing when the child was killed, crashed or ran out of
// memory. Under a sanitizer that reserves its shadow memory up front only the time is limited. The child makes no
// test assertions: it reports through its result.
inline std::optional<int> resultWithin(std::chrono::milliseconds limit, long long memoryBytes,
                                       const std::function<int()>& step) {
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
#if !defined(VARDUNE_TESTS_RESERVE_ADDRESS_SPACE)
        rlimit memory{};
        if (::getrlimit(RLIMIT_AS, &memory) == 0) {
            long long pages = 0;
            if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%lld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            const auto wanted = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + memoryBytes);
            if (pages > 0 && (memory.rlim_max == RLIM_INFINITY || wanted < memory.rlim_max)) {
                memory.rlim_cur = wanted;
                ::setrlimit(RLIMIT_AS, &memory);
            }
        }
#endif
        int result = 255;
        try {
            result = step() & 0xff;
        } catch (...) {
            result = 255;
        }
        ::_exit(result);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0)
            return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return std::nullopt;
    return WEXITSTATUS(status);
}
