#pragma once

#include <QObject>

class QtServiceBase;

// Lives in the application thread and turns each control event posted to it into a call of the
// service's operation there; under systemd it reports the state that follows.
class QtServiceControllerHandler : public QObject
{
    Q_OBJECT

public:
    // Event types: 1000 + the control code; user command codes 0 to 127 are controls 128 to 255.
    enum ControlEvent {
        StopEvent = 1001,
        PauseEvent = 1002,
        ResumeEvent = 1003,
        // The settings changed: 1000 + the service manager's parameter-change code.
        ReloadEvent = 1006,
        FirstCommandEvent = 1128,
        LastCommandEvent = 1255,
        StartEvent = 1256,
    };

    QtServiceControllerHandler(QtServiceBase* service, bool notifyServiceManager);

    // Whether the service takes this control at all.
    bool accepts(int eventType) const;
    void post(int eventType);
    // Tells systemd, once, that the service is on its way down.
    void notifyStopping();

signals:
    void controlHandled(int eventType);

protected:
    void customEvent(QEvent* event) override;

private:
    void notify(const char* state);

    QtServiceBase* m_service;
    bool m_notifyServiceManager;
    bool m_stopping = false;
};
