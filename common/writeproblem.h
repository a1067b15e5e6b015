#pragma once

#include <QString>

// Why a file, or a file to be made in a folder, cannot be written, as the programs tell the user: the file system
// mounted read-only, no space left on it, the file read-only, or its folder closed to writing. Looked up on the
// file system when the write has failed; empty when none of these holds (the cause is then another one).
QString writeProblem(const QString& path);
// What writeProblem says of a full disk.
inline const QString DiskFullCause = QStringLiteral("所在的磁盘已满");
