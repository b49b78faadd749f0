#pragma once

#include "VelaApiDispatcher.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

class QHttpRequestHeader;
class VelaRovaSession;
class VelaSessionList;
class VelaWorkerPool;

// "/photos/{filename}": the files of a session (upload, preview with the cut line, delete). An
// upload's body arrives in a file of the session folder; it is checked to be a whole picture and
// the preview rendered on the worker pool, and the session is looked up again once that work is
// done.
class VelaPhotoHandler
{
public:
    VelaPhotoHandler(VelaSessionList& sessions, VelaWorkerPool& pool);

    // Where the body of an upload to session goes: a new file in its folder.
    static QString uploadFile(const VelaRovaSession& session);

    QFuture<QByteArray> photos(const VelaApiRequest& request);

private:
    QFuture<QByteArray> upload(const VelaApiRequest& request);
    QFuture<QByteArray> preview(const QHttpRequestHeader& header);
    QByteArray remove(const QHttpRequestHeader& header);
    static QString previewCutFile(const VelaRovaSession& session, const QString& imageFile, const QString& cutMode);

    VelaSessionList& m_sessions;
    VelaWorkerPool& m_pool;
};
