// brelmar-launcher: the launcher window over the update engine.

#include "ui/launcher_main.h"

int main(int argc, char** argv) {
    return ui::LauncherMain(argc, argv);
}
