/*
 * Translates SVG path data into QPainterPath calls. The parser takes one command letter, collects
 * the numbers behind it and repeats the command for as long as they last. The current point, the
 * start of the subpath, the last control point and the last command carry over from one execution
 * to the next, because relative, closing and smooth commands depend on them. Parsing stops at the
 * first failure, and what was drawn before it stays in the caller's path.
 */
#include "KAV_PathDataParser.h"

#include <QByteArray>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

constexpr double pi = 3.14159265354;
constexpr int maximumNumberLength = 255;
// Numbers this short without an exponent are computed exactly from their digits.
constexpr int exactNumberLength = 10;

// The service's locale may write decimal commas; path data never does.
double toDoubleC(const QByteArray& text)
{
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.constData(), nullptr, cLocale);
}

// Only ASCII digits count, unlike QChar::isDigit(), because readNumber() narrows each character to
// a char and subtracts '0'.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isSign(QChar c)
{
    return c == QLatin1Char('-') || c == QLatin1Char('+');
}

// Expects an upper-case letter; 0 means it is no command. Z takes no numbers in path data, but
// counts as 1 to match the placeholder that parse() appends for it.
int numbersPerCommand(char command)
{
    switch (command) {
    case 'M':
    case 'L':
    case 'T':
        return 2;
    case 'H':
    case 'V':
    case 'Z':
        return 1;
    case 'C':
        return 6;
    case 'S':
    case 'Q':
        return 4;
    case 'A':
        return 7;
    default:
        return 0;
    }
}

// An execution with too few numbers draws nothing; a move or line takes one number with it,
// every other command all that are left.
int consumedWhenShort(char command, int available)
{
    // At least one number is left whenever this is called, so the result is never 0 and the loop
    // in execute() moves on. "C 1 2 3 4 5 6 7 8" draws one curve and drops 7 and 8.
    return command == 'M' || command == 'L' ? 1 : available;
}

// Scales by the radii, then rotates: the reverse of the step in arcTo() that takes the end points
// to the unit circle. The centre is already part of x and y, so nothing is added here.
QPointF mapFromUnitCircle(double x, double y, double rx, double ry, double cosPhi, double sinPhi)
{
    return QPointF(cosPhi * rx * x - sinPhi * ry * y, sinPhi * rx * x + cosPhi * ry * y);
}

} // namespace

bool KAV_PathDataParser::parsePathData(const QString& text, QPainterPath& path, QString* problem)
{
    KAV_PathDataParser parser(text, path);
    return parser.parse(problem);
}

KAV_PathDataParser::KAV_PathDataParser(const QString& text, QPainterPath& path)
    : m_text(text)
    , m_path(path)
{
}

bool KAV_PathDataParser::parse(QString* problem)
{
    for (;;) {
        skipWhiteSpace();
        if (m_position >= m_text.size())
            return true;
        const QChar command = m_text.at(m_position++);
        QVector<double> numbers = readNumbers();
        // execute() runs once per group of numbers, so without this placeholder a bare Z would
        // never close the subpath.
        if (command == QLatin1Char('Z') || command == QLatin1Char('z'))
            numbers.append(0);
        if (!execute(command, numbers)) {
            if (problem)
                *problem = QStringLiteral("'%1' is no path command").arg(command);
            return false;
        }
        // QPainterPath passes over a point it cannot draw; the knife would then miss that line.
        if (!isFinite()) {
            if (problem)
                *problem = QStringLiteral("a coordinate is not a finite number");
            return false;
        }
    }
}

// Arcs need their own flag because their centre and curve points are not kept in m_current or
// m_control.
bool KAV_PathDataParser::isFinite() const
{
    return std::isfinite(m_current.x()) && std::isfinite(m_current.y()) && std::isfinite(m_control.x())
        && std::isfinite(m_control.y()) && m_finiteArcs;
}

void KAV_PathDataParser::skipWhiteSpace()
{
    while (m_position < m_text.size() && m_text.at(m_position).isSpace())
        ++m_position;
}

bool KAV_PathDataParser::atNumber() const
{
    if (m_position >= m_text.size())
        return false;
    const QChar c = m_text.at(m_position);
    return isDigit(c) || isSign(c) || c == QLatin1Char('.');
}

