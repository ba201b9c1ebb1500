#pragma once
// Publishing next to a live server folder. The web server serves a symbolic link (say
// /srv/game/live) that names a release folder beside it. A new release is made as a sibling
// folder that starts as a copy of the live one made of hard links (no byte is copied; the
// publisher never writes into a file in place, it renames new files over old names, so the
// live release stays untouched), is published into as usual (unchanged files keep their time
// stamps), and then becomes live by renaming a new link over the old one: every request sees
// the whole old release or the whole new one, never a mix of the two.

#include "publish/publish.h"

#include <QString>

namespace publish {

struct ReleaseSummary {
    Summary publish;   // of publishing into the new release
    QString release;   // the new release folder, which the link now names
    QString previous;  // the release the link named before; empty: there was none
};

// Publishes `options.sourceDir` into a new release beside the link `options.outputDir` and
// switches the link to it. The link may be missing (the first release); a folder or file at
// its place is refused, since it cannot be replaced in one step. The previous release is kept
// (an update that began before the switch may still be reading its list). Throws
// PublishError; before the switch, the live release stays as it was.
ReleaseSummary PublishIntoNewRelease(const Options& options);

}  // namespace publish
