#pragma once

#include <QByteArray>

// One line a controller sends over the control socket, read without the service: a question or
// order for the service itself ("status", "queue", "cancel ID", "hold ID", "release ID"), or a
// control ("pause", "resume", "command N" with N from 0 to 127).
class QtServiceControlLine
{
public:
    explicit QtServiceControlLine(const QByteArray& line);

    // The line without surrounding blanks when it is a question or order, else empty.
    QByteArray query() const;
    // The control's event type (QtServiceControllerHandler::ControlEvent), 0 for none.
    int eventType() const;

private:
    QByteArray m_query;
    int m_eventType = 0;
};
