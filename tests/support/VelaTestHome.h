#pragma once

#include <QString>
#include <QTemporaryDir>

// A private home for one test process: HOME and the XDG directories point into a fresh
// temporary directory, so no test ever reads or writes the real user's settings and data.
class VelaTestHome
{
public:
    VelaTestHome();

    QString path() const;
    QString configHome() const;
    QString dataHome() const;
    QString runtimeDir() const;

private:
    QTemporaryDir m_dir;
};

// The home of the running test process, created by VELA_TEST_MAIN.
QString velaTestHome();
