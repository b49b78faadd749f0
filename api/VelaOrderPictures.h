#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QHttpRequestHeader;

// The pictures of finished orders, as the page shows them: GET "/queue/<order>.done/<file>". The
// queue directory is no web root: only a picture that the order's own file lists is served, out
// of a folder named like an order, neither of them through a link, under the type its content
// was found to have, and marked so that no browser runs or sniffs anything in it.
class VelaOrderPictures
{
public:
    static bool isPicturePath(const QString& path);
    static QByteArray respond(const QHttpRequestHeader& header, const QString& queueDirectory);

    // The files an order names ("file" of every entry of every product).
    static QStringList orderedFiles(const QByteArray& orderJson);
};
