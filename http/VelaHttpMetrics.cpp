/*
 * Counts answers and times them in two metric families of the shared registry. watch() takes an
 * answer that may still be pending and ends in record(), which a caller holding a finished answer
 * can call directly. The status label is read from the answer's own bytes.
 */
#include "VelaHttpMetrics.h"

#include "VelaMetricsRegistry.h"

#include <QFutureWatcher>
#include <QObject>

const QString VelaHttpMetrics::staticRoute = QStringLiteral("static");

VelaHttpMetrics::VelaHttpMetrics()
    : m_requests(VelaMetricsRegistry::instance().counter(
        "vela_http_requests_total", "Requests answered, by route class and HTTP status.", {"route", "status"}))
    , m_duration(VelaMetricsRegistry::instance().histogram(
          "vela_http_request_duration_seconds", "Time from a complete request to its answer, by route class.",
          {0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 30}, {"route"}))
{
}

void VelaHttpMetrics::watch(const QString& routeClass, const QFuture<QByteArray>& answer, const QElapsedTimer& started,
                            QObject* context)
{
    if (answer.isFinished()) {
        record(routeClass, answer.result(), started);
        return;
    }
    // A child of context: if context goes first, the pending answer is not recorded.
    auto* watcher = new QFutureWatcher<QByteArray>(context);
    QObject::connect(watcher, &QFutureWatcher<QByteArray>::finished, context, [this, watcher, routeClass, started] {
        if (!watcher->isCanceled())
            record(routeClass, watcher->result(), started);
        watcher->deleteLater();
    });
    // Set after connecting, so that a future finishing in between is still signalled.
    watcher->setFuture(answer);
}

void VelaHttpMetrics::record(const QString& routeClass, const QByteArray& answer, const QElapsedTimer& started)
{
    m_requests.add(1, {routeClass, QString::number(statusOf(answer))});
    // Nanoseconds to seconds, the unit of the bucket bounds: 5000000 ns is 0.005.
    m_duration.observe(double(started.nsecsElapsed()) / 1e9, {routeClass});
}

QString VelaHttpMetrics::routeClass(const QString& handler)
{
    static const QString suffix = QStringLiteral("Response");
    if (handler.isEmpty())
        return QStringLiteral("unknown");
    // A name without the suffix is its own class.
    return handler.endsWith(suffix) ? handler.left(handler.size() - suffix.size()) : handler;
}

int VelaHttpMetrics::statusOf(const QByteArray& answer)
{
    // "HTTP/1.1 200 OK"
    const int space = answer.indexOf(' ');
    // The three characters after the first space; text that is no number gives 0 as well.
    return space < 0 ? 0 : answer.mid(space + 1, 3).toInt();
}
