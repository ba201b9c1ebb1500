#pragma once
// The news web page in the lower part of the controls window: a web view over the area that
// the hidden panel newsPanel marks, created anew each time a language is applied, hidden until its
// whole page has loaded; the page shown before stays until then. A link inside the page opens
// in the user's browser (http and https only), and the view has no context menu of its own.
// Window thread only.

#include <QRect>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QWidget;

namespace ui {

// newsPanel's rectangle in the layout: left 20, top 150, 1024 x 556, i.e. (20, 150)-(1044, 706).
inline constexpr QRect NewsArea{20, 150, 1024, 556};

// Readies the web engine for this process. Call before the QApplication is created. The
// engine's sandbox cannot start as root, so it is switched off then (and only then); an
// ordinary user keeps it.
void PrepareWebEngine();

// Whether a link to `address` inside a news page may open in the user's browser: http and
// https only (no local files, no scripts, no other handlers). Any thread.
bool OpensInBrowser(const QUrl& address);

class NewsView : public QWebEngineView {
    Q_OBJECT

public:
    // A hidden view over `bounds` of `window` (window coordinates). `panel` (newsPanel, may be
    // null) is sent to the back when the page shows. The view is a window of its own, owned by
    // `window` (above it, no taskbar entry) and following it wherever it moves, shows or hides:
    // a web view inside the launcher window would make every frame of the window go through
    // the GPU's composition, which without a GPU costs the download its speed.
    NewsView(QWidget& window, QWidget* panel, const QRect& bounds);
    ~NewsView() override;

    // The window the view belongs to, and its area there.
    QWidget& owner() const { return window_; }
    QRect bounds() const { return bounds_; }

    // Loads `address` with no history entry and nothing read from a cache.
    void OpenAddress(const QString& address);

    // Keeps `shown` (the view whose page is on screen) until this view's page has loaded or
    // failed, so the window never shows an empty area between two pages.
    void ReplaceWhenLoaded(std::unique_ptr<NewsView> shown);
    // The view kept on screen for this one, handed over (null when none).
    std::unique_ptr<NewsView> TakeShown() { return std::move(previous_); }

    // Whether a whole page has completed (the view has been shown).
    bool complete() const { return complete_; }

    // Whether the completed page has also been drawn, so a picture of the window shows it
    // (the engine draws a page a few frames after its load event). Asks the page and answers
    // the latest reply: call it repeatedly while serving the event loop.
    bool Painted();

Q_SIGNALS:
    // A whole page, frames included, has completed and the view is shown.
    void pageShown();
    // The desktop asked to close the view's window (Alt+F4): the owner decides.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void LoadFinished(bool ok);
    // Puts the view over its area of the owner, where the owner is now.
    void Follow();

    // Shared with the page's replies, which may arrive while the page is being destroyed.
    struct PaintState {
        bool painted = false;
        bool asking = false;
    };

    QWidget& window_;
    QWidget* panel_;
    QRect bounds_;
    std::unique_ptr<NewsView> previous_;
    bool complete_ = false;
    std::shared_ptr<PaintState> paint_ = std::make_shared<PaintState>();
};

// The news views of `window` that are on screen now (a picture of the window draws them).
std::vector<NewsView*> ShownNewsViews(const QWidget& window);

// The last step of applying a language: a new hidden view over `bounds` of `window`, opening
// the news address of `langId` (an id without one gains an empty entry in `addresses` and
// opens that). The new view replaces `newsView`; the previous one is destroyed at once while
// its page is still loading, and when the new page has loaded (or failed) otherwise.
void OpenNewsView(std::unique_ptr<NewsView>& newsView, QWidget& window, QWidget* panel,
                  const QRect& bounds, std::map<std::int32_t, QString>& addresses,
                  std::int32_t langId);

}  // namespace ui
