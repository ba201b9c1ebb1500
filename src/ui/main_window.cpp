/*
 * Runs the launcher's two stacked frameless windows: one paints the artwork with its transparency,
 * the other, owned by it, carries the controls. CreateLauncherWindows starts them in that order,
 * and both are MainWindow objects told apart by comparison with the global ArtworkWindow. The
 * controls window loads language, fonts and pictures, builds its mask and drag areas, then starts
 * an update worker that reports through the port members. The end of a run arrives as an event and
 * decides whether Start is enabled. Moves, minimising and closing involve both windows through the
 * two globals.
 */
#include "ui/main_window.h"

#include "config/errors.h"
#include "config/fonts.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "config/window_images.h"
#include "engine/run/stale_temp_files.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/window_system.h"
#include "ui/button_looks.h"
#include "ui/composition.h"
#include "ui/desktop_entry.h"
#include "ui/errors.h"
#include "ui/game_start.h"
#include "ui/languages.h"
#include "ui/layout.h"
#include "ui/links.h"
#include "ui/news_view.h"
#include "ui/placement.h"
#include "ui/taskbar_dbus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace ui {

namespace {

// Leaves the application's event loop with `code`, also when called before the loop runs.
void EndApplication(int code) {
    // QCoreApplication::exit has no effect while no event loop runs, so the call is queued and
    // takes hold once the loop handles it. This function returns at once, and the caller must
    // return by itself if nothing more should happen.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

}  // namespace

// Neither global is an owner by type, but the artwork window's destructor deletes the controls
// window. Both are cleared on destruction, so handlers test them for null before use.
MainWindow* ArtworkWindow = nullptr;
MainWindow* ControlsWindow = nullptr;
// The controls window's last HitTest result. FollowMove reads it to decide whether a move of that
// window may pull the artwork window along.
bool dragAreaHit = false;

namespace {

constexpr char TagProperty[] = "Tag";

// Built at first use and kept until the program ends, so one port serves successive workers and
// outlives each of them.
GuiWindowThread& WindowThreadPort() {
    static GuiWindowThread thread;
    return thread;
}

// The receiver is looked up through the global instead of being stored, so the port yields null
// once the artwork window is gone and not a dangling pointer.
RunEndPort& MainWindowPort() {
    static RunEndPort port([]() -> QObject* { return ArtworkWindow; });
    return port;
}

// Runs a click or event handler: an exception it throws is shown in a box, not lost.
template <class Handler>
void Guarded(Handler&& handler) {
    // Qt does not support exceptions that leave a slot or an event handler, so they must end here.
    // Only std::exception and types derived from it are caught.
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorBox(error);
    }
}

}  // namespace

// The two error types of the program carry their text as a QString, which is preferred to what().
// For any other exception what() is read as UTF-8.
void ShowErrorBox(const std::exception& error) {
    QString message = QString::fromUtf8(error.what());
    if (const auto* config = dynamic_cast<const config::ConfigError*>(&error)) {
        message = config->message();
    } else if (const auto* window = dynamic_cast<const WindowError*>(&error)) {
        message = window->message();
    }
    platform::ShowBox(message, QString::fromLatin1(WindowTitle), platform::DialogIcon::Error);
}

// --- PictureView ---

void PictureView::SetPicture(const QImage& picture) {
    // A null picture clears what is painted but keeps the old size, because resizing to a null
    // image's size would shrink the view to nothing.
    picture_ = picture;
    if (!picture_.isNull()) {
        resize(picture_.size());
    }
    update();
}

void PictureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

// --- Construction and tear-down ---

MainWindow::MainWindow(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QString::fromLatin1(WindowTitle));
    setFixedSize(LayoutWidth, LayoutHeight);
    // The size is given in pixels, not points, so text keeps its proportion to the layout's fixed
    // pixel bounds whatever the screen's DPI.
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(12);
    setFont(tahoma);
    // Both windows build the full set of controls here. The artwork window removes its own set
    // again in StartArtworkWindow, since it paints only its composition.
    CreateControls();
}

MainWindow::~MainWindow() {
    // A window that is going answers no more events: the worker's end-of-run event and
    // the follow-the-other-window moves stop here.
    if (ArtworkWindow == this) {
        delete ControlsWindow;  // owned by this window; it goes first, while this one is whole
        ArtworkWindow = nullptr;
    }
    // Cleared before StopWorker below, which still serves the run's calls: an end-of-run event
    // handled from here on finds no controls window, and RunEnded returns without touching labels.
    if (ControlsWindow == this) {
        ControlsWindow = nullptr;
    }
    editBrushes.clear();
    newsView.reset();
    StopWorker();
    hitMask = QImage();
    pack = config::ImagePack();
    texts.Replace({});
}

// Without a worker this does nothing, so the close button, StartRun and the destructor may each
// call it whether or not a run was started. The worker is destroyed only after Stop has returned.
void MainWindow::StopWorker() {
    if (!updateWorker) {
        return;
    }
    updateWorker->Stop();  // serves the run's calls to the window until it has ended
    updateWorker.reset();
}

