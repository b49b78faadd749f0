#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's Prometheus on a free loopback port, scraping one service every second and evaluating
// the shipped alert rules every second, with their "for" durations shortened to rulePendingSeconds
// so that a test waits seconds, not minutes. Ended with the object.
class VelaPrometheusServer
{
public:
    static constexpr int rulePendingSeconds = 2;

    VelaPrometheusServer() = default;
    ~VelaPrometheusServer();
    VelaPrometheusServer(const VelaPrometheusServer&) = delete;
    VelaPrometheusServer& operator=(const VelaPrometheusServer&) = delete;

    // Starts it scraping servicePort and waits until it is ready (checks with QVERIFY).
    void start(quint16 servicePort);
    void stop();

    // The scrape target's instance label.
    QString instance() const;
    // The result of an instant query: the "data.result" array; sets error to what went wrong
    // (an error answer, no answer).
    QJsonArray query(const QString& expression, QString* error = nullptr) const;
    // The first sample's value of a query, NaN when it has none.
    double value(const QString& expression) const;
    // The state of an alert of this name ("pending", "firing"), empty when there is none.
    QString alertState(const QString& name) const;
    // Prometheus's own output, for the log of a failed test.
    QString output();

private:
    QByteArray get(const QByteArray& path, int* status = nullptr) const;

    QTemporaryDir m_directory;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_servicePort = 0;
    QByteArray m_output;
};
