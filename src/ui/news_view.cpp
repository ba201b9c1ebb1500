#include "ui/news_view.h"

#include "platform/process.h"

#include <QCoreApplication>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>

namespace ui {

void PrepareWebEngine() {
    if (platform::RunningAsRoot()) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // The engine shares GL contexts with the widgets; it must be asked for before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

namespace {

// One profile for every news view of the process: kept in memory only, with no HTTP cache,
// so no page or part of one is ever read from a cache (a language switched back loads anew).
QWebEngineProfile& NewsProfile() {
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QCoreApplication::instance());  // off the record
        p->setHttpCacheType(QWebEngineProfile::NoCache);
        return p;
    }();
    return *profile;
}

}  // namespace

NewsView::NewsView(QWidget& window, QWidget* panel, const QRect& bounds)
    : QWebEngineView(&NewsProfile(), &window), window_(window), panel_(panel) {
    setGeometry(bounds);
    hide();
    connect(this, &QWebEngineView::loadFinished, this, &NewsView::BrowserDocumentComplete);
}

void NewsView::Navigate(const QString& address) {
    // A new view has no history to add to; the request also asks every cache on the way to
    // fetch the page afresh.
    QWebEngineHttpRequest request{QUrl(address)};
    request.setHeader("Cache-Control", "no-cache");
    request.setHeader("Pragma", "no-cache");
    load(request);
}

void NewsView::BrowserDocumentComplete(bool ok) {
    // loadFinished comes once the top document and all its frames have loaded; a page that
    // failed (no network, unreachable server) leaves the view hidden over the artwork.
    if (!ok) {
        return;
    }
    complete_ = true;
    paint_->painted = false;
    // A few animation frames after the load the page has been drawn and handed to the view;
    // the script runs in a world of its own, apart from the page's scripts.
    page()->runJavaScript(QStringLiteral("(function wait(n) { if (n == 0) {"
                                         " window.brelmarPainted = true; } else {"
                                         " requestAnimationFrame(() => wait(n - 1)); } })(6);"),
                          QWebEngineScript::ApplicationWorld);
    show();
    if (panel_ != nullptr) {
        panel_->lower();
    }
    raise();
    window_.update();
    Q_EMIT DocumentComplete();
}

bool NewsView::Painted() {
    if (complete_ && !paint_->painted && !paint_->asking) {
        paint_->asking = true;
        page()->runJavaScript(QStringLiteral("window.brelmarPainted === true"),
                              QWebEngineScript::ApplicationWorld,
                              [state = paint_](const QVariant& answer) {
                                  state->asking = false;
                                  state->painted = state->painted || answer.toBool();
                              });
    }
    return paint_->painted;
}

void OpenNewsView(std::unique_ptr<NewsView>& browser, QWidget& window, QWidget* panel,
                  const QRect& bounds, std::map<std::int32_t, QString>& addresses,
                  std::int32_t langId) {
    auto view = std::make_unique<NewsView>(window, panel, bounds);
    browser = std::move(view);  // the previous view goes with its page, loaded or not
    browser->Navigate(addresses[langId]);
}

}  // namespace ui
