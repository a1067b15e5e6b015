#pragma once

#include <QByteArray>

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// Writes all of `bytes` to the open file `fd`, going on after interrupted and short writes. False on a failure.
inline bool writeAll(int fd, const QByteArray& bytes)
{
    const char* pos = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, pos, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        pos += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}
