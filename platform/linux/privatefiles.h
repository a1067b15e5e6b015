#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Files that the programs write into a user's folders (the data folder, the autostart folders), written so that
// nobody else can make a write land elsewhere: never through a symbolic link, never over a file that a racing
// writer made, and only into folders that other users cannot change.
namespace PrivateFiles {

enum class FolderState {
    Fit,
    Missing,      // nothing there, or not a folder
    OpenToOthers, // other users can add, remove or rename its entries
    ReadOnly,     // this process cannot add entries to it
};

// Whether the folder can take the user's files. A folder is open to others when anyone may write to it, or when
// its group may and it belongs to someone else (a folder of the user's own group alone is theirs).
FolderState checkFolder(const QString& folder);

// Takes read and search permission on the folder away from its group and everyone else when it belongs to this
// user, so that only the owner sees which files it holds; a folder of someone else stays as it is. Write permission is
// left alone: whether others may write is checkFolder()'s to judge, and a folder that fails it is refused, not mended.
void hideFolder(const QString& folder);

// Makes the folder with every missing parent, each made with `mode`; true when a folder is there afterwards.
bool makeFolder(const QString& folder, mode_t mode);

// Puts `bytes` into `folder/name`, whole or not at all: written to a new file of its own in the folder, then
// renamed over the name, so a link found under the name is replaced, never followed. The folder must be fit.
bool replaceFile(const QString& folder, const QString& name, const QByteArray& bytes, mode_t mode);

enum class Placed {
    Made,         // the copy is there now
    AlreadyThere, // something had the name already and stays as it is
    NoSource,     // the file to copy cannot be read
    Failed,       // the copy could not be written
};

// Puts a copy of `source` at `folder/name` unless something already has that name; two processes doing this at
// once leave one copy. The copy is written under a name of its own and then linked to `name`, which never
// replaces an entry (a link included).
Placed placeCopy(const QString& source, const QString& folder, const QString& name);

// Deletes `path` itself (a link, not what it points to); true when nothing is there afterwards.
bool removeFile(const QString& path);

} // namespace PrivateFiles
