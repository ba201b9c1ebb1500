#include "ui/main_window.h"

#include "config/errors.h"
#include "config/fonts.h"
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
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

}  // namespace

MainWindow* MainForm = nullptr;
MainWindow* MainFormFG = nullptr;
bool captionHit = false;

namespace {

constexpr char TagProperty[] = "Tag";

GuiWindowThread& WindowThreadPort() {
    static GuiWindowThread thread;
    return thread;
}

MessagePort& MainWindowPort() {
    static MessagePort port([]() -> QObject* { return MainForm; });
    return port;
}

// Runs a handler as the framework runs an event handler: an exception is shown, not lost.
template <class Handler>
void Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

QImage PackImage(const config::ImagePack& pack, int id) {
    QImage image;
    pack.GetImage(id, image);
    return image;
}

}  // namespace

void ShowException(const std::exception& error) {
    QString message = QString::fromUtf8(error.what());
    if (const auto* config = dynamic_cast<const config::ConfigError*>(&error)) {
        message = config->message();
    } else if (const auto* window = dynamic_cast<const WindowError*>(&error)) {
        message = window->message();
    }
    platform::ShowMessage(message, QString::fromLatin1(WindowCaption), platform::DialogIcon::Error);
}

// --- PictureView ---

void PictureView::SetPicture(const QImage& picture) {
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
    setWindowTitle(QString::fromLatin1(WindowCaption));
    setFixedSize(LayoutWidth, LayoutHeight);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(12);
    setFont(tahoma);
    CreateControls();
}

MainWindow::~MainWindow() {
    // A window that is going answers no more messages: the worker's end-of-run message and
    // the follow-the-other-window moves stop here.
    if (MainForm == this) {
        delete MainFormFG;  // owned by this window; it goes first, while this one is whole
        MainForm = nullptr;
    }
    if (MainFormFG == this) {
        MainFormFG = nullptr;
    }
    editBrushes.clear();
    browser.reset();
    StopWorker();
    hitMask = QImage();
    pack = config::ImagePack();
    texts.Replace({});
}