// Takes the longest run that forms one number, so a second sign or point starts the next: "10-5"
// gives 10 and -5, and "1.5.5" gives 1.5 and .5. Called when atNumber() holds, it uses up at least
// one character, which keeps readNumbers() moving.
double KAV_PathDataParser::readNumber()
{
    QByteArray number;
    bool hasExponent = false;
    int fractionDigits = 0;
    const auto take = [&](auto accepts) {
        if (m_position >= m_text.size() || number.size() >= maximumNumberLength)
            return false;
        const QChar c = m_text.at(m_position);
        if (!accepts(c))
            return false;
        number.append(char(c.unicode()));
        ++m_position;
        return true;
    };
    const auto digit = [](QChar c) { return isDigit(c); };

    take(isSign);
    while (take(digit)) { }
    if (take([](QChar c) { return c == QLatin1Char('.'); })) {
        while (take(digit))
            ++fractionDigits;
    }
    if (take([](QChar c) { return c == QLatin1Char('e') || c == QLatin1Char('E'); })) {
        hasExponent = true;
        take(isSign);
        while (take(digit)) { }
    }

    // Shorter numbers are a whole number divided by a power of ten, both exact as doubles, so only
    // the division rounds: "-12.5" becomes 125 / 10, then negated. Fewer than 10 characters leave
    // at most 9 digits, so fractionDigits stays within the table.
    if (hasExponent || number.size() >= exactNumberLength)
        return toDoubleC(number);
    qint64 digits = 0;
    for (char c : number) {
        if (c >= '0' && c <= '9')
            digits = digits * 10 + (c - '0');
    }
    static const double powersOfTen[exactNumberLength] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const double value = double(digits) / powersOfTen[fractionDigits];
    return number.startsWith('-') ? -value : value;
}

QVector<double> KAV_PathDataParser::readNumbers()
{
    QVector<double> numbers;
    for (;;) {
        skipWhiteSpace();
        if (!atNumber())
            return numbers;
        numbers.append(readNumber());
        skipWhiteSpace();
        // One comma may follow a number. In "1,,2" the second comma ends the list, is taken as a
        // command by parse() and fails because a number follows it.
        if (m_position < m_text.size() && m_text.at(m_position) == QLatin1Char(','))
            ++m_position;
    }
}

bool KAV_PathDataParser::execute(QChar command, const QVector<double>& numbers)
{
    // An unknown character with no numbers behind it is passed over; with numbers it is an error.
    if (numbersPerCommand(command.toUpper().toLatin1()) == 0)
        return numbers.isEmpty();
    int index = 0;
    while (index < numbers.size()) {
        index += executeOnce(command, numbers.constData() + index, numbers.size() - index);
        // Set after each execution, not once per letter, so the second curve of one S run already
        // sees the first as its predecessor.
        m_lastCommand = command;
        // Further pairs after a move are lines, relative when the move was.
        if (command == QLatin1Char('M'))
            command = QLatin1Char('L');
        else if (command == QLatin1Char('m'))
            command = QLatin1Char('l');
    }
    return true;
}

int KAV_PathDataParser::executeOnce(QChar command, const double* n, int available)
{
    const char upper = command.toUpper().toLatin1();
    const int needed = numbersPerCommand(upper);
    if (available < needed)
        return consumedWhenShort(upper, available);
    const bool relative = command.isLower();
    // The current point as it was before the command: every pair of a relative curve is measured
    // from here, not from the pair before it.
    const QPointF origin = m_current;

    switch (upper) {
    case 'M':
        m_current = m_start = point(relative, origin, n[0], n[1]);
        m_path.moveTo(m_current);
        break;
    case 'L':
        m_current = point(relative, origin, n[0], n[1]);
        m_path.lineTo(m_current);
        break;
    case 'H':
        m_current.setX(relative ? origin.x() + n[0] : n[0]);
        m_path.lineTo(m_current);
        break;
    case 'V':
        m_current.setY(relative ? origin.y() + n[0] : n[0]);
        m_path.lineTo(m_current);
        break;
    case 'C': {
        const QPointF c1 = point(relative, origin, n[0], n[1]);
        m_control = point(relative, origin, n[2], n[3]);
        m_current = point(relative, origin, n[4], n[5]);
        m_path.cubicTo(c1, m_control, m_current);
        break;
    }
    case 'S': {
        // Must come before the two assignments below, as the reflection reads the old control
        // point and the old current point.
        const QPointF c1 = reflectedControl("CcSs");
        m_control = point(relative, origin, n[0], n[1]);
        m_current = point(relative, origin, n[2], n[3]);
        m_path.cubicTo(c1, m_control, m_current);
        break;
    }
    case 'Q':
        m_control = point(relative, origin, n[0], n[1]);
        m_current = point(relative, origin, n[2], n[3]);
        m_path.quadTo(m_control, m_current);
        break;
    case 'T':
        // The reflected point is stored so that a chain of T commands keeps reflecting. After a
        // control point (5, 10) and an end (10, 0) it is (15, -10).
        m_control = reflectedControl("QqTt");
        m_current = point(relative, origin, n[0], n[1]);
        m_path.quadTo(m_control, m_current);
        break;
    case 'A': {
        const QPointF end = point(relative, origin, n[5], n[6]);
        // arcTo() starts from m_current, so the end point is stored only afterwards.
        arcTo(n[0], n[1], n[2], std::trunc(n[3]) != 0, std::trunc(n[4]) != 0, end);
        m_current = end;
        break;
    }
    case 'Z':
        // A relative command after Z is measured from the start of the subpath.
        m_current = m_start;
        m_path.closeSubpath();
        break;
    }
    return needed;
}

QPointF KAV_PathDataParser::point(bool relative, const QPointF& origin, double x, double y) const
{
    return relative ? QPointF(origin.x() + x, origin.y() + y) : QPointF(x, y);
}

