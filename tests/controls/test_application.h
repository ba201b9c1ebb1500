#pragma once
// What every widget test program needs: one QApplication for the whole program, on Qt's
// offscreen platform unless the caller chose another, and a scoped change of an environment
// variable.

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace widget_test {

// Creates the application object named `name` unless one exists; `beforeCreating` (when given)
// runs just before it is made. Kept until exit. Answers whether this call created it.
inline bool EnsureApplication(const char* name, void (*beforeCreating)() = nullptr) {
    if (QApplication::instance() != nullptr) {
        return false;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (beforeCreating != nullptr) {
        beforeCreating();
    }
    static int argc = 1;
    static QByteArray programName;
    programName = name;
    static char* argv[] = {programName.data(), nullptr};
    new QApplication(argc, argv);  // reachable through qApp; lives until exit
    return true;
}

// Sets (or, with nothing, removes) an environment variable for the lifetime of the object;
// programs started meanwhile inherit it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : name_(name),
          previous_(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                    : std::nullopt) {
        Set(value);
    }
    ~ScopedVariable() { Set(previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(name_, *value);
        } else {
            qunsetenv(name_);
        }
    }

    const char* name_;
    std::optional<QByteArray> previous_;
};

}  // namespace widget_test
