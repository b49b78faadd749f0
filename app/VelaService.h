#pragma once

#include "QtService.h"

#include <QGuiApplication>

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
    VelaWebserver* m_webserver = nullptr;
    VelaRovaServer* m_rovaServer = nullptr;
};
