#pragma once

#include <QObject>

class QtServiceBase;

// Calls the service's start() from inside the running event loop.
class QtServiceStarter : public QObject
{
    Q_OBJECT

public:
    explicit QtServiceStarter(QtServiceBase* service);

public slots:
    void slotStart();

private:
    QtServiceBase* m_service;
};