void MainWindow::StopWorker() {
    if (!downloader) {
        return;
    }
    downloader->Stop();  // serves the run's calls to the window until it has ended
    downloader.reset();
}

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
                label->setAlignment(spec.alignment != 0 ? Qt::Alignment(spec.alignment)
                                                        : Qt::AlignLeft | Qt::AlignVCenter);
                label->setWordWrap(spec.wordWrap);
                if (spec.caption != nullptr) {
                    label->setText(QString::fromUtf8(spec.caption));
                }
                control = label;
                break;
            }
        }
        control->setObjectName(name);
        control->setProperty(TagProperty, spec.tag);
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
    file_progress = bar("file_progress");
    CloseBtn = button("CloseBtn");
    total_progress = bar("total_progress");
    MinBtn = button("MinBtn");
    FbBtn = button("FbBtn");
    downloadStatus = label("downloadStatus");
    StartBtn = button("StartBtn");
    FullCheckBtn = button("FullCheckBtn");
    lblStatus = label("lblStatus");
    engBtn = button("engBtn");
    secondlangBtn = button("secondlangBtn");
    speedStatus = label("speedStatus");
    fileProgress = label("fileProgress");
    totalProgress = label("totalProgress");
    WebsiteBtn = button("WebsiteBtn");
    DiscordBtn = button("DiscordBtn");
    YouTubeBtn = button("YouTubeBtn");
    thirdlangBtn = button("thirdlangBtn");
    PassRecovery = label("PassRecovery");
    Info = label("Info");
    Media = label("Media");
    Percentage = label("Percentage");
    Downloaded = label("Downloaded");
    SwitchBtn_SP = button("SwitchBtn_SP");
    SwitchBtn_PT = button("SwitchBtn_PT");
    SwitchBtn_EN = button("SwitchBtn_EN");
    Panel1 = Control(QStringLiteral("Panel1"));

    StartBtn->SetFramesCount(48);
    StartBtn->SetInterval(30);

    statusPort.Attach(lblStatus);
    statusPort.SetTag(LayoutControl(QStringLiteral("lblStatus")).tag);
    // A status text the worker took from the list just before a language switch is shown in
    // the language now applied.
    statusPort.SetTextFilter(
        [this](const QString& text) { return InLanguage(text, statusPort.Tag(), langId); });
    percentPort.Attach(Percentage);
    downloadPort.Attach(downloadStatus);
    speedPort.Attach(speedStatus);
    fileBarPort.Attach(file_progress);
    totalBarPort.Attach(total_progress);
    startPort.Attach(StartBtn);
    checkPort.Attach(FullCheckBtn);

    const std::pair<controls::ImageButton*, void (MainWindow::*)()> clicks[] = {
        {CloseBtn, &MainWindow::CloseBtnClick},
        {MinBtn, &MainWindow::MinBtnClick},
        {FbBtn, &MainWindow::FbBtnClick},
        {StartBtn, &MainWindow::StartBtnClick},
        {FullCheckBtn, &MainWindow::FullCheckBtnClick},
        {engBtn, &MainWindow::engBtnClick},
        {secondlangBtn, &MainWindow::secondlangBtnClick},
        {WebsiteBtn, &MainWindow::WebsiteBtnClick},
        {DiscordBtn, &MainWindow::DiscordBtnClick},
        {YouTubeBtn, &MainWindow::YouTubeBtnClick},
        {thirdlangBtn, &MainWindow::thirdlangBtnClick},
        {SwitchBtn_SP, &MainWindow::SwitchBtn_SPClick},
        {SwitchBtn_PT, &MainWindow::SwitchBtn_PTClick},
        {SwitchBtn_EN, &MainWindow::SwitchBtn_ENClick},
    };
    for (const auto& [control, handler] : clicks) {
        QObject::connect(control, &controls::ImageButton::clicked, this,
                         [this, handler = handler] { Guarded([&] { (this->*handler)(); }); });
    }
    PassRecovery->installEventFilter(this);
}

void MainWindow::DestroyControls() {
    for (auto control = controls_.rbegin(); control != controls_.rend(); ++control) {
        delete *control;
    }
    controls_.clear();
    background = nullptr;
    Panel1 = nullptr;
    file_progress = total_progress = nullptr;
    CloseBtn = MinBtn = FbBtn = StartBtn = FullCheckBtn = engBtn = secondlangBtn = nullptr;
    WebsiteBtn = DiscordBtn = YouTubeBtn = thirdlangBtn = nullptr;
    SwitchBtn_SP = SwitchBtn_PT = SwitchBtn_EN = nullptr;
    downloadStatus = lblStatus = speedStatus = fileProgress = totalProgress = nullptr;
    PassRecovery = Info = Media = Percentage = Downloaded = nullptr;
}

QWidget* MainWindow::Control(const QString& name) const {
    for (QWidget* control : controls_) {
        if (control->objectName() == name) {
            return control;
        }
    }
    return nullptr;
}

int MainWindow::Tag(const QWidget* control) const {
    if (control != nullptr && control == lblStatus) {
        return statusPort.Tag();
    }
    return control != nullptr ? control->property(TagProperty).toInt() : 0;
}

bool MainWindow::IsMainForm() const {
    return MainForm == this;
}

// --- Start ---

void MainWindow::FormCreate() {
    if (IsMainForm()) {
        FormCreateBackground();
    } else {
        FormCreateForeground();
    }
}

void MainWindow::FormCreateBackground() {
    if (!config::LoadConfiguration()) {
        QCoreApplication::exit(1);
        platform::ExitProcess(1);
    }
    // What a launcher killed during its self-update or a run left behind, before anything else.
    engine::SweepStaleTempFiles({QString(), platform::FolderOf(config::AppConfig.gamePath)});
    CreateLauncherShortcut(config::AppConfig, platform::ModulePath());
    pack.Load(config::ResourceKey::Id(config::PngPackResourceId));
    const QImage artwork = PackImage(pack, config::ArtworkImageId);
    WriteLauncherIcon(config::AppConfig, artwork);  // the picture the desktop entries name
    setAttribute(Qt::WA_TranslucentBackground);
    composited_ = platform::CompositorRunning();
    ComposeLayered(artwork);
    DestroyControls();
    if (platform::OnX11()) {
        QObject::connect(&compositorWatch_, &QTimer::timeout, this, [this] { FollowCompositor(); });
        compositorWatch_.start(500);
    }
}

