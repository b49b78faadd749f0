#pragma once

#include "VelaTestHttpClient.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

// Sends bytes one at a time, every few milliseconds, until they are out or the connection closes:
// a slow or hostile sender.
class VelaTestTrickle : public QObject
{
public:
    VelaTestTrickle(VelaTestHttpClient& client, const QByteArray& bytes);

    bool done() const;

private:
    void sendNext();

    VelaTestHttpClient& m_client;
    QByteArray m_bytes;
    int m_sent = 0;
    QTimer m_timer;
};