// Builds one widget per layout entry, names and tags it, then finds the widgets by name to fill
// the typed members. The casts below are static, so a name in the layout must keep the kind that
// its member expects. A name missing from the layout gives a null member, which the calls further
// down do not allow.
void MainWindow::CreateControls() {
    for (const ControlSpec& spec : LayoutControls()) {
        const QString name = QString::fromLatin1(spec.name);
        QWidget* control = nullptr;
        switch (spec.kind) {
            case ControlKind::Image:
                control = new PictureView(this);
                break;
            case ControlKind::Panel:
                control = new QWidget(this);
                break;
            case ControlKind::ProgressBar: {
                auto* bar = new controls::ImageProgressBar(this);
                bar->setGeometry(spec.bounds);
                bar->SetMax(100);
                bar->SetBackground(LayoutPicture(name + QStringLiteral("_background")));
                bar->SetBar(LayoutPicture(name + QStringLiteral("_bar")));
                bar->SetPeak(LayoutPicture(name + QStringLiteral("_peak")));
                bar->SetPeakOffsetX(spec.peakOffsetX);
                control = bar;
                break;
            }
            case ControlKind::Button: {
                auto* button = new controls::ImageButton(this);
                button->setObjectName(name);
                button->setGeometry(spec.bounds);  // the size first, then the pictures
                button->SetAutoSize(spec.autoSize);
                if (spec.layoutLooks) {
                    const QImage up = LayoutPicture(name + QStringLiteral("_up"));
                    button->SetPicture(up);
                    button->SetUpLook(up);
                    button->SetOverLook(LayoutPicture(name + QStringLiteral("_over")));
                    button->SetDownLook(LayoutPicture(name + QStringLiteral("_down")));
                }
                button->SetEnabled(spec.enabled);
                control = button;
                break;
            }
            case ControlKind::Label: {
                auto* label = new QLabel(this);
                QFont font(QString::fromLatin1(spec.font));
                font.setPixelSize(spec.fontPixels);
                label->setFont(font);
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, QColor::fromRgb(spec.colour));
                label->setPalette(palette);
                // A layout alignment of 0 means none was given and becomes left, vertically
                // centred.
                label->setAlignment(spec.alignment != 0 ? Qt::Alignment(spec.alignment)
                                                        : Qt::AlignLeft | Qt::AlignVCenter);
                label->setWordWrap(spec.wordWrap);
                if (spec.text != nullptr) {
                    label->setText(QString::fromUtf8(spec.text));
                }
                control = label;
                break;
            }
        }
        control->setObjectName(name);
        control->setProperty(TagProperty, spec.tag);
        // Progress bars and buttons got their bounds above, before their pictures. Setting them
        // again here would undo a size that an auto-sized button took from its picture.
        if (spec.kind != ControlKind::ProgressBar && spec.kind != ControlKind::Button) {
            control->setGeometry(spec.bounds);
        }
        if (spec.handCursor) {
            control->setCursor(Qt::PointingHandCursor);
        }
        control->setVisible(spec.visible);
        controls_.push_back(control);
    }

    const auto label = [this](const char* name) {
        return static_cast<QLabel*>(Control(QString::fromLatin1(name)));
    };
    const auto button = [this](const char* name) {
        return static_cast<controls::ImageButton*>(Control(QString::fromLatin1(name)));
    };
    const auto bar = [this](const char* name) {
        return static_cast<controls::ImageProgressBar*>(Control(QString::fromLatin1(name)));
    };
    background = static_cast<PictureView*>(Control(QStringLiteral("background")));
    fileBar = bar("file_progress");
    closeButton = button("CloseBtn");
    totalBar = bar("total_progress");
    minimiseButton = button("MinBtn");
    facebookButton = button("FbBtn");
    downloadStatus = label("downloadStatus");
    startButton = button("StartBtn");
    fullCheckButton = button("FullCheckBtn");
    statusLabel = label("lblStatus");
    englishFlag = button("engBtn");
    secondLanguageFlag = button("secondlangBtn");
    speedStatus = label("speedStatus");
    fileCaption = label("fileProgress");
    totalCaption = label("totalProgress");
    websiteButton = button("WebsiteBtn");
    discordButton = button("DiscordBtn");
    youTubeButton = button("YouTubeBtn");
    thirdLanguageFlag = button("thirdlangBtn");
    passwordRecovery = label("PassRecovery");
    accountHint = label("Info");
    mediaCaption = label("Media");
    percentage = label("Percentage");
    downloadedNotice = label("Downloaded");
    spanishSwitch = button("SwitchBtn_SP");
    portugueseSwitch = button("SwitchBtn_PT");
    englishSwitch = button("SwitchBtn_EN");
    newsPanel = Control(QStringLiteral("Panel1"));

    // The frame count must be set before ApplyLanguage runs, because the pressed look of Start is
    // computed from framesCount().
    startButton->SetFramesCount(48);
    startButton->SetInterval(30);

    // From here on the status label's tag lives in the port, starting with the layout's value.
    // Tag() therefore asks the port for this label, while the other controls keep theirs in the Qt
    // property.
    statusPort.Attach(statusLabel);
    statusPort.SetTag(LayoutControl(QStringLiteral("lblStatus")).tag);
    // A status text the worker took from the list just before a language switch is shown in
    // the language now applied.
    statusPort.SetTextFilter(
        [this](const QString& text) { return InLanguage(text, statusPort.Tag(), langId); });
    percentPort.Attach(percentage);
    downloadPort.Attach(downloadStatus);
    speedPort.Attach(speedStatus);
    fileBarPort.Attach(fileBar);
    totalBarPort.Attach(totalBar);
    startPort.Attach(startButton);
    checkPort.Attach(fullCheckButton);

    const std::pair<controls::ImageButton*, void (MainWindow::*)()> clicks[] = {
        {closeButton, &MainWindow::CloseButtonClicked},
        {minimiseButton, &MainWindow::MinimiseButtonClicked},
        {facebookButton, &MainWindow::FacebookButtonClicked},
        {startButton, &MainWindow::StartButtonClicked},
        {fullCheckButton, &MainWindow::FullCheckButtonClicked},
        {englishFlag, &MainWindow::EnglishFlagClicked},
        {secondLanguageFlag, &MainWindow::SecondLanguageFlagClicked},
        {websiteButton, &MainWindow::WebsiteButtonClicked},
        {discordButton, &MainWindow::DiscordButtonClicked},
        {youTubeButton, &MainWindow::YouTubeButtonClicked},
        {thirdLanguageFlag, &MainWindow::ThirdLanguageFlagClicked},
        {spanishSwitch, &MainWindow::SpanishSwitchClicked},
        {portugueseSwitch, &MainWindow::PortugueseSwitchClicked},
        {englishSwitch, &MainWindow::EnglishSwitchClicked},
    };
    // The init-capture copies the member pointer into the lambda, which lives on after the local
    // table is gone. With this as the context object, Qt drops the connections when the window is
    // destroyed.
    for (const auto& [control, handler] : clicks) {
        QObject::connect(control, &controls::ImageButton::clicked, this,
                         [this, handler = handler] { Guarded([&] { (this->*handler)(); }); });
    }
    // A QLabel has no clicked signal, so eventFilter turns a mouse release on it into a click.
    passwordRecovery->installEventFilter(this);
}

