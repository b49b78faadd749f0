#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QVector>

// Reads SVG 1.1 path data into a QPainterPath. Pure: no document, no rendering library.
class KAV_PathDataParser
{
public:
    // False when a letter that is no path command is followed by numbers, or when a coordinate is
    // not a finite number (the path could not draw it); the path may then hold part of the data and
    // must be dropped. problem, when given, then says which of the two.
    static bool parsePathData(const QString& text, QPainterPath& path, QString* problem = nullptr);

private:
    KAV_PathDataParser(const QString& text, QPainterPath& path);

    bool parse(QString* problem);
    bool isFinite() const;
    void skipWhiteSpace();
    bool atNumber() const;
    double readNumber();
    QVector<double> readNumbers();
    bool execute(QChar command, const QVector<double>& numbers);
    int executeOnce(QChar command, const double* numbers, int available);
    QPointF point(bool relative, const QPointF& origin, double x, double y) const;
    QPointF reflectedControl(const char* previousCommands) const;
    void arcTo(double rx, double ry, double rotation, bool largeArc, bool sweep, const QPointF& end);

    const QString m_text;
    int m_position = 0;
    QPainterPath& m_path;
    QPointF m_start;
    QPointF m_current;
    QPointF m_control;
    QChar m_lastCommand;
    bool m_finiteArcs = true;
};
