// The application object that widget tests run in, and a way to act on a modal window
// while the code under test is blocked in its nested event loop. Tests that use it also list
// tests/support/QtTestSupport.cpp among their sources (sanitizer builds need it).
#pragma once

#include "platform/widgets/Application.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

// The test program's one application object, created on first use and never destroyed
// (Qt must outlive every widget that static objects may still hold).
inline TApplication& TestApp() {
    static int argc = 1;
    static char name[] = "torvex_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new TApplication(argc, argv);
    return *app;
}

// A fixture whose widgets are members: the base creates the application object first.
class QtAppTest : public ::testing::Test {
protected:
    QtAppTest() { TestApp(); }
};

// Runs `act` on the modal window as soon as one is shown (polling the event loop), once.
// `act` must close the window, or the code under test stays blocked.
inline void WhenModalShown(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(&TestApp());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}
