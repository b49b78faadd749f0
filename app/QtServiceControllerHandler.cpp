/*
 * Carries out control events one after another in the thread this object lives in. post() queues
 * an event, customEvent() calls the matching service operation, reports the new state to systemd
 * if asked to, and then emits controlHandled() so that a waiting requester can be answered.
 * Callers ask accepts() beforehand, since customEvent() does not check the service's flags itself.
 */
#include "QtServiceControllerHandler.h"

#include "QtServiceBase.h"
#include "VelaServiceLog.h"

#include <QCoreApplication>
#include <QEvent>

#include <systemd/sd-daemon.h>

QtServiceControllerHandler::QtServiceControllerHandler(QtServiceBase* service, bool notifyServiceManager)
    : m_service(service)
    , m_notifyServiceManager(notifyServiceManager)
{
}

bool QtServiceControllerHandler::accepts(int eventType) const
{
    if (eventType == PauseEvent || eventType == ResumeEvent)
        return m_service->controlFlags() & QtServiceBase::CanBeSuspended;
    return eventType == StopEvent || eventType == StartEvent || eventType == ReloadEvent
        || (eventType >= FirstCommandEvent && eventType <= LastCommandEvent);
}

void QtServiceControllerHandler::post(int eventType)
{
    // postEvent() may be called from any thread and takes ownership of the event.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(eventType)));
}

void QtServiceControllerHandler::customEvent(QEvent* event)
{
    const int type = event->type();
    switch (type) {
    case StopEvent:
        qCDebug(velaService, "QtServiceControllerHandler: stop");
        // Sent before stop(), which may take a while, so that systemd knows the shutdown is
        // intended.
        notifyStopping();
        m_service->stop();
        QCoreApplication::quit();
        break;
    case PauseEvent:
        qCDebug(velaService, "QtServiceControllerHandler: pause");
        m_service->pause();
        notify("STATUS=Paused");
        break;
    case ResumeEvent:
        qCDebug(velaService, "QtServiceControllerHandler: resume");
        m_service->resume();
        notify("STATUS=Running");
        break;
    case ReloadEvent:
        qCDebug(velaService, "QtServiceControllerHandler: reload");
        // systemd treats the service as reloading until the READY=1 that follows.
        notify("RELOADING=1");
        m_service->reload();
        notify("READY=1");
        break;
    case StartEvent:
        m_service->start();
        // The unit is of Type=notify, so systemd counts it as started only on this message; it
        // must follow start().
        notify("READY=1\nSTATUS=Running");
        break;
    default:
        // Unknown types return here and emit no controlHandled().
        if (type < FirstCommandEvent || type > LastCommandEvent)
            return;
        qCDebug(velaService, "QtServiceControllerHandler: command %d", type - FirstCommandEvent);
        // Event 1133, for example, is command 1133 - 1128 = 5.
        m_service->handleCommand(type - FirstCommandEvent);
        break;
    }
    emit controlHandled(type);
}

void QtServiceControllerHandler::notifyStopping()
{
    if (m_stopping)
        return;
    m_stopping = true;
    notify("STOPPING=1");
}

void QtServiceControllerHandler::notify(const char* state)
{
    // The 0 keeps NOTIFY_SOCKET in the environment, which later messages need.
    if (m_notifyServiceManager)
        sd_notify(0, state);
}
