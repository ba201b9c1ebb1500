#pragma once
// The launcher window: two frameless top-level windows of one class built from one layout.
// ArtworkWindow, the application's main window, shows the artwork with per-pixel alpha and carries
// no controls; ControlsWindow, owned by it and lying exactly over it, carries every control, is cut
// to its controls' rectangles and hands the rest of the screen to the artwork window.
// ControlsWindow also owns the update worker, whose run reaches the controls through the ports
// below on the Qt main thread. Everything here is window thread only.

#include "config/image_pack.h"
#include "controls/image_button.h"
#include "controls/image_progress_bar.h"
#include "engine/report/texts.h"
#include "engine/run/update_worker.h"
#include "ui/qt_ports.h"

#include <QBrush>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

namespace ui {

class NewsView;

// The layout's image control: shows its picture unscaled at the top-left corner and takes its
// size.
class PictureView : public QWidget {
public:
    using QWidget::QWidget;
    const QImage& picture() const { return picture_; }
    void SetPicture(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// The answer of a hit test that makes the window draggable there.
inline constexpr int HitDragArea = 2;

class MainWindow : public QWidget {
public:
    // Builds the window and every control of the layout. `owner` is null for the main window
    // and the main window for the controls window.
    explicit MainWindow(QWidget* owner = nullptr);
    // Releases the edit brushes, the news view, the worker (a running one is asked to stop and
    // served until its run has ended), the hit mask, the pack and the texts, in this order.
    ~MainWindow() override;

    // The start sequence: the artwork window's when this is ArtworkWindow, the controls
    // window's otherwise. Exceptions leave it where they arise (the caller shows them).
    void RunStartSequence();

    // Buttons of the window.
    void CloseButtonClicked();      // stops the run, then the application ends with exit code 0
    void MinimiseButtonClicked();   // minimises both windows
    void StartButtonClicked();      // starts the game detached in the launcher's folder, closes
    void FullCheckButtonClicked();  // a new run that checks every file by its digest
    void EnglishSwitchClicked();
    void PortugueseSwitchClicked();
    void SpanishSwitchClicked();
    void EnglishFlagClicked();
    void SecondLanguageFlagClicked();
    void ThirdLanguageFlagClicked();
    void WebsiteButtonClicked();
    void FacebookButtonClicked();
    void YouTubeButtonClicked();
    void DiscordButtonClicked();
    void PasswordRecoveryClicked();

    // Languages: applies `langId` (texts, typeface, captions, button pictures, news page),
    // keeping `suffix` behind a prefixed status text.
    void ApplyLanguage(const QString& suffix);
    void UpdateSwitchImages();
    void LoadLanguage();
    void SaveLanguage();

    // Edit controls show the artwork behind them: one brush per edit control.
    void PrepareEditBrushes();
    void PaintEditBrushes();

    // Events. HitTest answers HitDragArea over a drag area, 0 elsewhere and -1 (no answer)
    // while the window is disabled; `global` is the cursor in screen coordinates.
    int HitTest(QPoint global);
    void FollowMove();
    void RunEnded();

    // The Tag of a control: the status tag for statusLabel, the layout's value otherwise.
    int Tag(const QWidget* control) const;
    // The control named `name` (the layout's name), or null.
    QWidget* Control(const QString& name) const;
    bool IsArtworkWindow() const;

    // --- Controls (null on the artwork window after its start). ---
    PictureView* background = nullptr;
    controls::ImageProgressBar* fileBar = nullptr;
    controls::ImageButton* closeButton = nullptr;
    controls::ImageProgressBar* totalBar = nullptr;
    controls::ImageButton* minimiseButton = nullptr;
    controls::ImageButton* facebookButton = nullptr;
    QLabel* downloadStatus = nullptr;
    controls::ImageButton* startButton = nullptr;
    controls::ImageButton* fullCheckButton = nullptr;
    QLabel* statusLabel = nullptr;
    controls::ImageButton* englishFlag = nullptr;
    controls::ImageButton* secondLanguageFlag = nullptr;
    QLabel* speedStatus = nullptr;
    QLabel* fileCaption = nullptr;
    QLabel* totalCaption = nullptr;
    controls::ImageButton* websiteButton = nullptr;
    controls::ImageButton* discordButton = nullptr;
    controls::ImageButton* youTubeButton = nullptr;
    controls::ImageButton* thirdLanguageFlag = nullptr;
    QLabel* passwordRecovery = nullptr;
    QLabel* accountHint = nullptr;
    QLabel* mediaCaption = nullptr;
    QLabel* percentage = nullptr;
    QLabel* downloadedNotice = nullptr;
    controls::ImageButton* spanishSwitch = nullptr;
    controls::ImageButton* portugueseSwitch = nullptr;
    controls::ImageButton* englishSwitch = nullptr;
    QWidget* newsPanel = nullptr;

    // --- Members. ---
    engine::Taskbar* taskbarList = nullptr;  // null: no taskbar progress
    engine::TextList texts;
    int langId = 0;
    config::ImagePack pack;
    QImage hitMask;
    std::unique_ptr<engine::UpdateWorker> updateWorker;
    std::unique_ptr<NewsView> newsView;
    std::map<QWidget*, QBrush> editBrushes;  // edit control -> its brush (none until painted)
    // The artwork window's content: the artwork, premultiplied.
    QImage composition;

    // The controls as the worker sees them.
    LabelPort statusPort, percentPort, downloadPort, speedPort;
    BarPort fileBarPort, totalBarPort;
    ButtonPort startPort, checkPort;

    // Takes the size of `artwork` and shows it premultiplied with per-pixel alpha, or, while no
    // compositing manager runs, opaque and cut to its shape.
    void ComposeArtwork(const QImage& artwork);
    // Whether the artwork window shows per-pixel alpha (a compositing manager runs).
    bool composited() const { return composited_; }
    // Looks whether a compositing manager has started or stopped and recomposes if so (a timer
    // of the artwork window asks twice a second).
    void FollowCompositor();

protected:
    bool event(QEvent* event) override;
    // Routes the window's events to their handlers; answers whether one took it.
    bool HandleEvent(QEvent* event);
    void paintEvent(QPaintEvent* event) override;
    // Clicks on the passwordRecovery label.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The window manager's close (Alt+F4) of either window does what the close button does.
    void closeEvent(QCloseEvent* event) override;
    // The controls window is owned by the artwork window again at every show.
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void DestroyControls();
    void StartArtworkWindow();
    void StartControlsWindow();
    void StartRun(bool fullCheck);
    void StopWorker();
    void SwitchLanguage(controls::ImageButton* button);
    void FlagLanguage(controls::ImageButton* button);
    void BuildRegion();
    void BuildHitMask();
    void AssignButtonPictures(controls::ImageButton* button, int normalId, int otherId, int overId,
                              bool perLanguage);

    std::vector<QWidget*> controls_;  // creation order
    void ShowComposition();

    // A drag moves both windows together at every step, so the window follows the mouse
    // itself (a window manager's move would report the new place only at the end).
    bool dragging_ = false;
    QPoint dragOffset_;
    QImage artwork_;  // the artwork window's artwork as given, straight alpha
    bool composited_ = true;
    QTimer compositorWatch_;
    std::unique_ptr<engine::Taskbar> taskbar_;
};

// The two windows, while they exist.
extern MainWindow* ArtworkWindow;
extern MainWindow* ControlsWindow;
// Whether the latest hit test on the controls window made it draggable.
extern bool dragAreaHit;

// Puts pack image `imageId` of ArtworkWindow into both windows (the artwork window's layered
// content, the controls window's background control and edit brushes). Throws WindowError
// "Wrong Form" for any window but ArtworkWindow, ConfigError "No such image!" for an id the pack
// lacks, before anything changes.
void ComposeBackground(MainWindow& window, int imageId);

// Shows an exception the way the application's exception box does; the program goes on.
void ShowErrorBox(const std::exception& error);

// The program's start: creates ArtworkWindow and runs its start sequence, shows it, then the same
// for ControlsWindow. An exception in a start sequence is shown and the window is shown all the
// same.
void CreateLauncherWindows();
// Destroys both windows (the controls window first); safe when they do not exist.
void DestroyLauncherWindows();

}  // namespace ui
