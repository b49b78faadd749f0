/*
 * Creates the Application object and runs its exec() when the base class asks; application() is
 * null until then, and runService() deletes the object once runApplication() has returned.
 */
#pragma once

#include "QtServiceBase.h"

// Binds the service frame to one application type.
template <typename Application>
class QtService : public QtServiceBase
{
public:
    QtService(int argc, char** argv, const QString& name)
        : QtServiceBase(argc, argv, name)
    {
    }

protected:
    Application* application() const { return m_application; }

    void makeApplication(int& argc, char** argv) override { m_application = new Application(argc, argv); }

    int runApplication() override { return m_application->exec(); }

private:
    Application* m_application = nullptr;
};
