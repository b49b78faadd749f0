#pragma once

#include "QHttpRequestHeader.h"
#include "VelaApiDispatcher.h"
#include "VelaClock.h"
#include "VelaHttpMetrics.h"
#include "VelaLogin.h"
#include "VelaLoginThrottle.h"
#include "VelaMetricsHandler.h"
#include "VelaOperatorGuard.h"
#include "VelaOrderHandler.h"
#include "VelaPhotoHandler.h"
#include "VelaQueueHandler.h"
#include "VelaSessionHandler.h"
#include "VelaSessionList.h"
#include "VelaStatusHandler.h"
#include "VelaStatusMetrics.h"
#include "VelaWorkerPool.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QIODevice;
class VelaJobControl;

// The dispatcher of the Rova REST API. The API description ":/html/rovaapi.json" gives the URL
// prefix with its accepted protocol versions and the paths, each of which reaches the handler slot
// named after it. Every handler takes the request (header, body device, peer) and the decoded
// query and answers with the complete response bytes, at once or, where the work is heavy, from
// the worker pool; the slots hand the request to the handler of its resource.
class VelaRovaServer : public VelaApiDispatcher
{
    Q_OBJECT

public:
    explicit VelaRovaServer(QObject* parent = nullptr);
    ~VelaRovaServer() override;

    bool loadDescription(const QString& resourceName);

    QString apiVersion();
    static QString serviceVersion();
    QString basePathPattern();
    QMap<QString, QString> routeTable();

    bool isRovaPath(const QString& path) override;
    // Refuses what can be refused from the head alone (an upload without a session, a throttled
    // login, an operator request from a foreign page) and sends uploads into the session folder.
    VelaApiAdmission admit(const QHttpRequestHeader& header, const QHostAddress& peer) override;
    // HEAD is answered as GET; the web server drops the body.
    QFuture<QByteArray> dispatch(const VelaApiRequest& request) override;
    QByteArray refusal(const QHttpRequestHeader& header, int httpStatus, int retryAfterSeconds) override;

    // With the service reachable from the network, operator requests need an operator session,
    // and "/metrics" a credential or a listed address.
    void setOperatorLoginRequired(bool required);
    // The queue's orders beside the finished ones in "/queue"; not owned, may be none.
    void setJobControl(VelaJobControl* control);
    // What GET "/status?elements=all" and GET "/queue" answer, for the service's command line.
    QVariantMap currentStatus() const;
    QByteArray queueListing();
    // The time sessions and the login throttle go by.
    VelaClock& clock();

    // The live sessions, as VelaSessionList keeps them.
    VelaRovaSession* createSession(const QVariantMap& request, const QStringList& files, bool checkLogin);
    VelaRovaSession* findSession(const QString& id);
    bool enqueueSession(VelaRovaSession* session);

signals:
    void executeCommand(QString cmd);
    void enableService(bool enable);
    void restartRequested();
    void sessionEnqueued(QString sessionId);
    // The faults the merged status shows changed (the status keys of VelaFaults::statusKeys).
    void faultsChanged(const QVariantMap& faults);

public slots:
    QFuture<QByteArray> statusResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> templatesResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> queueResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> configResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> methodsResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> firmwareResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> photosResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> accountSessionResponse(const VelaApiRequest& request, const QVariantMap& query);
    QFuture<QByteArray> ordersResponse(const VelaApiRequest& request, const QVariantMap& query);
    // "/metrics", outside the base path.
    QFuture<QByteArray> metricsResponse(const VelaApiRequest& request, const QVariantMap& query);
    // The pictures of finished orders below "/queue/", outside the API's base path.
    QFuture<QByteArray> orderPictureResponse(const VelaApiRequest& request, const QVariantMap& query);

    void statusChanged(const QVariantMap& status);

private:
    // What a request path routes to, taken apart once for every request that names it.
    struct Route
    {
        QString handler;
        QVariantMap query;
    };

    void buildCaches();
    VelaApiAdmission admitted(const QHttpRequestHeader& header, const QHostAddress& peer);
    QFuture<QByteArray> answerFor(const VelaApiRequest& request);
    QString routedHandler(const QString& path);
    Route route(const QString& rawPath);

    QJsonDocument m_apiDescription;
    // Declared before the handlers, which keep a reference to them; sessions are children of the
    // server. The pool is stopped first of all, so no answer is made while the rest is torn down.
    VelaWorkerPool m_pool;
    VelaClock m_clock;
    VelaSessionList m_sessions{this, m_clock};
    VelaLoginThrottle m_throttle{m_clock};
    VelaLogin m_login{m_sessions, m_pool, m_throttle};
    VelaOperatorGuard m_operatorGuard{m_sessions};
    VelaSessionHandler m_sessionHandler{m_sessions, m_login};
    VelaPhotoHandler m_photoHandler{m_sessions, m_pool};
    VelaOrderHandler m_orderHandler{m_sessions, m_pool};
    VelaStatusHandler m_statusHandler{m_sessions};
    VelaQueueHandler m_queueHandler{m_sessions, m_login, m_pool};
    VelaMetricsHandler m_metricsHandler{m_sessions, serviceVersion()};
    VelaStatusMetrics m_statusMetrics;
    VelaHttpMetrics m_httpMetrics;

    QString m_apiVersion;
    QString m_basePathPattern;
    QMap<QString, QString> m_routeTable;
    // Compiled once: every request is matched against them.
    QRegularExpression m_basePathExpression;
    QList<QPair<QRegularExpression, QString>> m_routeExpressions;
    bool m_cachesBuilt = false;
    // What every request asks again, by the raw path of its request line: whether it is the
    // API's, its route, and the slot of the handler.
    QHash<QString, bool> m_rovaPaths;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_handlerMethods;
};