void MainWindow::ComposeLayered(const QImage& artwork) {
    setFixedSize(artwork.size());
    artwork_ = artwork;
    ShowComposition();
}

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
    if (running != composited_ && !artwork_.isNull()) {
        composited_ = running;
        ShowComposition();
    }
}

void MainWindow::FormCreateForeground() {
    pack.Load(config::ResourceKey::Id(config::PngPackResourceId));
    for (int id = engine::LanguageEnglish;; id += 100) {
        const QString fonts = engine::LoadString(id);
        if (fonts.isEmpty()) {
            break;
        }
        config::LoadFontResource(fonts.section(QLatin1Char('|'), 0, 0));
    }
    LoadLanguage();
    ApplyLanguage(QString());

    background->SetPicture(PackImage(pack, config::ArtworkImageId));
    BuildRegion();
    PrepareEditBrushes();

    taskbar_ = std::make_unique<TaskbarDbus>(QString::fromLatin1(LauncherDesktopId));
    taskbarList = taskbar_.get();
    taskbarList->SetProgressState(engine::TaskbarState::NoProgress);

    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    BuildHitMask();
    Downloaded->hide();
    StartRun(false);
}

void MainWindow::BuildRegion() {
    std::vector<RegionControl> parts;
    for (QWidget* control : controls_) {
        if (control == background || control->isHidden()) {
            continue;
        }
        const auto* button = qobject_cast<const controls::ImageButton*>(control);
        parts.push_back({control->geometry(), button ? button->picture() : QImage()});
    }
    QRegion region = ForegroundRegion(Panel1->geometry(), parts);
    // The colour key: the window paints on white, and what it paints pure white (the
    // artwork's transparent pixels among them) is neither shown nor hit.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    region -= WhitePixels(grab().toImage());
    setMask(region);
}

void MainWindow::BuildHitMask() {
    std::vector<QRect> areas;
    for (QWidget* control : controls_) {
        if (!control->isHidden() && Tag(control) != 0 &&
            qobject_cast<controls::ImageButton*>(control) == nullptr) {
            areas.push_back(control->geometry());
        }
    }
    hitMask = ui::BuildHitMask(size(), areas);
}

void MainWindow::PrepareEditBrushes() {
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
    settings.baseAddress = config::AppConfig.baseAddress;
    if (const std::optional<engine::SettingsError> problem = engine::CheckRunSettings(settings)) {
        platform::ShowMessage(problem->text, QStringLiteral("Error"), platform::DialogIcon::Error);
        EndApplication(1);
        return;
    }
    settings.gamePath = config::AppConfig.gamePath;
    settings.listKey = config::AppConfig.listKey;  // empty: the list is read unsigned
    settings.fullCheck = fullCheck;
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
    StopWorker();
    downloader = std::move(worker);
    downloader->Start();
}

// --- Buttons ---

void MainWindow::CloseBtnClick() {
    if (MainFormFG != nullptr) {
        MainFormFG->StopWorker();
    }
    EndApplication(0);
}

void MainWindow::MinBtnClick() {
    if (MainForm != nullptr) {
        MainForm->showMinimized();
    }
}

void MainWindow::StartBtnClick() {
    // A start that cannot happen has shown its box; the launcher stays, Start still enabled.
    if (!StartConfiguredGame(langId)) {
        return;
    }
    if (MainForm != nullptr) {
        MainForm->close();
    }
}

void MainWindow::FullCheckBtnClick() {
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    Downloaded->hide();
    StartRun(true);
}

