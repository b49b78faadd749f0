#pragma once

#include "VelaPlatformDefaults.h"
#include "VelaTestHome.h"
#include "VelaTestStep.h"
#include "VelaTestTiming.h"

#include <QGuiApplication>
#include <QtTest>

// The body that both mains share.
#define VELA_TEST_RUN(TestObject)                                                                                      \
    VelaTestHome home;                                                                                                 \
    setVelaPlatformDefaults();                                                                                         \
    QGuiApplication app(argc, argv);                                                                                   \
    TestObject test;                                                                                                   \
    QTEST_SET_MAIN_SOURCE_PATH                                                                                         \
    return QTest::qExec(&test, argc, argv);

// Like QTEST_MAIN, but the test runs headless in a private temporary home.
#define VELA_TEST_MAIN(TestObject)                                                                                     \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        VELA_TEST_RUN(TestObject)                                                                                      \
    }

// Like VELA_TEST_MAIN, with the product's delays shortened (see VelaTestTiming.h), for tests that
// drive devices and programs through their timing records.
#define VELA_TEST_MAIN_SCALED(TestObject)                                                                              \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        setVelaTestTimeScale();                                                                                        \
        VELA_TEST_RUN(TestObject)                                                                                      \
    }
