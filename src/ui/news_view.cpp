#include "ui/news_view.h"

#include "platform/process.h"
#include "platform/shell.h"
#include "platform/window_system.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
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

// A news page: its own navigations (the news address, its frames, redirects) load in place; a
// link the user follows goes to the user's browser instead, and the page stays.
class NewsPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (type != NavigationTypeLinkClicked || !isMainFrame) {
            return true;
        }
        if (OpensInBrowser(url)) {
            platform::OpenWithDefaultHandler(url.toString(QUrl::FullyEncoded));
        }
        return false;
    }

    // A link that asks for a new window (target="_blank"): a page of its own that hands the
    // address on and goes.
    QWebEnginePage* createWindow(WebWindowType) override {
        auto* relay = new RelayPage(profile(), this);
        return relay;
    }

private:
    class RelayPage : public QWebEnginePage {
    public:
        using QWebEnginePage::QWebEnginePage;

    protected:
        bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
            if (OpensInBrowser(url)) {
                platform::OpenWithDefaultHandler(url.toString(QUrl::FullyEncoded));
            }
            deleteLater();
            return false;
        }
    };
};

}  // namespace

bool OpensInBrowser(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    return address.isValid() && !address.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {

// Every live view, for the pictures of their windows.
std::vector<NewsView*>& Views() {
    static std::vector<NewsView*> views;
    return views;
}

}  // namespace

NewsView::NewsView(QWidget& window, QWidget* panel, const QRect& bounds)
    // No parent at all: a web view anywhere below the launcher window, even as a window of
    // its own, turns the launcher window's painting over to the GPU's composition.
    : QWebEngineView(static_cast<QWidget*>(nullptr)),
      window_(window),
      panel_(panel),
      bounds_(bounds) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(window.windowTitle());
    setPage(new NewsPage(&NewsProfile(), this));  // owned by the view
    // Until the page paints, the artwork shows through, never a white area.
    page()->setBackgroundColor(Qt::transparent);
    setContextMenuPolicy(Qt::NoContextMenu);
    Follow();
    hide();
    window_.installEventFilter(this);
    Views().push_back(this);
    connect(this, &QWebEngineView::loadFinished, this, &NewsView::LoadFinished);
}

NewsView::~NewsView() {
    std::erase(Views(), this);
    window_.removeEventFilter(this);
}

std::vector<NewsView*> ShownNewsViews(const QWidget& window) {
    std::vector<NewsView*> shown;
    for (NewsView* view : Views()) {
        if (&view->owner() == &window && view->isVisible()) {
            shown.push_back(view);
        }
    }
    return shown;
}

void NewsView::Follow() {
    setGeometry(QRect(window_.mapToGlobal(bounds_.topLeft()), bounds_.size()));
}

bool NewsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                Follow();
                break;
            case QEvent::Show:
                if (complete_) {
                    Follow();
                    show();
                }
                break;
            case QEvent::Hide:
                hide();
                break;
            default:
                break;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

void NewsView::showEvent(QShowEvent* event) {
    // Owned by the launcher window before the map, and once more after (the toolkit clears
    // the owner of an ordinary window as it maps it).
    platform::MakeOwnedWindow(winId(), window_.winId());
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) {
            platform::MakeOwnedWindow(winId(), window_.winId());
        }
    });
    QWebEngineView::showEvent(event);
}

void NewsView::closeEvent(QCloseEvent* event) {
    if (event->spontaneous()) {
        event->ignore();
        Q_EMIT closeRequested();
        return;
    }
    QWebEngineView::closeEvent(event);
}

void NewsView::ReplaceWhenLoaded(std::unique_ptr<NewsView> shown) {
    previous_ = std::move(shown);
}

void NewsView::OpenAddress(const QString& address) {
    // A new view has no history to add to; the request also asks every cache on the way to
    // fetch the page afresh.
    QWebEngineHttpRequest request{QUrl(address)};
    request.setHeader("Cache-Control", "no-cache");
    request.setHeader("Pragma", "no-cache");
    load(request);
}

void NewsView::LoadFinished(bool ok) {
    // loadFinished comes once the top document and all its frames have loaded; a page that
    // failed (no network, unreachable server) leaves the view hidden over the artwork.
    if (!ok) {
        previous_.reset();
        return;
    }
    complete_ = true;
    paint_->painted = false;
    Follow();
    // A few animation frames after the load the page has been drawn and handed to the view;
    // the script runs in a world of its own, apart from the page's scripts.
    page()->runJavaScript(QStringLiteral("(function wait(n) { if (n == 0) {"
                                         " window.brelmarPainted = true; } else {"
                                         " requestAnimationFrame(() => wait(n - 1)); } })(6);"),
                          QWebEngineScript::ApplicationWorld);
    if (window_.isVisible()) {
        show();
    }
    if (panel_ != nullptr) {
        panel_->lower();
    }
    raise();
    previous_.reset();  // the new page is up: the old one goes
    window_.update();
    Q_EMIT pageShown();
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

void OpenNewsView(std::unique_ptr<NewsView>& newsView, QWidget& window, QWidget* panel,
                  const QRect& bounds, std::map<std::int32_t, QString>& addresses,
                  std::int32_t langId) {
    auto view = std::make_unique<NewsView>(window, panel, bounds);
    if (newsView) {
        view->ReplaceWhenLoaded(newsView->complete() ? std::move(newsView) : newsView->TakeShown());
    }
    newsView = std::move(view);  // a view still loading goes with its page at once
    newsView->OpenAddress(addresses[langId]);
}

}  // namespace ui
