#pragma once

#include "QtService.h"

#include <QGuiApplication>

class CutterQueue;
class QThread;
class VelaRovaServer;
class VelaWebserver;

// The sticker service: serves the REST API and runs the order queue with its devices.
class VelaService : public QtService<QGuiApplication>
{
public:
    VelaService(int argc, char** argv);

    void start() override;
    void pause() override;
    void resume() override;

private:
    void startQueue();
    void stopQueue();

    VelaWebserver* m_webserver = nullptr;
    VelaRovaServer* m_rovaServer = nullptr;
    CutterQueue* m_queue = nullptr;
    QThread* m_queueThread = nullptr;
};
