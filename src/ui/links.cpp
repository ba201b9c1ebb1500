/*
 * Picks the configured address for a link and a language id and hands it to the desktop. The
 * website has a subfolder per language: id 100 with a base ending in a slash gives base plus
 * "pt/".
 */
#include "ui/links.h"

#include "platform/shell.h"

namespace ui {

QString LinkAddress(Link link, std::int32_t langId, const config::LinkAddresses& links) {
    switch (link) {
        case Link::Website:
            switch (langId) {
                case 0:
                    return links.website + QStringLiteral("en/");
                case 100:
                    return links.website + QStringLiteral("pt/");
                case 200:
                    return links.website + QStringLiteral("es/");
            }
            // An unlisted language leaves both switches here and reaches the throw below, as does
            // a link value with no case.
            break;
        case Link::PasswordRecovery:
            if (langId == 0 || langId == 100 || langId == 200) {
                return links.chat;
            }
            break;
        case Link::YouTube:
            return links.video;
        case Link::Facebook:
            return links.social;
        case Link::Discord:
            return links.chat;
    }
    throw LinkError(QStringLiteral("No link for this lang!"));
}

void OpenLink(Link link, std::int32_t langId, const config::LinkAddresses& links) {
    platform::OpenWithDefaultHandler(LinkAddress(link, langId, links));
}

}  // namespace ui
