// Under the address sanitizer: the web engine's own code (inside libQt6WebEngineCore, not ours)
// frees some objects with a sized delete of a base type, which the sanitizer would stop on.
// Every other check stays on. Without the sanitizer nobody asks for these options.

extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