void MainWindow::WebsiteBtnClick() {
    OpenLink(Link::Website, langId, config::AppConfig.links);
}
void MainWindow::FbBtnClick() {
    OpenLink(Link::Fb, langId, config::AppConfig.links);
}
void MainWindow::YouTubeBtnClick() {
    OpenLink(Link::YouTube, langId, config::AppConfig.links);
}
void MainWindow::DiscordBtnClick() {
    OpenLink(Link::Discord, langId, config::AppConfig.links);
}
void MainWindow::PassRecoveryClick() {
    OpenLink(Link::PassRecovery, langId, config::AppConfig.links);
}

// --- Languages ---

void MainWindow::SwitchBtn_ENClick() {
    SwitchLanguage(SwitchBtn_EN);
}
void MainWindow::SwitchBtn_PTClick() {
    SwitchLanguage(SwitchBtn_PT);
}
void MainWindow::SwitchBtn_SPClick() {
    SwitchLanguage(SwitchBtn_SP);
}
void MainWindow::engBtnClick() {
    FlagLanguage(engBtn);
}
void MainWindow::secondlangBtnClick() {
    FlagLanguage(secondlangBtn);
}
void MainWindow::thirdlangBtnClick() {
    FlagLanguage(thirdlangBtn);
}

void MainWindow::SwitchLanguage(controls::ImageButton* button) {
    const int id = Tag(button);
    UpdateFrame::Window().Flush();  // the status line as the worker last set it
    if (id != langId) {
        const QString suffix = StatusSuffix(lblStatus->text(), statusPort.Tag(), texts);
        langId = id;
        ApplyLanguage(suffix);
    }
    SaveLanguage();
    UpdateSwitchImages();
}

void MainWindow::FlagLanguage(controls::ImageButton* button) {
    const int id = Tag(button);
    if (id == langId) {
        return;
    }
    UpdateFrame::Window().Flush();  // the status line as the worker last set it
    const QString suffix = StatusSuffix(lblStatus->text(), statusPort.Tag(), texts);
    langId = id;
    ApplyLanguage(suffix);
    if (MainForm != nullptr) {
        ComposeBackground(*MainForm, config::ArtworkImageId);
    }
}

void MainWindow::AssignButtonPictures(controls::ImageButton* button, int normalId, int otherId,
                                      int overId, bool perLanguage) {
    const QImage normal = PackImage(pack, normalId);
    if (perLanguage) {
        // Start and full check: the disabled picture, then the enabled one, then the over one.
        button->SetDisabledLook(normal);
        if (!button->isEnabled()) {
            button->SetPicture(normal);
        }
        const QImage enabled = PackImage(pack, otherId);
        button->SetUpLook(enabled);
        // The pack has no pressed picture: the enabled one, darker, shows the press.
        button->SetDownLook(PressedLook(enabled, button->size(), button->framesCount()));
        if (button->isEnabled()) {
            button->SetPicture(enabled);
        }
        button->SetOverLook(PackImage(pack, overId));
        return;
    }
    button->SetDisabledLook(normal);
    button->SetPicture(normal);
    button->SetUpLook(normal);
    const QImage selected = PackImage(pack, otherId);
    // Held down, an unselected switch shows the look it is about to take (the pack has no
    // pressed picture; without one the switch would vanish while held).
    button->SetDownLook(selected);
    if (Tag(button) == langId) {
        button->SetUpLook(selected);
        button->SetPicture(selected);
        button->SetDownLook(selected);
    }
    button->SetOverLook(selected);
}

