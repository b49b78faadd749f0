#pragma once

#include <QtGlobal>

class QLocalSocket;

// Who is at the other end of a connected local socket, as the kernel recorded it: for the
// service, the connecting process; for a controller, the process that listens.
struct QtServicePeerCredentials
{
    bool valid = false;
    qint64 pid = 0;
    uint uid = 0;

    static QtServicePeerCredentials of(const QLocalSocket& socket);
};
