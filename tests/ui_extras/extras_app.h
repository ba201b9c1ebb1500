#pragma once
// One QApplication for the whole test program, on Qt's offscreen platform unless the caller
// chose another, with the web engine readied before it exists (the news view needs that).
// Created on first use and kept until exit.

#include "controls/test_application.h"
#include "ui/news_view.h"

namespace extras_test {

inline void EnsureApplication() {
    widget_test::EnsureApplication("ui_extras_tests", ui::PrepareWebEngine);
}

using widget_test::ScopedVariable;

}  // namespace extras_test
