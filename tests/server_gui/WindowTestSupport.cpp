/*
 * Sets up the settings for window tests and drives the windows as an operator would. The folder
 * writes Option.ini before loading both settings objects from it, then publishes them through
 * global pointers, which its destructor resets before the objects go. Modal windows are answered
 * from a timer, because the call that opens one blocks the test.
 */
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <random>
#include <sstream>

#include "GlobalsUnit.h"

TSettingsFolder::TSettingsFolder(const std::string* optionIni) {
    if (optionIni) WriteBytes(OptionIniPath(), *optionIni);
    sysOption_ = std::make_unique<TSysOption>(OptionIniPath());
    sysOption_->Load();
    portOption_ = std::make_unique<TOption>(OptionIniPath());
    portOption_->Load();
    SysOption = sysOption_.get();
    PortOption = portOption_.get();
}

TSettingsFolder::~TSettingsFolder() {
    SysOption = nullptr;
    PortOption = nullptr;
}

void WhenModalShows(std::function<void(QWidget*)> act) {
    auto attempts = std::make_shared<int>(0);
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, act] {
        QWidget* modal = QApplication::activeModalWidget();
        // Polls every 10 ms and gives up at the 1000th miss, after about 10 seconds; act is then
        // never called.
        if (!modal && ++*attempts < 1000) return;
        // Stopped before act runs, since act may process events and a further tick would call it
        // again. deleteLater is used because this is the timer's own signal.
        timer->stop();
        timer->deleteLater();
        if (modal) act(modal);
    });
    timer->start();
}

void TypeAndClick(QWidget* window, const QString& edit, const QString& text,
                  const QString& button) {
    auto* line = window->findChild<QLineEdit*>(edit);
    ASSERT_NE(line, nullptr) << edit.toStdString();
    line->clear();
    // QTest types only what a Latin keyboard has; other text goes in as an input method would.
    bool latin = true;
    for (QChar c : text) latin = latin && c.unicode() < 0x80;
    if (latin)
        QTest::keyClicks(line, text);
    else
        line->insert(text);
    auto* push = window->findChild<QPushButton*>(button);
    ASSERT_NE(push, nullptr) << button.toStdString();
    QTest::mouseClick(push, Qt::LeftButton);
}