// Deletes in reverse order of creation and nulls the control members. Code such as eventFilter,
// RunEnded and ComposeBackground tests such pointers, so a control added to the class should be
// cleared here too.
void MainWindow::DestroyControls() {
    for (auto control = controls_.rbegin(); control != controls_.rend(); ++control) {
        delete *control;
    }
    controls_.clear();
    background = nullptr;
    newsPanel = nullptr;
    fileBar = totalBar = nullptr;
    closeButton = minimiseButton = facebookButton = startButton = fullCheckButton = englishFlag =
        secondLanguageFlag = nullptr;
    websiteButton = discordButton = youTubeButton = thirdLanguageFlag = nullptr;
    spanishSwitch = portugueseSwitch = englishSwitch = nullptr;
    downloadStatus = statusLabel = speedStatus = fileCaption = totalCaption = nullptr;
    passwordRecovery = accountHint = mediaCaption = percentage = downloadedNotice = nullptr;
}

// Returns the first control with that name, or null when there is none.
QWidget* MainWindow::Control(const QString& name) const {
    for (QWidget* control : controls_) {
        if (control->objectName() == name) {
            return control;
        }
    }
    return nullptr;
}

// A null control and one without the property both give 0, which BuildHitMask treats as no drag
// area. For language buttons the tag is the language id.
int MainWindow::Tag(const QWidget* control) const {
    if (control != nullptr && control == statusLabel) {
        return statusPort.Tag();
    }
    return control != nullptr ? control->property(TagProperty).toInt() : 0;
}

bool MainWindow::IsArtworkWindow() const {
    return ArtworkWindow == this;
}

// --- Start ---

void MainWindow::RunStartSequence() {
    // The comparison with the global decides the role, so CreateLauncherWindows has to assign
    // ArtworkWindow before this is called.
    if (IsArtworkWindow()) {
        StartArtworkWindow();
    } else {
        StartControlsWindow();
    }
}

// Loads the configuration first, because the sweep, the shortcut and the icon all read it. The
// window gets its size from the artwork, so it must be placed after this, not before.
void MainWindow::StartArtworkWindow() {
    if (!config::LoadConfiguration()) {
        // The event loop may not be running yet, and then exit alone would do nothing. Ending the
        // process directly keeps the steps below from running without a configuration.
        QCoreApplication::exit(1);
        platform::EndProcessNow(1);
    }
    // What a launcher killed during its self-update or a run left behind, before anything else;
    // not while another run (brelmar-update) holds the folder: those files are its downloads.
    engine::SweepStaleTempFilesOutsideRun(
        QString(), {QString(), platform::FolderOf(config::AppConfig.gamePath)});
    CreateLauncherShortcut(config::AppConfig, platform::ResourceFilePath());
    pack.Load(config::ResourceKey::Id(config::ImagePackResourceId));
    const QImage artwork = pack.Image(config::ArtworkImageId);
    WriteLauncherIcon(config::AppConfig, artwork);  // the picture the desktop entries name
    setAttribute(Qt::WA_TranslucentBackground);
    composited_ = platform::CompositorRunning();
    ComposeArtwork(artwork);
    DestroyControls();
    if (platform::OnX11()) {
        // Polls every 500 ms, so a compositor that starts or stops is noticed after about half a
        // second.
        QObject::connect(&compositorWatch_, &QTimer::timeout, this, [this] { FollowCompositor(); });
        compositorWatch_.start(500);
    }
}

