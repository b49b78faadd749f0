#pragma once

#include "QHttpRequestHeader.h"
#include "VelaApiDispatcher.h"
#include "VelaPhotoHandler.h"
#include "VelaQueueHandler.h"
#include "VelaSessionHandler.h"
#include "VelaSessionList.h"
#include "VelaStatusHandler.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QIODevice;

// The dispatcher of the Rova REST API. The API description ":/html/rovaapi.json" gives the URL
// prefix with its accepted protocol versions and the paths, each of which reaches the handler slot
// named after it. Every handler takes the request header, the body device and the decoded query
// and returns the complete response bytes; the slots hand the request to the handler of its resource.
class VelaRovaServer : public VelaApiDispatcher
{
    Q_OBJECT

public:
    explicit VelaRovaServer(QObject* parent = nullptr);

    bool loadDescription(const QString& resourceName);

    QString apiVersion();
    static QString serviceVersion();
    QString basePathPattern();
    QMap<QString, QString> routeTable();

    bool isRovaPath(const QString& path) override;
    QByteArray dispatch(const QHttpRequestHeader& header, QIODevice* body) override;

    // The live sessions, as VelaSessionList keeps them.
    VelaRovaSession* createSession(const QVariantMap& request, const QStringList& files, bool checkLogin);
    VelaRovaSession* findSession(const QString& id);
    bool enqueueSession(VelaRovaSession* session);

signals:
    void executeCommand(QString cmd);
    void enableService(bool enable);
    void sessionEnqueued(QString sessionId);

public slots:
    QByteArray statusResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray templatesResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray queueResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray configResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray methodsResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray firmwareResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray photosResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);
    QByteArray accountSessionResponse(const QHttpRequestHeader& header, QIODevice* body,
                                      const QVariantMap& query);
    QByteArray ordersResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query);

    void statusChanged(QVariantMap status);

private:
    void buildCaches();
    QString routedHandler(const QString& path);

    QJsonDocument m_apiDescription;
    // Declared before the handlers, which keep a reference to it; sessions are children of the server.
    VelaSessionList m_sessions {this};
    VelaSessionHandler m_sessionHandler {m_sessions};
    VelaPhotoHandler m_photoHandler {m_sessions};
    VelaStatusHandler m_statusHandler {m_sessions};
    VelaQueueHandler m_queueHandler {m_sessions};

    QString m_apiVersion;
    QString m_basePathPattern;
    QMap<QString, QString> m_routeTable;
    // Compiled once: every request is matched against them.
    QRegularExpression m_basePathExpression;
    QList<QPair<QRegularExpression, QString>> m_routeExpressions;
    bool m_cachesBuilt = false;
};
