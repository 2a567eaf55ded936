// A GoogleTest fixture base with one offscreen QGuiApplication for the whole suite (camera
// slots hold pixmaps). Base is ::testing::Test or ::testing::TestWithParam<T>.
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>

template <class Base = ::testing::Test>
class OffscreenGuiTest : public Base {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "settings_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

 private:
  static inline QGuiApplication* app_ = nullptr;
};
