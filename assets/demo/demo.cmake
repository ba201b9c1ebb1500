# The demo look and the demo resources, included by src/config/CMakeLists.txt so that tools,
# programs and tests can all call brelmar_embed_demo_resources(TARGET).
#
# brelmar-artgen draws the artwork and pictures into <build>/assets/demo at build time:
#   pack/ID.png    every image the window takes from its pack (packsmith pack reads this folder)
#   layout/*.png   the pictures of the window layout (progress bars, close, minimise, links)
#   preview.png    the window as it starts, to look at

find_file(BRELMAR_INTER_FONT Inter-Medium.otf
    PATHS /usr/share/fonts/opentype/inter /usr/share/fonts/truetype/inter NO_DEFAULT_PATH)
if(NOT BRELMAR_INTER_FONT)
    message(FATAL_ERROR "Inter Medium (Inter-Medium.otf) not found: install fonts-inter "
                        "(scripts/setup.sh does), or set BRELMAR_INTER_FONT to the font file")
endif()
get_filename_component(_brelmar_inter_dir ${BRELMAR_INTER_FONT} DIRECTORY)

set(BRELMAR_DEMO_BASE_ADDRESS "http://127.0.0.1:8080/" CACHE STRING
    "Update server address the demo settings carry (packsmith can replace it)")
set(BRELMAR_DEMO_GAME_PATH "game/client.bin" CACHE STRING
    "Game client path, relative to the launcher, in the demo settings")
set(BRELMAR_DEMO_SHORTCUT_NAME "Brelmar" CACHE STRING "Desktop shortcut name in the demo settings")
option(BRELMAR_DEMO_NO_SHORTCUT "Demo settings write no desktop shortcut" OFF)

set(BRELMAR_DEMO_DIR ${CMAKE_BINARY_DIR}/assets/demo CACHE INTERNAL "Demo pictures")
set(BRELMAR_DEMO_LAYOUT_DIR ${BRELMAR_DEMO_DIR}/layout CACHE INTERNAL "Demo layout pictures")
set(_brelmar_demo_stamp ${BRELMAR_DEMO_DIR}/pictures.stamp)
set_property(GLOBAL PROPERTY BRELMAR_DEMO_STAMP ${_brelmar_demo_stamp})

add_executable(brelmar-artgen ${CMAKE_CURRENT_LIST_DIR}/artgen.cpp)
target_link_libraries(brelmar-artgen PRIVATE brelmar_controls Qt6::Gui)
# A build tool: the thread sanitizer would only see Qt's own, uninstrumented image threads.
add_custom_command(OUTPUT ${_brelmar_demo_stamp}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=report_bugs=0
            QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:brelmar-artgen> ${BRELMAR_DEMO_DIR}
            ${_brelmar_inter_dir}/Inter-Medium.otf ${_brelmar_inter_dir}/Inter-SemiBold.otf
            ${_brelmar_inter_dir}/Inter-Bold.otf ${_brelmar_inter_dir}/Inter-ExtraBold.otf
    COMMAND ${CMAKE_COMMAND} -E touch ${_brelmar_demo_stamp}
    DEPENDS brelmar-artgen
    COMMENT "Drawing the demo artwork"
    VERBATIM)
add_custom_target(brelmar_demo_pictures ALL DEPENDS ${_brelmar_demo_stamp})

# After TARGET is linked, appends the demo settings, image pack and the "INTER" font to it, so
# a fresh build runs as it is. packsmith replaces any of them later.
function(brelmar_embed_demo_resources target)
    get_property(stamp GLOBAL PROPERTY BRELMAR_DEMO_STAMP)
    add_dependencies(${target} brelmar_demo_pictures packsmith)
    # Relink (and so re-embed) when the pictures are drawn anew.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${stamp})
    set(no_shortcut)
    if(BRELMAR_DEMO_NO_SHORTCUT)
        set(no_shortcut --no-shortcut)
    endif()
    set(run ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:packsmith>)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${run} settings $<TARGET_FILE:${target}>
                --base-address ${BRELMAR_DEMO_BASE_ADDRESS} --game-path ${BRELMAR_DEMO_GAME_PATH}
                --shortcut-name ${BRELMAR_DEMO_SHORTCUT_NAME} ${no_shortcut}
        COMMAND ${run} pack $<TARGET_FILE:${target}> ${BRELMAR_DEMO_DIR}/pack
        COMMAND ${run} font $<TARGET_FILE:${target}> ${BRELMAR_INTER_FONT}
        COMMENT "Embedding the demo resources into ${target}"
        VERBATIM)
endfunction()
