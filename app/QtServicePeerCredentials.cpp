/*
 * Asks the kernel for the peer's identity. If that fails, valid stays false and uid stays 0,
 * root's number, so test valid first.
 */
#include "QtServicePeerCredentials.h"

#include <QLocalSocket>

#include <sys/socket.h>

QtServicePeerCredentials QtServicePeerCredentials::of(const QLocalSocket& socket)
{
    QtServicePeerCredentials credentials;
    struct ucred peer = {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) {
        credentials.valid = true;
        credentials.pid = peer.pid;
        credentials.uid = peer.uid;
    }
    return credentials;
}
