#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Control commands put off until a named moment of a sheet comes, so that a fault can be timed to
// it: "printer at plane-2 fault paper-empty" runs the printer out of paper while the second colour
// plane arrives. Each armed command runs once, at the next such moment, or at the n-th from now
// when the moment is written name:n ("plane-2:2", the second plane of the second sheet to come).
class SimMoments
{
public:
    explicit SimMoments(const QStringList& names);

    // arguments: the moment, then the command to run then (without the device's name). False with
    // error set for an unknown moment, a count that is no positive number, or a missing command.
    bool arm(const QStringList& arguments, QString& error);
    // The commands armed for moment, in the order they were armed; they are disarmed.
    QList<QStringList> take(const QString& moment);
    // Whether a command waits for moment, for a moment that costs the device to notice.
    bool isArmed(const QString& moment) const;
    void clear();
    QString names() const;

    // The device's "mark" command counts here, so that a test can see a moment come:
    // "at printing mark", then wait for the count in the device's state.
    void mark();
    int marks() const;

private:
    struct Armed
    {
        QString moment;
        int remaining;
        QStringList command;
    };

    QStringList m_names;
    QList<Armed> m_armed;
    int m_marks = 0;
};
