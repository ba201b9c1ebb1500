/*
 * Loads a font from a data resource into the application's font database, and ends the process
 * with a message box when any step fails.
 */
#include "config/fonts.h"

#include "config/resource_container.h"
#include "platform/dialogs.h"
#include "platform/process.h"

#include <QFontDatabase>

namespace config {

namespace {

// Never returning is what lets the cases of the switch below call this without a `break`.
[[noreturn]] void Fail(const char* step) {
    platform::ShowBox(QStringLiteral("Failure"), QString::fromLatin1(step),
                      platform::DialogIcon::Error);
    platform::EndProcessNow(1);
}

}  // namespace

void LoadFontResource(const QString& name) {
    const ResourceLookup lookup = LookUpResource(ResourceType::Data, ResourceKey::Name(name));
    switch (lookup.status) {
        case ResourceLookup::Status::Absent:
            Fail("FindResource");
        case ResourceLookup::Status::Unreadable:
            Fail("LoadResource");
        case ResourceLookup::Status::Found:
            break;
    }
    // The handle is not kept: the font stays until the process ends.
    if (QFontDatabase::addApplicationFontFromData(lookup.data) < 0) {
        // Qt answers -1 when it cannot load the data as a font.
        Fail("AddFontMemResourceEx");
    }
}

}  // namespace config