void MainWindow::ComposeArtwork(const QImage& artwork) {
    setFixedSize(artwork.size());
    // The unmodified artwork is kept so that ShowComposition can build either form again when the
    // compositor changes, without another read of the pack.
    artwork_ = artwork;
    ShowComposition();
}

// With a compositor the picture keeps its alpha and no mask is needed. Without one it is made
// opaque, and a mask cuts the window to the artwork's shape. clearMask removes the mask left by an
// earlier uncomposited state.
void MainWindow::ShowComposition() {
    if (composited_) {
        composition = PremultiplyArtwork(artwork_);
        clearMask();
    } else {
        composition = OpaqueArtwork(artwork_);
        setMask(ArtworkShape(artwork_));
    }
    update();
}

void MainWindow::FollowCompositor() {
    const bool running = platform::CompositorRunning();
    // Rebuilds only on a change. While there is no artwork yet, composited_ is left alone, so the
    // change is still seen at a later tick.
    if (running != composited_ && !artwork_.isNull()) {
        composited_ = running;
        ShowComposition();
    }
}

// The order matters: fonts before texts that name them, language before language-dependent
// pictures, and both before the masks, which are taken from the finished look. The worker starts
// last, when its ports, texts and taskbar are ready.
void MainWindow::StartControlsWindow() {
    pack.Load(config::ResourceKey::Id(config::ImagePackResourceId));
    // Each language's texts begin with a font entry, and languages lie 100 ids apart. The first
    // empty entry ends the search, so a language placed after a gap would not get its font loaded.
    for (int id = engine::LanguageEnglish;; id += 100) {
        const QString fonts = engine::LoadString(id);
        if (fonts.isEmpty()) {
            break;
        }
        // The entry has the form "resource|typeface": the part before the bar is loaded here, and
        // ApplyLanguage uses the part after it as the font family.
        config::LoadFontResource(fonts.section(QLatin1Char('|'), 0, 0));
    }
    LoadLanguage();
    ApplyLanguage(QString());

    background->SetPicture(pack.Image(config::ArtworkImageId));
    BuildRegion();
    PrepareEditBrushes();

    taskbar_ = std::make_unique<TaskbarDbus>(QString::fromLatin1(LauncherDesktopId));
    // StartRun hands the worker the address of this pointer, so it has to be filled before the
    // first run.
    taskbarList = taskbar_.get();
    taskbarList->SetProgressState(engine::TaskbarState::NoProgress);

    // Both stay disabled while the run works. RunEnded enables Start only if the outcome counts as
    // up to date.
    startButton->SetEnabled(false);
    fullCheckButton->SetEnabled(false);
    BuildHitMask();
    // Hidden only after BuildRegion and BuildHitMask, which skip hidden controls. Hidden earlier,
    // the notice would have no area in the region and would stay cut off when RunEnded shows it.
    downloadedNotice->hide();
    StartRun(false);
}

void MainWindow::BuildRegion() {
    std::vector<RegionControl> parts;
    for (QWidget* control : controls_) {
        // The test is isHidden and not isVisible because the window itself is not shown yet:
        // isVisible would be false for every child and leave the region empty.
        if (control == background || control->isHidden()) {
            continue;
        }
        const auto* button = qobject_cast<const controls::ImageButton*>(control);
        // A button passes its current picture along, other controls a null image, so the pictures
        // must have been assigned before this runs.
        parts.push_back({control->geometry(), button ? button->picture() : QImage()});
    }
    QRegion region = ForegroundRegion(newsPanel->geometry(), parts);
    // The colour key: the window paints on white, and what it paints pure white (the
    // artwork's transparent pixels among them) is neither shown nor hit.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    // grab() renders the window with the palette set above, so the white background has to be in
    // place first. Otherwise uncovered pixels would have another colour and would not be taken
    // out.
    region -= WhitePixels(grab().toImage());
    setMask(region);
}

void MainWindow::BuildHitMask() {
    std::vector<QRect> areas;
    for (QWidget* control : controls_) {
        // Drag areas are the tagged controls that are not hidden. Buttons are left out although
        // they may have tags, since they use them as language ids and must receive their own
        // clicks.
        if (!control->isHidden() && Tag(control) != 0 &&
            qobject_cast<controls::ImageButton*>(control) == nullptr) {
            areas.push_back(control->geometry());
        }
    }
    hitMask = ui::BuildHitMask(size(), areas);
}

void MainWindow::PrepareEditBrushes() {
    // Meant to run once per window: a second call would find the brushes of the first and throws.
    // For new artwork call PaintEditBrushes, which repaints the existing entries.
    if (!editBrushes.empty()) {
        throw WindowError(QStringLiteral("Non-empty brushes!"));
    }
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        editBrushes.emplace(edit, QBrush());
    }
    PaintEditBrushes();
}

