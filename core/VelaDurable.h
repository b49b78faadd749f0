#pragma once

#include <QString>

// Makes what was written survive a power cut: a file's data, or a directory's entries (a file
// created, renamed or removed in it). Each returns false, with a warning, when the disk does not
// confirm it.
class VelaDurable
{
public:
    static bool syncFile(const QString& path);
    static bool syncDirectory(const QString& path);
};
