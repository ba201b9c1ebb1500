#pragma once
// The community links of the window's link buttons. Window thread (nothing here touches a
// widget; any thread is fine in tests).

#include "config/settings.h"
#include "ui/errors.h"

#include <QString>

#include <cstdint>

namespace ui {

// A link asked for a language that has none. Shown by the window's exception box.
class LinkError : public WindowError {
public:
    using WindowError::WindowError;
};

// The five link controls: websiteButton, passwordRecovery (label), youTubeButton, facebookButton,
// discordButton.
enum class Link { Website, PasswordRecovery, YouTube, Facebook, Discord };

// The address a link opens in language `langId`. Website and PasswordRecovery know the languages 0,
// 100 and 200 only and throw LinkError "No link for this lang!" for any other id; the other
// three answer their one address whatever the language.
QString LinkAddress(Link link, std::int32_t langId, const config::LinkAddresses& links);

// The click handlers' work: opens LinkAddress(...) with the desktop's default handler. A failing
// or missing handler is not reported; a language without a link throws before anything opens.
void OpenLink(Link link, std::int32_t langId, const config::LinkAddresses& links);

}  // namespace ui
