#pragma once
// The program entry of brelmar-launcher:
//   brelmar-launcher                 the window and its first update run
//   brelmar-launcher --screenshot F  starts as usual, waits for the first run and the news page
//                                    (at most 30 s), writes the live preview to F as a PNG, ends
// On a Wayland session the windows run on XWayland unless the user chose a platform, since the
// two windows need absolute positions. --help, --version and usage errors are answered by the
// program before it gets here (app/launcher), so the arguments are known to be sound.

namespace ui {

int LauncherMain(int argc, char** argv);

}  // namespace ui
