/*
 * Checks, in order, the file system, the file and its folder for why a path cannot be written, and
 * returns the first cause found.
 */
#include "writeproblem.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>
#include <unistd.h>

QString writeProblem(const QString& path) {
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    struct statvfs fs;
    if (::statvfs(folderName.constData(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY)
            return QStringLiteral("所在的文件系统是只读的");
        // Running out of inodes counts only when the file system reports an inode total at all.
        if (fs.f_bavail == 0 || (fs.f_files > 0 && fs.f_favail == 0))
            return DiskFullCause;
    }
    if (!info.isDir() && info.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return QStringLiteral("文件是只读的");
    // Making a file in the folder needs both write and search rights on it.
    if (::access(folderName.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("所在的文件夹不能写入");
    return {};
}