void MainWindow::ApplyLanguage(const QString& suffix) {
    // The window speaks the retry notice too (the worker shows it in the status line).
    texts.Replace(engine::LanguageTexts(langId)
                  << engine::LoadString(langId + engine::RetryNoticeTextId));
    const QString fonts = texts.Line(engine::Text::Fonts);
    const QString typeface = fonts.mid(fonts.indexOf(QLatin1Char('|')) + 1);

    const int tag = statusPort.Tag();
    if (tag != 0) {
        lblStatus->setText(tag > 0 ? texts.Line(tag) : texts.Line(-tag) + suffix);
        for (QLabel* label : {lblStatus, downloadStatus, speedStatus, totalProgress, fileProgress,
                              Media, PassRecovery, Info, Downloaded}) {
            QFont font = label->font();
            font.setFamily(typeface);
            label->setFont(font);
        }
    }
    fileProgress->setText(texts.Line(engine::Text::FileProgress));
    totalProgress->setText(texts.Line(engine::Text::TotalProgress));
    Media->setText(texts.Line(engine::Text::FollowNetworks));
    PassRecovery->setText(texts.Line(engine::Text::PasswordRecovery));
    Info->setText(texts.Line(engine::Text::AccountHint));
    Downloaded->setText(texts.Line(engine::Text::AllDownloaded));

    using namespace config;
    AssignButtonPictures(SwitchBtn_EN, EnglishSwitchImageId, EnglishSwitchSelectedImageId,
                         EnglishSwitchSelectedImageId, false);
    AssignButtonPictures(FullCheckBtn, langId + FullCheckDisabledImageId,
                         langId + FullCheckEnabledImageId, langId + FullCheckOverImageId, true);
    AssignButtonPictures(SwitchBtn_PT, PortugueseSwitchImageId, PortugueseSwitchSelectedImageId,
                         PortugueseSwitchSelectedImageId, false);
    AssignButtonPictures(SwitchBtn_SP, SpanishSwitchImageId, SpanishSwitchSelectedImageId,
                         SpanishSwitchSelectedImageId, false);
    AssignButtonPictures(StartBtn, langId + StartDisabledImageId, langId + StartEnabledImageId,
                         langId + StartOverImageId, true);

    OpenNewsView(browser, *this, Panel1, Panel1->geometry(), config::AppConfig.newsAddresses,
                 langId);
    // The news page's window closes like the others: as the close button does.
    QObject::connect(browser.get(), &NewsView::CloseRequested, this,
                     [this] { Guarded([this] { CloseBtnClick(); }); });
}

void MainWindow::UpdateSwitchImages() {
    const std::optional<std::array<std::int32_t, 3>> pictures = SwitchPictures(langId);
    if (!pictures) {
        platform::ShowMessage(QStringLiteral("Invalid LangId!"), QString::number(langId),
                              platform::DialogIcon::Error);
        return;
    }
    controls::ImageButton* const buttons[] = {SwitchBtn_EN, SwitchBtn_PT, SwitchBtn_SP};
    for (std::size_t i = 0; i < pictures->size(); ++i) {
        const QImage picture = PackImage(pack, (*pictures)[i]);
        buttons[i]->SetPicture(picture);
        buttons[i]->SetUpLook(picture);
    }
}

