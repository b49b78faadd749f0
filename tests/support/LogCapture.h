#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the messages logged while it exists, so a test can wait for one of them.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    bool contains(QtMsgType type, const QString& text) const;
    bool waitFor(QtMsgType type, const QString& text) const;
    // Messages of this type whose text contains part.
    int count(QtMsgType type, const QString& part) const;
    // The same, of one logging category only.
    int count(QtMsgType type, const char* category, const QString& part) const;
    QList<QPair<QtMsgType, QString>> messages() const;
    // The texts of all messages of any type, in the order they were logged.
    QStringList texts() const;

private:
    Q_DISABLE_COPY(LogCapture)

    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler m_previous;
};
