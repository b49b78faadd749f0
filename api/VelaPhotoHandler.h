#pragma once

#include <QByteArray>
#include <QString>

class QHttpRequestHeader;
class QIODevice;
class VelaRovaSession;
class VelaSessionList;

// "/photos/{filename}" and "/orders": the files of a session (upload, preview with the cut line,
// delete) and the order that sends the session into the queue.
class VelaPhotoHandler
{
public:
    explicit VelaPhotoHandler(VelaSessionList& sessions);

    QByteArray photos(const QHttpRequestHeader& header, QIODevice* body);
    QByteArray orders(const QHttpRequestHeader& header, QIODevice* body);

private:
    QByteArray upload(const QHttpRequestHeader& header, QIODevice* body);
    QByteArray preview(const QHttpRequestHeader& header);
    QByteArray remove(const QHttpRequestHeader& header);
    static QString previewCutFile(const VelaRovaSession& session, const QString& imageFile, const QString& cutMode);

    VelaSessionList& m_sessions;
};
