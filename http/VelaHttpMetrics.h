#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QString>

class QObject;
class VelaMetricFamily;

// The requests the web server answers, by route class (the API handler's resource, "metrics",
// "unknown" for an API path it does not route, "static" for the page's files outside the API) and
// HTTP status, and how long each took to answer.
class VelaHttpMetrics
{
public:
    static const QString staticRoute;

    VelaHttpMetrics();

    // Records the answer when the future finishes; context (in the thread the future finishes in)
    // owns the watch meanwhile.
    void watch(const QString& routeClass, const QFuture<QByteArray>& answer, const QElapsedTimer& started,
               QObject* context);
    void record(const QString& routeClass, const QByteArray& answer, const QElapsedTimer& started);

    // The route class of a handler slot's name ("statusResponse" is "status").
    static QString routeClass(const QString& handler);
    // The status code of a complete answer's status line; 0 when it has none.
    static int statusOf(const QByteArray& answer);

private:
    VelaMetricFamily& m_requests;
    VelaMetricFamily& m_duration;
};
