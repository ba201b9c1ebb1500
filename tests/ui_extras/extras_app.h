#pragma once
// One QApplication for the whole test program, on Qt's offscreen platform unless the caller
// chose another, with the web engine readied before it exists (the news view needs that).
// Created on first use and kept until exit. Also a scoped change of an environment variable.

#include "ui/news_view.h"

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace extras_test {

inline void EnsureApplication() {
    if (QApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        ui::PrepareWebEngine();
        static int argc = 1;
        static char name[] = "ui_extras_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // reachable through qApp; lives until exit
    }
}

// Sets (or, with nothing, removes) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) {
            old_ = qgetenv(name);
        }
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};

}  // namespace extras_test
