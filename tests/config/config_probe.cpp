// A small program that carries the demo resources and reads them as the launcher does, so the
// tests can watch what ends the process and how:
//   config_probe [--resource-file FILE] settings       LoadConfiguration, then prints AppConfig
//   config_probe [--resource-file FILE] pack [ID ...]  loads pack 1, prints its entries and images
//   config_probe [--resource-file FILE] font NAME      loads the font resource NAME, prints
//   families
// A failed LoadConfiguration ends the process with exit code 1, as the window's start does.

#include "config/errors.h"
#include "config/fonts.h"
#include "config/image_pack.h"
#include "config/settings.h"
#include "platform/process.h"
#include "platform/resources.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>

namespace {

void Print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
}

int Settings() {
    if (!config::LoadConfiguration()) {
        platform::EndProcessNow(1);
    }
    const config::Settings& s = config::AppConfig;
    Print(QStringLiteral("baseAddress=") + s.baseAddress);
    Print(QStringLiteral("shortcutName=") + s.shortcutName);
    Print(QStringLiteral("gamePath=") + s.gamePath);
    Print(QStringLiteral("noShortcut=%1").arg(s.noShortcut ? 1 : 0));
    Print(QStringLiteral("storedStamp=%1").arg(s.storedStamp));
    for (const auto& [id, address] : s.newsAddresses) {
        Print(QStringLiteral("news.%1=%2").arg(id).arg(address));
    }
    Print(QStringLiteral("website=") + s.links.website);
    Print(QStringLiteral("video=") + s.links.video);
    Print(QStringLiteral("social=") + s.links.social);
    Print(QStringLiteral("chat=") + s.links.chat);
    Print(QStringLiteral("gameRunner=") + s.gameRunner);
    return 0;
}

int Pack(const QStringList& ids) {
    config::ImagePack pack(config::ResourceKey::Id(config::ImagePackResourceId));
    Print(QStringLiteral("entries=%1").arg(pack.entries().size()));
    for (const QString& id : ids) {
        try {
            const QImage image = pack.Image(id.toInt());
            Print(QStringLiteral("%1=%2x%3").arg(id).arg(image.width()).arg(image.height()));
        } catch (const config::ConfigError& error) {
            Print(QStringLiteral("%1 error %2").arg(id, error.message()));
        }
    }
    return 0;
}

int Font(int argc, char** argv, const QString& name) {
    QGuiApplication app(argc, argv);
    config::LoadFontResource(name);
    Print(QStringLiteral("families=") + QFontDatabase::families().join(QLatin1Char(',')));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (args.size() >= 2 && args[0] == QLatin1String("--resource-file")) {
        platform::SetResourceFilePath(args[1]);
        args = args.mid(2);
    }
    const QString command = args.value(0);
    if (command == QLatin1String("settings")) {
        return Settings();
    }
    if (command == QLatin1String("pack")) {
        return Pack(args.mid(1));
    }
    if (command == QLatin1String("font") && args.size() == 2) {
        return Font(argc, argv, args[1]);
    }
    std::fprintf(stderr,
                 "usage: config_probe [--resource-file FILE] settings|pack [ID...]|font NAME\n");
    return 2;
}
