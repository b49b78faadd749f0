/*
 * Takes request lines from controllers over a local socket and answers them strictly in the order
 * they arrived. Requests from all connections share the queue m_requests; queries are answered at
 * once when their turn comes, while a control is posted to the handler and stays at the head, with
 * m_busy set, until controlHandled reports it done. listen() must succeed before any of this
 * begins.
 */
#include "QtServiceControlServer.h"

#include "QtServiceBase.h"
#include "QtServiceControlLine.h"
#include "QtServiceControllerHandler.h"
#include "QtServicePeerCredentials.h"
#include "VelaServiceLog.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 maximumRequestLength = 64;

} // namespace

QtServiceControlServer::QtServiceControlServer(QtServiceControllerHandler* handler)
    : m_handler(handler)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &QtServiceControlServer::acceptConnections);
    connect(m_handler, &QtServiceControllerHandler::controlHandled, this, &QtServiceControlServer::acknowledge);
}

QtServiceControlServer::~QtServiceControlServer()
{
    // The socket is closed before the lock is given up, so a new instance cannot take over the
    // directory while this one still listens.
    m_server->close();
    if (m_lock >= 0)
        ::close(m_lock);
}

// The order matters: removing the socket file before holding the lock could cut off an instance
// that is still running.
bool QtServiceControlServer::listen(const QString& directory, const QString& path)
{
    if (!makePrivateDirectory(directory) || !lockDirectory(directory))
        return false;
    // Whatever is left at the path belongs to an instance that has ended: the lock is free.
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        qCWarning(velaService, "QtServiceControlServer: Could not listen on '%s': %s", qUtf8Printable(path),
                  qUtf8Printable(m_server->errorString()));
        return false;
    }
    return true;
}

bool QtServiceControlServer::makePrivateDirectory(const QString& directory)
{
    const QByteArray name = directory.toLocal8Bit();
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        qCWarning(velaService,
                  "QtServiceControlServer: Could not create '%s' for the control socket: %s "
                  "(is XDG_RUNTIME_DIR set?)",
                  name.constData(), std::strerror(error));
        return false;
    }
    struct stat status = {};
    // An existing directory is accepted only after this check. lstat() does not follow a symbolic
    // link, so a link at this path fails as not being a directory.
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        qCWarning(velaService, "QtServiceControlServer: '%s' is not a directory of this user", name.constData());
        return false;
    }
    // Tests the rights of group and others: 0755 leaves 055 and is changed to 0700, while 0700
    // leaves 0.
    if ((status.st_mode & 077) && ::chmod(name.constData(), 0700) != 0) {
        const int error = errno;
        qCWarning(velaService, "QtServiceControlServer: Could not make '%s' private: %s", name.constData(),
                  std::strerror(error));
        return false;
    }
    return true;
}

// The kernel drops the lock when the process ends, however it ends. A record lock, so that a
// controller can ask whether it is held without taking it.
bool QtServiceControlServer::lockDirectory(const QString& directory)
{
    const QByteArray name = (directory + "/lock").toLocal8Bit();
    m_lock = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock < 0) {
        const int error = errno;
        qCWarning(velaService, "QtServiceControlServer: Could not open '%s': %s", name.constData(),
                  std::strerror(error));
        return false;
    }
    // Start and length stay 0, which covers the whole file. F_SETLK does not wait but fails at
    // once. Closing any other descriptor of this file in this process would drop the lock as well.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(m_lock, F_SETLK, &lock) != 0) {
        qCWarning(velaService, "QtServiceControlServer: Another instance of the service is running ('%s' is locked)",
                  name.constData());
        return false;
    }
    return true;
}

void QtServiceControlServer::acceptConnections()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        const QtServicePeerCredentials peer = QtServicePeerCredentials::of(*client);
        // Only the user the service runs as is served; even root is refused by a service of
        // another user.
        if (!peer.valid || peer.uid != ::geteuid()) {
            qCWarning(velaService, "QtServiceControlServer: Refused a request from user %u", peer.uid);
            client->write("refused\n");
            client->disconnectFromServer();
            continue;
        }
        connect(client, &QLocalSocket::readyRead, this, [this, client] { readRequests(client); });
    }
}

void QtServiceControlServer::readRequests(QLocalSocket* client)
{
    while (client->canReadLine()) {
        const QtServiceControlLine line(client->readLine());
        // A control the handler does not accept becomes 0, the same as an unknown line, and is
        // later answered with 'refused'.
        const int eventType = m_handler->accepts(line.eventType()) ? line.eventType() : 0;
        m_requests.enqueue(Request{client, line.query().isEmpty() ? eventType : 0, line.query()});
    }
    // What remains has no line end yet. Up to 64 bytes may wait for the rest of their line; with
    // 65 the connection is dropped.
    if (client->bytesAvailable() > maximumRequestLength) {
        qCWarning(velaService, "QtServiceControlServer: Dropped a connection that sent no request");
        client->abort();
    }
    handleNext();
}

void QtServiceControlServer::answerQuery(const Request& request)
{
    QByteArray answer;
    QtServiceBase* service = QtServiceBase::instance();
    const bool carriedOut = service && service->handleQuery(QString::fromUtf8(request.query), answer);
    // The outcome must stand on a line of its own: '3 waiting' is sent as '3 waiting', then 'ok'.
    if (!answer.isEmpty() && !answer.endsWith('\n'))
        answer += '\n';
    if (request.client)
        request.client->write(answer + (carriedOut ? "ok\n" : "failed\n"));
}

void QtServiceControlServer::handleNext()
{
    while (!m_busy && !m_requests.isEmpty()) {
        const Request& next = m_requests.head();
        if (!next.query.isEmpty()) {
            answerQuery(m_requests.dequeue());
            continue;
        }
        // A request is carried out even when its controller has gone meanwhile.
        if (next.eventType != 0) {
            // Set before posting, so that acknowledge() recognises the event however soon it is
            // reported.
            m_busy = true;
            m_handler->post(next.eventType);
            return;
        }
        if (next.client)
            next.client->write("refused\n");
        m_requests.dequeue();
    }
}

// Events that did not come from the queue, such as a stop caused by a signal, are ignored. While
// m_busy is set the queue is not empty, so testing it first makes head() valid.
void QtServiceControlServer::acknowledge(int eventType)
{
    if (!m_busy || m_requests.head().eventType != eventType)
        return;
    const Request handled = m_requests.dequeue();
    m_busy = false;
    if (handled.client)
        handled.client->write("ok\n");
    handleNext();
}
