#pragma once

#include <QString>

#include <functional>

// Runs `step` in a child process that cannot write what file permissions forbid: as the user "nobody" when
// the tests run as root (root ignores permissions), as the current user otherwise. Returns what `step`
// returned, or -1 when the child could not run it. The child makes no test assertions: it reports through
// its result.
int runUnprivileged(const std::function<int()>& step);

// Opens `dir` and everything below it for reading and writing by anyone, so that the unprivileged child can
// work in a temporary folder the test made.
void shareWithUnprivileged(const QString& dir);