void MainWindow::PaintEditBrushes() {
    const QImage artwork = background ? background->picture() : QImage();
    for (auto& [control, brush] : editBrushes) {
        QImage behind(control->size(), QImage::Format_ARGB32_Premultiplied);
        behind.fill(Qt::white);
        QPainter painter(&behind);
        // Shifts the artwork so that the part behind the control lands at the image's origin. A
        // control at (30, 200) draws it at (-30, -200), and artwork pixel (30, 200) becomes pixel
        // (0, 0) of the brush. White remains where the artwork does not reach or is transparent.
        painter.drawImage(-control->x(), -control->y(), artwork);
        painter.end();
        brush = QBrush(behind);
        QPalette palette = control->palette();
        palette.setBrush(QPalette::Base, brush);
        control->setPalette(palette);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setFrame(false);
        }
    }
}

void MainWindow::StartRun(bool fullCheck) {
    engine::DownloadSettings settings;
    // The address is checked before anything else is filled in or the old worker is stopped. A
    // problem is shown, the application ends with code 1 and no run starts.
    settings.baseAddress = config::AppConfig.baseAddress;
    if (const std::optional<engine::SettingsError> problem = engine::CheckRunSettings(settings)) {
        platform::ShowBox(problem->text, QStringLiteral("Error"), platform::DialogIcon::Error);
        EndApplication(1);
        return;
    }
    settings.gamePath = config::AppConfig.gamePath;
    settings.folder = platform::FolderOf(platform::ResourceFilePath());
    settings.listKey = config::AppConfig.listKey;  // empty: the list is read unsigned
    settings.fullCheck = fullCheck;
    // Read at every run, so a changed file holds from the next check on; a bad line is named on
    // stderr and skipped, never a reason not to run.
    const config::PreferencesRead preferences = config::ReadPreferences();
    config::PrintProblems(preferences);
    // A preference that is not set keeps the default that DownloadSettings came with.
    settings.connections = preferences.preferences.connections.value_or(settings.connections);
    settings.limitBytesPerSecond =
        preferences.preferences.limitRate.value_or(settings.limitBytesPerSecond);
    // These are raw pointers to members of this window. They stay valid for the worker because the
    // destructor stops it before the members are destroyed.
    settings.statusLabel = &statusPort;
    settings.percentLabel = &percentPort;
    settings.downloadLabel = &downloadPort;
    settings.speedLabel = &speedPort;
    settings.fileBar = &fileBarPort;
    settings.totalBar = &totalBarPort;
    settings.startButton = &startPort;
    settings.checkButton = &checkPort;
    settings.texts = &texts;
    settings.window = &WindowThreadPort();
    settings.runEnd = &MainWindowPort();
    auto worker = std::make_unique<engine::UpdateWorker>(settings, &taskbarList,
                                                         &config::AppConfig.storedStamp);
    // The old run is stopped only once the new worker exists: if the constructor throws,
    // updateWorker is unchanged. Start follows last, so two runs do not work on the folder
    // together.
    StopWorker();
    updateWorker = std::move(worker);
    updateWorker->Start();
}

// --- Buttons ---

void MainWindow::CloseButtonClicked() {
    // The worker belongs to the controls window, whichever window got the close request. It is
    // stopped before the exit with code 0 is queued.
    if (ControlsWindow != nullptr) {
        ControlsWindow->StopWorker();
    }
    EndApplication(0);
}

void MainWindow::MinimiseButtonClicked() {
    if (ArtworkWindow != nullptr) {
        // Only the artwork window is minimised here; its changeEvent then hides the controls
        // window.
        ArtworkWindow->showMinimized();
    }
}

void MainWindow::StartButtonClicked() {
    // A start that cannot happen has shown its box; the launcher stays, Start still enabled.
    if (!StartConfiguredGame(langId)) {
        return;
    }
    if (ArtworkWindow != nullptr) {
        ArtworkWindow->close();
    }
}

void MainWindow::FullCheckButtonClicked() {
    // Puts the controls back into the state they have at program start, so Start cannot be clicked
    // until RunEnded has judged the new run.
    startButton->SetEnabled(false);
    fullCheckButton->SetEnabled(false);
    downloadedNotice->hide();
    StartRun(true);
}

void MainWindow::WebsiteButtonClicked() {
    OpenLink(Link::Website, langId, config::AppConfig.links);
}
void MainWindow::FacebookButtonClicked() {
    OpenLink(Link::Facebook, langId, config::AppConfig.links);
}
void MainWindow::YouTubeButtonClicked() {
    OpenLink(Link::YouTube, langId, config::AppConfig.links);
}
void MainWindow::DiscordButtonClicked() {
    OpenLink(Link::Discord, langId, config::AppConfig.links);
}
void MainWindow::PasswordRecoveryClicked() {
    OpenLink(Link::PasswordRecovery, langId, config::AppConfig.links);
}

// --- Languages ---

void MainWindow::EnglishSwitchClicked() {
    SwitchLanguage(englishSwitch);
}
void MainWindow::PortugueseSwitchClicked() {
    SwitchLanguage(portugueseSwitch);
}
void MainWindow::SpanishSwitchClicked() {
    SwitchLanguage(spanishSwitch);
}
void MainWindow::EnglishFlagClicked() {
    FlagLanguage(englishFlag);
}
void MainWindow::SecondLanguageFlagClicked() {
    FlagLanguage(secondLanguageFlag);
}
void MainWindow::ThirdLanguageFlagClicked() {
    FlagLanguage(thirdLanguageFlag);
}

