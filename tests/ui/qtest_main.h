#pragma once

#include <QTest>

#include "ui/application.h"

// QTEST_MAIN with the program's own application object, so the guard and the error display the
// window relies on are the real ones.
#define TARNWICK_QTEST_MAIN(TestClass)                                                             \
    int main(int argc, char** argv) {                                                              \
        tarnwick::Application app(argc, argv);                                                     \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
