#pragma once

#include "QtService.h"

#include <QGuiApplication>

#include <memory>

class VelaRestartPending;
class VelaRovaServer;
class VelaServiceJournal;
class VelaServiceQueue;
class VelaWebserver;

// The sticker service: serves the REST API and runs the order queue with its devices.
class VelaService : public QtService<QGuiApplication>
{
public:
    VelaService(int argc, char** argv);
    ~VelaService() override;

    void start() override;
    bool handleQuery(const QString& request, QByteArray& answer) override;
    void pause() override;
    void resume() override;
    void reload() override;

private:
    VelaWebserver* m_webserver = nullptr;
    VelaRovaServer* m_rovaServer = nullptr;
    VelaServiceJournal* m_journal = nullptr;
    VelaRestartPending* m_restartPending = nullptr;
    std::unique_ptr<VelaServiceQueue> m_queue;
};
