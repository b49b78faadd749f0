#pragma once

#include <QString>

// The service's own folders inside its session and queue directories are looked at where they
// stand, never through a symbolic link: a link planted there could point anywhere, and what it
// points to is nobody's to read, copy or delete.
class VelaOwnFolder
{
public:
    // A directory itself, not a link to one (lstat).
    static bool isFolder(const QString& path);
    // A regular file itself, not a link to one.
    static bool isFile(const QString& path);
    // Removes the folder with everything in it; links inside go as links, their targets stay. A
    // link (or anything but a folder) at path is logged and left alone: false. Nothing there: true.
    static bool remove(const QString& path);
};
