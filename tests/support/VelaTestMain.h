#pragma once

#include "VelaPlatformDefaults.h"
#include "VelaTestHome.h"
#include "VelaTestStep.h"
#include "VelaTestTiming.h"

#include <QGuiApplication>
#include <QThreadPool>
#include <QtTest>

// The body that both mains share.
#define VELA_TEST_RUN(TestObject)                                                                                      \
    VelaTestHome home;                                                                                                 \
    setVelaPlatformDefaults();                                                                                         \
    QGuiApplication app(argc, argv);                                                                                   \
    TestObject test;                                                                                                   \
    QTEST_SET_MAIN_SOURCE_PATH                                                                                         \
    const int failures = QTest::qExec(&test, argc, argv);                                                              \
    /* Pool threads joined before the leak check at exit: one that ends its idle wait during the check */              \
    /* makes LeakSanitizer's tracer fail. */                                                                           \
    QThreadPool::globalInstance()->waitForDone();                                                                      \
    return failures;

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
