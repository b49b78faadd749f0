/*
 * Runs the service's executable in a given home and, in the child before it executes, changes to
 * the home's user. run() gives the default exit code -1000 after a crash or a minute's wait.
 */
#include "VelaServiceProgram.h"

#include "VelaServiceHome.h"

#include <QFileInfo>

#include <grp.h>
#include <unistd.h>

VelaServiceProgram::VelaServiceProgram(const VelaServiceHome& home)
    : m_uid(home.uid())
{
    setProcessEnvironment(home.environment());
    setWorkingDirectory(home.path());
}

QString VelaServiceProgram::path()
{
    return QFileInfo(QStringLiteral(VELA_BIN_DIR "/vela-service")).canonicalFilePath();
}

void VelaServiceProgram::start(const QStringList& arguments)
{
    QProcess::start(path(), arguments);
}

VelaServiceProgram::Result VelaServiceProgram::run(const QStringList& arguments)
{
    start(arguments);
    if (!waitForFinished(60000) || exitStatus() != QProcess::NormalExit)
        return Result();
    return {exitCode(), readAllStandardOutput(), readAllStandardError()};
}

void VelaServiceProgram::setupChildProcess()
{
    if (m_uid == ::geteuid())
        return;
    // The user changes last, since without root the groups could not be changed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(m_uid) != 0 || ::setuid(m_uid) != 0)
        ::_exit(127);
}