void MainWindow::SwitchLanguage(controls::ImageButton* button) {
    const int id = Tag(button);
    UpdateFrame::Window().Flush();  // the status line as the worker last set it
    if (id != langId) {
        // The suffix must be taken before langId and texts change, because it is worked out from
        // the shown status and the text list that produced it.
        const QString suffix = StatusSuffix(statusLabel->text(), statusPort.Tag(), texts);
        langId = id;
        ApplyLanguage(suffix);
    }
    // Saved even if the language was already active, so a click on the current switch also writes
    // the file.
    SaveLanguage();
    UpdateSwitchImages();
}

void MainWindow::FlagLanguage(controls::ImageButton* button) {
    const int id = Tag(button);
    // Unlike SwitchLanguage, a click on the current language does nothing, and a new choice is not
    // written to the language file. The artwork is composed again afterwards in both windows.
    if (id == langId) {
        return;
    }
    UpdateFrame::Window().Flush();  // the status line as the worker last set it
    const QString suffix = StatusSuffix(statusLabel->text(), statusPort.Tag(), texts);
    langId = id;
    ApplyLanguage(suffix);
    if (ArtworkWindow != nullptr) {
        ComposeBackground(*ArtworkWindow, config::ArtworkImageId);
    }
}

// The ids mean different things in the two modes. With perLanguage, normalId is the disabled
// picture, otherId the enabled one and overId the hover one. For switches, normalId is the
// unselected and otherId the selected picture, which also serves for hover, so overId is not read.
void MainWindow::AssignButtonPictures(controls::ImageButton* button, int normalId, int otherId,
                                      int overId, bool perLanguage) {
    const QImage normal = pack.Image(normalId);
    if (perLanguage) {
        // Start and full check: the disabled picture, then the enabled one, then the over one.
        button->SetDisabledLook(normal);
        if (!button->isEnabled()) {
            button->SetPicture(normal);
        }
        const QImage enabled = pack.Image(otherId);
        button->SetUpLook(enabled);
        // The pack has no pressed picture: the enabled one, darker, shows the press.
        button->SetDownLook(PressedLook(enabled, button->size(), button->framesCount()));
        if (button->isEnabled()) {
            button->SetPicture(enabled);
        }
        button->SetOverLook(pack.Image(overId));
        return;
    }
    button->SetDisabledLook(normal);
    button->SetPicture(normal);
    button->SetUpLook(normal);
    const QImage selected = pack.Image(otherId);
    // Held down, an unselected switch shows the look it is about to take (the pack has no
    // pressed picture; without one the switch would vanish while held).
    button->SetDownLook(selected);
    // The switch of the current language shows the selected picture even at rest. langId must
    // therefore already hold the new language when ApplyLanguage calls this.
    if (Tag(button) == langId) {
        button->SetUpLook(selected);
        button->SetPicture(selected);
        button->SetDownLook(selected);
    }
    button->SetOverLook(selected);
}

void MainWindow::ApplyLanguage(const QString& suffix) {
    // The window speaks the retry and resume notices too (the worker shows them in the status
    // line).
    texts.Replace(engine::WindowTexts(langId));
    const QString fonts = texts.Line(engine::Text::Fonts);
    // Takes what follows the bar. Without a bar indexOf gives -1, so mid(0) yields the whole entry
    // as the typeface.
    const QString typeface = fonts.mid(fonts.indexOf(QLatin1Char('|')) + 1);

    const int tag = statusPort.Tag();
    if (tag != 0) {
        statusLabel->setText(tag > 0 ? texts.Line(tag) : texts.Line(-tag) + suffix);
        for (QLabel* label : {statusLabel, downloadStatus, speedStatus, totalCaption, fileCaption,
                              mediaCaption, passwordRecovery, accountHint, downloadedNotice}) {
            QFont font = label->font();
            font.setFamily(typeface);
            label->setFont(font);
        }
    }
    fileCaption->setText(texts.Line(engine::Text::FileProgress));
    totalCaption->setText(texts.Line(engine::Text::TotalProgress));
    mediaCaption->setText(texts.Line(engine::Text::FollowNetworks));
    passwordRecovery->setText(texts.Line(engine::Text::PasswordRecovery));
    accountHint->setText(texts.Line(engine::Text::AccountHint));
    downloadedNotice->setText(texts.Line(engine::Text::AllDownloaded));

    using namespace config;
    AssignButtonPictures(englishSwitch, EnglishSwitchImageId, EnglishSwitchSelectedImageId,
                         EnglishSwitchSelectedImageId, false);
    // Pictures of one kind lie 100 ids apart per language, like the texts: language 100 uses the
    // picture 100 above the base id.
    AssignButtonPictures(fullCheckButton, langId + FullCheckDisabledImageId,
                         langId + FullCheckEnabledImageId, langId + FullCheckOverImageId, true);
    AssignButtonPictures(portugueseSwitch, PortugueseSwitchImageId, PortugueseSwitchSelectedImageId,
                         PortugueseSwitchSelectedImageId, false);
    AssignButtonPictures(spanishSwitch, SpanishSwitchImageId, SpanishSwitchSelectedImageId,
                         SpanishSwitchSelectedImageId, false);
    AssignButtonPictures(startButton, langId + StartDisabledImageId, langId + StartEnabledImageId,
                         langId + StartOverImageId, true);

    OpenNewsView(newsView, *this, newsPanel, newsPanel->geometry(), config::AppConfig.newsAddresses,
                 langId);
    // The news page's window closes like the others: as the close button does.
    QObject::connect(newsView.get(), &NewsView::closeRequested, this,
                     [this] { Guarded([this] { CloseButtonClicked(); }); });
}

