#pragma once
// Fonts carried as resources of the launcher and added to this process alone.

#include <QString>

namespace config {

// Adds the font in the data resource `name` (case-insensitive) to the process's font
// database. Returns only on success; otherwise shows the box "Failure" captioned with the
// failing step ("FindResource", "LoadResource", "AddFontMemResourceEx") and ends the process
// with exit code 1. Needs the GUI application object; window thread only.
void LoadFontResource(const QString& name);

}  // namespace config
