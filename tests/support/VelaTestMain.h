#pragma once

#include "VelaPlatformDefaults.h"
#include "VelaTestHome.h"
#include "VelaTestStep.h"
#include "VelaTestTiming.h"

#include <QGuiApplication>
#include <QtTest>

// Like QTEST_MAIN, but the test runs headless in a private temporary home, with the product's
// delays shortened (see VelaTestTiming.h).
#define VELA_TEST_MAIN(TestObject)                          \
    int main(int argc, char** argv)                         \
    {                                                       \
        setVelaTestTimeScale();                             \
        VelaTestHome home;                                  \
        setVelaPlatformDefaults();                          \
        QGuiApplication app(argc, argv);                    \
        TestObject test;                                    \
        QTEST_SET_MAIN_SOURCE_PATH                          \
        return QTest::qExec(&test, argc, argv);             \
    }

