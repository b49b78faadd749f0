#pragma once

#include <QString>

class OrlaCutter;

// The Orla cutter's drift test: after a sheet is cut, before it is ejected, the cutter moves the
// sheet to and fro and finds the origin mark again; how far it lies from where it was is the
// paper's drift, reported as "cutterDriftTest".
class OrlaDriftTest
{
public:
    explicit OrlaDriftTest(OrlaCutter& cutter);

    // The next sheet is tested after it is cut.
    void request();
    // Whether a test was requested; the request is used up.
    bool takeRequest();
    // Forgets the request and the drift measured.
    void reset();
    void resetDrift();

    void enterShake();
    void lineShake(const QString& line);
    void enterFindMarkY();
    void enterFindMarkX();
    void lineFindMarkY(const QString& line);
    void lineFindMarkX(const QString& line);

private:
    void searchMark(bool alongY);
    void takeMark(const QString& line, bool alongY);

    OrlaCutter& m_cutter;
    int m_driftX = 0;
    int m_driftY = 0;
    bool m_requested = false;
};
