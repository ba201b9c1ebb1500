#pragma once
// Runs code under another default locale, on a thread of its own: what a thread makes once from
// the locale (and keeps) is then made under that locale too.

#include <QLocale>

#include <thread>
#include <utility>

namespace testing_support {

template <typename Run>
void InLocale(const QLocale& locale, Run&& run) {
    const QLocale before;
    QLocale::setDefault(locale);
    std::thread thread(std::forward<Run>(run));
    thread.join();
    QLocale::setDefault(before);
}

}  // namespace testing_support
