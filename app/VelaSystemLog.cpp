/*
 * Writes a record to the systemd journal with structured fields, and falls back to a plain syslog
 * datagram when the journal is not used or refuses it. The identifier is the one piece of shared
 * state; a mutex guards it, so it can be set in one thread while another writes.
 */
#include "VelaSystemLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QVector>

#include <systemd/sd-journal.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

const char journalDefault[] = "/run/systemd/journal/socket";
const char syslogDefault[] = "/dev/log";
// The daemon facility, as the service's openlog named it.
constexpr int daemonFacility = 3;

QMutex identifierLock;
QByteArray identifier = QByteArrayLiteral("vela-service");

QByteArray socketPath(const char* variable, const char* fallback)
{
    const QByteArray named = qgetenv(variable);
    return named.isEmpty() ? QByteArray(fallback) : named;
}

// Hands out a copy taken under the lock, so the caller can use it after the lock is released.
QByteArray currentIdentifier()
{
    QMutexLocker locker(&identifierLock);
    return identifier;
}

} // namespace

void VelaSystemLog::setIdentifier(const QString& name)
{
    QMutexLocker locker(&identifierLock);
    identifier = name.toLocal8Bit();
}

bool VelaSystemLog::write(const Entry& entry)
{
    return toJournal(entry) || toSyslog(entry);
}

bool VelaSystemLog::toJournal(const Entry& entry)
{
    const QByteArray path = socketPath("VELA_JOURNAL_SOCKET", journalDefault);
    // sd_journal_sendv() reports success even when the journal's socket is absent, so the file is
    // checked first; otherwise the record would be lost without the fallback. The paths are
    // compared as text: naming the default in the variable still uses the journal.
    if (path != journalDefault || !QFile::exists(QFile::decodeName(path)))
        return false;
    QList<QByteArray> fields{"MESSAGE=" + entry.message.toUtf8(), "PRIORITY=" + QByteArray::number(entry.priority),
                             "SYSLOG_FACILITY=" + QByteArray::number(daemonFacility),
                             "SYSLOG_IDENTIFIER=" + currentIdentifier()};
    if (!entry.order.isEmpty())
        fields << "VELA_ORDER=" + entry.order.toUtf8();
    if (entry.copy > 0)
        fields << "VELA_COPY=" + QByteArray::number(entry.copy);
    if (!entry.fault.isEmpty())
        fields << "VELA_FAULT=" + entry.fault.toUtf8();
    // The entries point into the byte arrays of the list, which must stay alive and unchanged
    // until the send returns.
    QVector<iovec> vector;
    for (QByteArray& field : fields)
        vector.append(iovec{field.data(), std::size_t(field.size())});
    return sd_journal_sendv(vector.data(), int(vector.size())) >= 0;
}

// The line glibc's syslog() writes, sent to the socket itself so that its path can be chosen.
bool VelaSystemLog::toSyslog(const Entry& entry)
{
    const QByteArray path = socketPath("VELA_SYSLOG_SOCKET", syslogDefault);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, which leaves room for the terminating zero that the zeroed
    // address supplies.
    if (std::size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const QDateTime now = QDateTime::currentDateTime();
    // The C locale keeps the month name English, and the day is padded with a space, not a zero:
    // "Jan  5 09:03:07".
    const QByteArray stamp = QLocale::c().toString(now, QStringLiteral("MMM ")).toLatin1()
        + QByteArray::number(now.date().day()).rightJustified(2, ' ')
        + now.toString(QStringLiteral(" hh:mm:ss")).toLatin1();
    // The number in angle brackets is the facility times 8 plus the priority: 27 for an Error, 30
    // for Info.
    const QByteArray line = '<' + QByteArray::number(daemonFacility * 8 + entry.priority) + '>' + stamp + ' '
        + currentIdentifier() + '[' + QByteArray::number(::getpid()) + "]: " + entry.message.toUtf8();
    // Opened for each record and closed again, so no connection has to be renewed when the log
    // daemon restarts.
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const ssize_t sent = ::sendto(socket, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(socket);
    return sent == line.size();
}
