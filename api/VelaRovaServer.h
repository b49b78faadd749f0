#pragma once

#include <QRegularExpression>

#include "KAV_ReferenceCountingList.h"
#include "QHttpRequestHeader.h"
#include "VelaApiDispatcher.h"
#include "VelaCredentials.h"
#include "VelaRovaSession.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QMap>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QIODevice;
class VelaFinishedOrders;

// The dispatcher of the Rova REST API. The API description ":/html/rovaapi.json" gives the URL
// prefix with its accepted protocol versions and the paths, each of which reaches the handler slot
// named after it. Every handler takes the request header, the body device and the decoded query
// and returns the complete response bytes.
class VelaRovaServer : public VelaApiDispatcher
{
    Q_OBJECT

public:
    // Part map of a multipart body: header name exactly as sent -> value, plus "body" and,
    // when the part names one, "filename".
    using MultipartPart = QMap<QByteArray, QByteArray>;
    using MultipartParts = QMap<QString, MultipartPart>;

    explicit VelaRovaServer(QObject* parent = nullptr);
    ~VelaRovaServer() override;

    bool loadDescription(const QString& resourceName);

    QString apiVersion();
    static QString serviceVersion();
    QString basePathPattern();
    QMap<QString, QString> routeTable();

    bool isRovaPath(const QString& path) override;
    QByteArray dispatch(const QHttpRequestHeader& header, QIODevice* body) override;

    static QByteArray makeResponse(const QByteArray& body, int httpStatus, const QString& contentType);
    static QByteArray errorResponse(int code, const QString& message, int httpStatus);
    static QByteArray notFound(const QHttpRequestHeader& header);
    static QByteArray wrongMethod(const QHttpRequestHeader& header);
    static QString statusText(int httpStatus);

    // Sessions. createSession checks the login unless checkLogin is false (internal jobs), copies
    // the existing files among files into the new folder and returns the session, which only the
    // list holds a reference on. findSession returns the session with a reference taken for the
    // caller, who releases it before answering.
    VelaRovaSession* createSession(const QVariantMap& request, const QStringList& files, bool checkLogin);
    VelaRovaSession* findSession(const QString& id);
    bool removeSession(const QString& id);
    // Moves the session's folder into the queue under the session lock. On success the session is
    // removed and sessionEnqueued emitted; on failure it stays as it was.
    bool enqueueSession(VelaRovaSession* session);

    static MultipartParts parseMultipart(const QHttpRequestHeader& header, const QByteArray& data);
    // Non-empty, without "/" or backslash, and not dots only: safe as a name inside a folder.
    static bool isPlainFileName(const QString& name);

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
    QByteArray uploadPhoto(const QHttpRequestHeader& header, QIODevice* body);
    QByteArray previewPhoto(const QHttpRequestHeader& header);
    QByteArray deletePhoto(const QHttpRequestHeader& header);
    static QString previewCutFile(const VelaRovaSession& session, const QString& imageFile,
                                  const QString& cutMode);
    void buildCaches();
    static QByteArray jsonResponse(const QJsonDocument& document);
    static QByteArray jsonResponse(const QVariant& value);
    static QByteArray invalidJson(const QString& parserError);
    static QByteArray noValidSession();

    QByteArray statusCommand(QIODevice* body);
    QByteArray deleteFinishedOrder(const VelaFinishedOrders& orders, const QString& id);
    QByteArray reprintFinishedOrder(const VelaFinishedOrders& orders, const QString& id, QIODevice* body);
    // Moves an internal job or a reprint into the queue like an order; order, when given, is
    // recorded first. A session that does not reach the queue is dropped with its folder.
    QByteArray enqueueJob(VelaRovaSession* session, const QVariantList& order);
    static QByteArray invalidMessageBody();

    QJsonDocument m_apiDescription;
    QVariantMap m_status;
    KAV_ReferenceCountingList<VelaRovaSession> m_sessions;
    QReadWriteLock m_sessionLock;
    VelaCredentials m_credentials;

    QString m_apiVersion;
    QString m_basePathPattern;
    QMap<QString, QString> m_routeTable;
    // Compiled once: every request is matched against them.
    QRegularExpression m_basePathExpression;
    QList<QPair<QRegularExpression, QString>> m_routeExpressions;
    bool m_cachesBuilt = false;
};
