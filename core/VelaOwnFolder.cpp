/*
 * Checks and removes folders by their lstat status, which describes a link at the end of the path
 * rather than its target. When lstat fails, the path counts as neither folder nor file.
 */
#include "VelaOwnFolder.h"

#include <QDir>
#include <QFile>
#include <QtDebug>

#include <cerrno>

#include <sys/stat.h>

namespace {

bool linkStatus(const QString& path, struct stat& info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

bool VelaOwnFolder::isFolder(const QString& path)
{
    struct stat info;
    return linkStatus(path, info) && S_ISDIR(info.st_mode);
}

bool VelaOwnFolder::isFile(const QString& path)
{
    struct stat info;
    return linkStatus(path, info) && S_ISREG(info.st_mode);
}

// QDir::removeRecursively removes links inside as links; only the folder itself must be checked.
bool VelaOwnFolder::remove(const QString& path)
{
    struct stat info;
    // Only ENOENT means there is nothing left to remove; after another error, such as a denied
    // search, the folder may still stand, so the answer is false.
    if (!linkStatus(path, info))
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) {
        qWarning("VelaOwnFolder: '%s' is %s, not a folder of the service; left alone", qUtf8Printable(path),
                 S_ISLNK(info.st_mode) ? "a symbolic link" : "no folder");
        return false;
    }
    return QDir(path).removeRecursively();
}