QPointF KAV_PathDataParser::reflectedControl(const char* previousCommands) const
{
    // strchr() also finds the terminating zero, so without the null test "no command yet" would
    // count as a match. After any command not listed, m_control is out of date and the current
    // point takes its place.
    const bool follows = !m_lastCommand.isNull() && std::strchr(previousCommands, m_lastCommand.toLatin1()) != nullptr;
    return follows ? 2 * m_current - m_control : m_current;
}

// The endpoint arc of SVG becomes at most four cubic pieces, each spanning up to a quarter turn
// of the ellipse.
void KAV_PathDataParser::arcTo(double rx, double ry, double rotation, bool largeArc, bool sweep, const QPointF& end)
{
    const QPointF start = m_current;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // Without a chord or a radius there is no ellipse; SVG draws nothing or a straight line.
    if (start == end)
        return;
    if (rx == 0 || ry == 0) {
        m_path.lineTo(end);
        return;
    }

    const double phi = rotation * pi / 180;
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double hx = (start.x() - end.x()) / 2;
    const double hy = (start.y() - end.y()) / 2;
    const double rotatedX = cosPhi * hx + sinPhi * hy;
    const double rotatedY = -sinPhi * hx + cosPhi * hy;
    // Above 1, the radii cannot span the two points and both grow by the square root. Radii of 5
    // across a distance of 20 give 100 / 25 = 4, so they become 10.
    const double tooSmall = rotatedX * rotatedX / (rx * rx) + rotatedY * rotatedY / (ry * ry);
    if (tooSmall > 1) {
        rx *= std::sqrt(tooSmall);
        ry *= std::sqrt(tooSmall);
    }

    // Undoing the rotation and dividing by the radii turns the ellipse into a unit circle, where
    // the centre follows from the chord alone.
    const double x0 = (cosPhi * start.x() + sinPhi * start.y()) / rx;
    const double y0 = (-sinPhi * start.x() + cosPhi * start.y()) / ry;
    const double x1 = (cosPhi * end.x() + sinPhi * end.y()) / rx;
    const double y1 = (-sinPhi * end.x() + cosPhi * end.y()) / ry;
    const double chordSquared = (x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0);
    // The distance from the chord's middle to the centre, in chord lengths. Radii that were just
    // enlarged make it zero, and rounding could take it below; the maximum keeps the root real.
    double s = std::sqrt(std::max(0.0, 1 / chordSquared - 0.25));
    // Two circles pass through both points, one on each side of the chord; the two flags together
    // pick the side.
    if (sweep == largeArc)
        s = -s;
    const double xc = 0.5 * (x0 + x1) - s * (y1 - y0);
    const double yc = 0.5 * (y0 + y1) + s * (x1 - x0);

    const double angle0 = std::atan2(y0 - yc, x0 - xc);
    const double angle1 = std::atan2(y1 - yc, x1 - xc);
    double sweepAngle = angle1 - angle0;
    // The angles jump at half a turn, so the difference may have the wrong direction: from 170 to
    // -170 degrees is -340, which becomes 20 when sweep is set.
    if (sweepAngle < 0 && sweep)
        sweepAngle += 2 * pi;
    else if (sweepAngle > 0 && !sweep)
        sweepAngle -= 2 * pi;
    // Leaves before the piece count, because converting a value that is not finite to int is
    // undefined.
    if (!std::isfinite(sweepAngle) || !std::isfinite(xc) || !std::isfinite(yc)) {
        m_finiteArcs = false;
        return;
    }

    // The small allowance keeps rounding from splitting an exact quarter turn in two. A turn of
    // 200 degrees gives 3 pieces.
    const int pieces = int(std::ceil(std::fabs(sweepAngle) / (pi / 2 + 0.001)));
    for (int i = 0; i < pieces; ++i) {
        const double a0 = angle0 + i * sweepAngle / pieces;
        const double a1 = angle0 + (i + 1) * sweepAngle / pieces;
        const double quarter = std::sin((a1 - a0) / 4);
        // The length of the control arms along the tangents at both ends, equal to 4/3 of the
        // tangent of a quarter of the piece's angle; about 0.5523 for a quarter turn.
        const double t = 8.0 / 3.0 * quarter * quarter / std::sin((a1 - a0) / 2);
        const double endX = xc + std::cos(a1);
        const double endY = yc + std::sin(a1);
        const QPointF c1 = mapFromUnitCircle(xc + std::cos(a0) - t * std::sin(a0), yc + std::sin(a0) + t * std::cos(a0),
                                             rx, ry, cosPhi, sinPhi);
        const QPointF c2 = mapFromUnitCircle(endX + t * std::sin(a1), endY - t * std::cos(a1), rx, ry, cosPhi, sinPhi);
        const QPointF to = mapFromUnitCircle(endX, endY, rx, ry, cosPhi, sinPhi);
        // A finite centre can still overflow when scaled by huge radii, so the mapped points are
        // tested as well.
        for (const QPointF& p : {c1, c2, to})
            m_finiteArcs = m_finiteArcs && std::isfinite(p.x()) && std::isfinite(p.y());
        m_path.cubicTo(c1, c2, to);
    }
}