void MainWindow::LoadLanguage() {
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

// --- Messages ---

bool MainWindow::event(QEvent* event) {
    if (Dispatch(event)) {
        return true;
    }
    return QWidget::event(event);
}

bool MainWindow::Dispatch(QEvent* event) {
    switch (static_cast<int>(event->type())) {
        case QEvent::Move:
            FollowMove();
            return false;  // the framework keeps its own bookkeeping of moves
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                HitTest(mouse->globalPosition().toPoint()) != HTCAPTION) {
                return false;
            }
            dragging_ = true;
            dragOffset_ = mouse->globalPosition().toPoint() - pos();
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_) {
                const QPoint to =
                    static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - dragOffset_;
                // Both windows in one step: the X server applies the two moves together.
                for (MainWindow* window : {MainForm, MainFormFG}) {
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
    if (watched == PassRecovery && PassRecovery != nullptr &&
        event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        PassRecovery->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        Guarded([this] { PassRecoveryClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

int MainWindow::HitTest(QPoint global) {
    if (!isEnabled()) {
        return -1;
    }
    bool hit = false;
    if (!IsMainForm()) {
        hit = HitMaskHit(hitMask, global - pos());
        captionHit = hit;
    }
    return IsMainForm() || hit ? HTCAPTION : 0;
}

void MainWindow::FollowMove() {
    if (!isEnabled() || !(IsMainForm() || captionHit)) {
        return;
    }
    MainWindow* other = IsMainForm() ? MainFormFG : MainForm;
    if (other != nullptr && other != this && other->pos() != pos()) {
        other->move(pos());
    }
}

void MainWindow::RunEnded() {
    MainWindow* fg = MainFormFG;
    if (fg == nullptr || fg->lblStatus == nullptr) {
        return;
    }
    const engine::RunOutcome outcome =
        fg->downloader ? fg->downloader->outcome() : engine::RunOutcome::Failed;
    if (outcome == engine::RunOutcome::FetchFailed) {
        // The folder is not up to date and its box has been answered: the launcher ends.
        EndApplication(2);
        return;
    }
    const bool upToDate = engine::IsCurrent(outcome);
    fg->Downloaded->setVisible(upToDate);
    fg->StartBtn->SetEnabled(upToDate);
}

void MainWindow::paintEvent(QPaintEvent* event) {
    if (composition.isNull()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, composition);
}

void MainWindow::changeEvent(QEvent* event) {
    // Both windows minimise and come back together.
    if (event->type() == QEvent::WindowStateChange && IsMainForm() && MainFormFG != nullptr) {
        if (isMinimized()) {
            MainFormFG->hide();
        } else if (MainFormFG->isHidden() && isVisible()) {
            MainFormFG->move(pos());
            // A window manager that minimised the owned window with its owner has left it
            // minimised; it comes back as a normal window.
            MainFormFG->setWindowState(MainFormFG->windowState() & ~Qt::WindowMinimized);
            MainFormFG->show();
        }
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Only the desktop's close: the program's own close (Start) goes its own way.
    if (event->spontaneous()) {
        event->ignore();
        Guarded([this] { CloseBtnClick(); });
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    if (!IsMainForm() && MainForm != nullptr) {
        // The states before the window is mapped, so no taskbar entry flickers up; the owner
        // once more when the show is done, since the toolkit clears WM_TRANSIENT_FOR of an
        // ordinary window as it maps it.
        platform::MakeOwnedWindow(winId(), MainForm->winId());
        QTimer::singleShot(0, this, [this] {
            if (MainForm != nullptr && MainForm != this && isVisible()) {
                platform::MakeOwnedWindow(winId(), MainForm->winId());
            }
        });
    }
    QWidget::showEvent(event);
}

// --- Composition ---

void ComposeBackground(MainWindow& window, int imageId) {
    if (&window != MainForm) {
        throw WindowError(QStringLiteral("Wrong Form"));
    }
    const QImage image = PackImage(window.pack, imageId);
    if (MainFormFG != nullptr && MainFormFG->background != nullptr) {
        MainFormFG->background->SetPicture(image);
        MainFormFG->PaintEditBrushes();
    }
    window.ComposeLayered(image);
}

// --- Program start ---

namespace {

// The foreground window's drag areas within the window (the layout places some controls
// beyond its edge), as one rectangle.
QRect DragAreas(QSize window) {
    QRect areas;
    for (const ControlSpec& spec : LayoutControls()) {
        if (spec.tag != 0 && spec.visible && spec.kind != ControlKind::Button) {
            areas |= spec.bounds & QRect(QPoint(), window);
        }
    }
    return areas;
}

void Place(MainWindow& window) {
    if (MainForm != nullptr && &window != MainForm) {
        window.move(MainForm->pos());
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
    try {
        window.FormCreate();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    Place(window);
    window.show();
}

}  // namespace

void CreateLauncherWindows() {
    MainForm = new MainWindow();
    StartWindow(*MainForm);
    if (MainForm == nullptr) {
        return;
    }
    MainFormFG = new MainWindow(MainForm);
    StartWindow(*MainFormFG);
}

void DestroyLauncherWindows() {
    delete MainForm;  // takes MainFormFG with it
    MainForm = nullptr;
    MainFormFG = nullptr;
    captionHit = false;
}

}  // namespace ui
