/*
 * Opens a path read-only just to call fsync on it; the two public calls differ only in the open
 * flags and the word in the warning.
 */
#include "VelaDurable.h"

#include <QFile>
#include <QtDebug>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool syncPath(const QString& path, int flags, const char* what)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    // Saved before close(), which may overwrite errno and so change the reason the warning gives.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced)
        qWarning("VelaDurable: the %s '%s' cannot be synced to disk: %s", what, qUtf8Printable(path),
                 std::strerror(error));
    return synced;
}

} // namespace

bool VelaDurable::syncFile(const QString& path)
{
    return syncPath(path, 0, "file");
}

bool VelaDurable::syncDirectory(const QString& path)
{
    return syncPath(path, O_DIRECTORY, "directory");
}