void MainWindow::UpdateSwitchImages() {
    const std::optional<std::array<std::int32_t, 3>> pictures = SwitchPictures(langId);
    if (!pictures) {
        platform::ShowBox(QStringLiteral("Invalid LangId!"), QString::number(langId),
                          platform::DialogIcon::Error);
        return;
    }
    // The order must match the array from SwitchPictures, since picture i goes to button i. An
    // unknown language has already returned above with the pictures unchanged.
    controls::ImageButton* const buttons[] = {englishSwitch, portugueseSwitch, spanishSwitch};
    for (std::size_t i = 0; i < pictures->size(); ++i) {
        const QImage picture = pack.Image((*pictures)[i]);
        buttons[i]->SetPicture(picture);
        buttons[i]->SetUpLook(picture);
    }
}

void MainWindow::LoadLanguage() {
    // If no language can be read from the file, langId keeps the value it already has.
    if (const std::optional<int> stored =
            ReadLanguageFile(config::ClientFolderFile(QStringLiteral("ULang.dat")))) {
        langId = *stored;
    }
    UpdateSwitchImages();
    if (!SwitchPictures(langId)) {
        // The box has named the id; the string table holds no texts and the pack no pictures
        // for it, so this run speaks English.
        langId = engine::LanguageEnglish;
        UpdateSwitchImages();
    }
}

void MainWindow::SaveLanguage() {
    const QString path = config::ClientFolderFile(QStringLiteral("ULang.dat"));
    // Before the first download the game folder may not exist yet: the choice makes it.
    CreateFoldersOf(path);
    WriteLanguageFile(path, langId);
}

// --- Events ---

bool MainWindow::event(QEvent* event) {
    if (HandleEvent(event)) {
        return true;
    }
    return QWidget::event(event);
}

