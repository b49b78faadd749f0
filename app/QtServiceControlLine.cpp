/*
 * Sorts one trimmed line into a query or a control event, never both; a line that is neither
 * leaves the query empty and the event type 0.
 */
#include "QtServiceControlLine.h"

#include "QtServiceControllerHandler.h"

namespace {

// Only the form is checked, not the id: 'status' and 'cancel 12' pass, 'status 1' and 'cancel' do
// not.
bool isQuery(const QByteArray& request)
{
    const QByteArray verb = request.split(' ').value(0);
    const bool bare = request == verb;
    return ((verb == "status" || verb == "queue") && bare)
        || ((verb == "cancel" || verb == "hold" || verb == "release") && !bare);
}

int controlEvent(const QByteArray& request)
{
    if (request == "pause")
        return QtServiceControllerHandler::PauseEvent;
    if (request == "resume")
        return QtServiceControllerHandler::ResumeEvent;
    // The prefix is eight characters long, so 'command 5' gives FirstCommandEvent + 5.
    if (request.startsWith("command ")) {
        bool isNumber = false;
        const int code = request.mid(8).toInt(&isNumber);
        if (isNumber && code >= 0 && code <= 127)
            return QtServiceControllerHandler::FirstCommandEvent + code;
    }
    return 0;
}

} // namespace

QtServiceControlLine::QtServiceControlLine(const QByteArray& line)
{
    const QByteArray request = line.trimmed();
    if (isQuery(request))
        m_query = request;
    else
        m_eventType = controlEvent(request);
}

QByteArray QtServiceControlLine::query() const
{
    return m_query;
}

int QtServiceControlLine::eventType() const
{
    return m_eventType;
}
