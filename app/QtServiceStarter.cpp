/*
 * Lets a signal or queued call run the service's start().
 */
#include "QtServiceStarter.h"

#include "QtServiceBase.h"

QtServiceStarter::QtServiceStarter(QtServiceBase* service)
    : m_service(service)
{
}

void QtServiceStarter::slotStart()
{
    m_service->start();
}