bool MainWindow::HandleEvent(QEvent* event) {
    // The cast to int lets RunEndedEvent stand as a case beside Qt's own event types.
    switch (static_cast<int>(event->type())) {
        case QEvent::Move:
            FollowMove();
            return false;  // Qt keeps its own bookkeeping of moves
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                HitTest(mouse->globalPosition().toPoint()) != HitDragArea) {
                return false;
            }
            dragging_ = true;
            // Remembers where in the window it was gripped. With the window at (200, 100) and a
            // press at (250, 140) the offset is (50, 40); a pointer at (260, 150) then moves both
            // windows to (210, 110).
            dragOffset_ = mouse->globalPosition().toPoint() - pos();
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                const QPoint to =
                    static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_;
                // Both windows in one step: the X server applies the two moves together.
                for (MainWindow* window : {ArtworkWindow, ControlsWindow}) {
                    if (window != nullptr) {
                        window->move(to);
                    }
                }
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragging_ = false;
                return true;
            }
            return false;
        case RunEndedEvent:
            RunEnded();
            return true;
        default:
            return false;
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Counts as a click only when the left button is released inside the label, so dragging off it
    // before release cancels. The press itself is not consumed here.
    if (watched == passwordRecovery && passwordRecovery != nullptr &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        passwordRecovery->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        Guarded([this] { PasswordRecoveryClicked(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Gives -1 for a disabled window, HitDragArea where a drag may begin and 0 elsewhere. The artwork
// window can be dragged at any point, the controls window only within its mask, which uses window
// coordinates.
int MainWindow::HitTest(QPoint global) {
    if (!isEnabled()) {
        return -1;
    }
    bool hit = false;
    if (!IsArtworkWindow()) {
        hit = HitMaskHit(hitMask, global - pos());
        dragAreaHit = hit;
    }
    return IsArtworkWindow() || hit ? HitDragArea : 0;
}

void MainWindow::FollowMove() {
    if (!isEnabled() || !(IsArtworkWindow() || dragAreaHit)) {
        return;
    }
    MainWindow* other = IsArtworkWindow() ? ControlsWindow : ArtworkWindow;
    // Moving the other window raises a Move event there as well. The position test ends the
    // exchange: by then both are at the same place and nothing more is moved.
    if (other != nullptr && other != this && other->pos() != pos()) {
        other->move(pos());
    }
}

void MainWindow::RunEnded() {
    // The event is sent to the artwork window, but the worker and the labels belong to the
    // controls window, so everything here goes through that one.
    MainWindow* fg = ControlsWindow;
    if (fg == nullptr || fg->statusLabel == nullptr) {
        return;
    }
    const engine::RunOutcome outcome =
        fg->updateWorker ? fg->updateWorker->outcome() : engine::RunOutcome::Failed;
    // Exit code 2 marks this outcome; 1 is used for configuration and settings problems and 0 for
    // a normal close.
    if (outcome == engine::RunOutcome::FetchFailed) {
        // The folder is not up to date and its box has been answered: the launcher ends.
        EndApplication(2);
        return;
    }
    const bool upToDate = engine::IsCurrent(outcome);
    fg->downloadedNotice->setVisible(upToDate);
    fg->startButton->SetEnabled(upToDate);
}

void MainWindow::paintEvent(QPaintEvent* event) {
    if (composition.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Source mode replaces the pixels together with their alpha. The default mode would blend the
    // transparent parts over what was there before.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, composition);
}

void MainWindow::changeEvent(QEvent* event) {
    // Both windows minimise and come back together.
    if (event->type() == QEvent::WindowStateChange && IsArtworkWindow() &&
        ControlsWindow != nullptr) {
        if (isMinimized()) {
            ControlsWindow->hide();
        } else if (ControlsWindow->isHidden() && isVisible()) {
            // Aligned before it is shown, so it does not appear in one place and then jump to
            // another.
            ControlsWindow->move(pos());
            // A window manager that minimised the owned window with its owner has left it
            // minimised; it comes back as a normal window.
            ControlsWindow->setWindowState(ControlsWindow->windowState() & ~Qt::WindowMinimized);
            ControlsWindow->show();
        }
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Only the desktop's close: the program's own close (Start) goes its own way.
    if (event->spontaneous()) {
        // Ignoring the event keeps the window open until the queued exit is handled, so the worker
        // can be stopped in order first.
        event->ignore();
        Guarded([this] { CloseButtonClicked(); });
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    if (!IsArtworkWindow() && ArtworkWindow != nullptr) {
        // The states before the window is mapped, so no taskbar entry flickers up; the owner
        // once more when the show is done, since the toolkit clears WM_TRANSIENT_FOR of an
        // ordinary window as it maps it.
        platform::MakeOwnedWindow(winId(), ArtworkWindow->winId());
        QTimer::singleShot(0, this, [this] {
            // Checked again because the artwork window may be gone or this one hidden by the time
            // the timer fires.
            if (ArtworkWindow != nullptr && ArtworkWindow != this && isVisible()) {
                platform::MakeOwnedWindow(winId(), ArtworkWindow->winId());
            }
        });
    }
    QWidget::showEvent(event);
}

// --- Composition ---

void ComposeBackground(MainWindow& window, int imageId) {
    if (&window != ArtworkWindow) {
        throw WindowError(QStringLiteral("Wrong Form"));
    }
    const QImage image = window.pack.Image(imageId);
    if (ControlsWindow != nullptr && ControlsWindow->background != nullptr) {
        // The picture is set before the brushes are painted, since PaintEditBrushes reads it back
        // from the background view.
        ControlsWindow->background->SetPicture(image);
        ControlsWindow->PaintEditBrushes();
    }
    window.ComposeArtwork(image);
}

// --- Program start ---

namespace {

// The controls window's drag areas within the window (the layout places some controls
// beyond its edge), as one rectangle.
QRect DragAreas(QSize window) {
    // Works from the layout table, because the artwork window being placed no longer has controls
    // to ask. Each area is clipped to the window: bounds of 50 by 30 at (-10, 20) count as 40 by
    // 30 at (0, 20). With no area at all the result is a null rectangle.
    QRect areas;
    for (const ControlSpec& spec : LayoutControls()) {
        if (spec.tag != 0 && spec.visible && spec.kind != ControlKind::Button) {
            areas |= spec.bounds & QRect(QPoint(), window);
        }
    }
    return areas;
}

void Place(MainWindow& window) {
    // The second window takes the first one's position. The first is placed on the screen under
    // the pointer, else on the primary screen, and stays where it is if there is none.
    if (ArtworkWindow != nullptr && &window != ArtworkWindow) {
        window.move(ArtworkWindow->pos());
        return;
    }
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        window.move(
            WindowPlacement(screen->availableGeometry(), window.size(), DragAreas(window.size())));
    }
}

void StartWindow(MainWindow& window) {
    // A failed start shows its box, but the window is still placed and shown. Placement comes
    // after the sequence because the artwork sets the window's size there.
    try {
        window.RunStartSequence();
    } catch (const std::exception& error) {
        ShowErrorBox(error);
    }
    Place(window);
    window.show();
}

}  // namespace

void CreateLauncherWindows() {
    ArtworkWindow = new MainWindow();
    StartWindow(*ArtworkWindow);
    // The destructor clears this pointer, so null means the window was destroyed while starting,
    // and there is no owner for a second one.
    if (ArtworkWindow == nullptr) {
        return;
    }
    // Assigned before its start sequence, because the worker begins there and its end is handled
    // through this global.
    ControlsWindow = new MainWindow(ArtworkWindow);
    StartWindow(*ControlsWindow);
}

void DestroyLauncherWindows() {
    delete ArtworkWindow;  // takes ControlsWindow with it
    ArtworkWindow = nullptr;
    ControlsWindow = nullptr;
    dragAreaHit = false;
}

}  // namespace ui
