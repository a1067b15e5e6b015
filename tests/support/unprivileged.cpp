/*
 * Runs a step in a forked child that drops to the user nobody when it starts as root, and opens a
 * test folder to everyone so that child can work in it.
 */
#include "unprivileged.h"

#include <QDirIterator>
#include <QFile>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

int runUnprivileged(const std::function<int()>& step)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            // When nobody cannot be found or taken on, the child exits with 255, which the parent
            // reads as could not run, rather than running the step as root.
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(255);
        }
        // Only the low 8 bits survive as an exit status: a step that returns 256 reads as 0.
        _exit(step() & 0xff);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

void shareWithUnprivileged(const QString& dir)
{
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QFile::setPermissions(dir, all);
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), all);
}
